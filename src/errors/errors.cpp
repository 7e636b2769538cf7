/*
 * Supplies the texts shown when an update fails or no device is found. A failed status is turned
 * into its kind, which selects an entry from a table built once, with the unknown entry as the
 * fallback. The messages are immutable and handed out as shared pointers, so repeated lookups give
 * the same objects.
 */
#include "errors/errors.h"

#include "app/web_host.h"

namespace orvel {

const std::map<ErrorType, ErrorMessagePtr>& errorContent() {
    // Built on the first call, and the driver link is computed then too. A test that overrides the
    // web authority must do so before that call, because the stored link does not follow later
    // changes.
    static const std::map<ErrorType, ErrorMessagePtr> table{
        {ErrorType::update,
         std::make_shared<const ErrorMessage>(
             QStringLiteral("Failed to update"),
             QStringLiteral("An error occured while attempting to update your Orvel."),
             QStringList{QStringLiteral("If this issue persists, try rebooting your Orvel by "
                                        "holding down the middle button for 10 seconds.")})},
        {ErrorType::noDriver,
         std::make_shared<const ErrorMessage>(
             QStringLiteral("Failed to start update"),
             QStringLiteral("You may need to install the boot loader driver to install this update"),
             QStringList{
                 QStringLiteral("To fix this, click the following link to download the package."),
                 QStringLiteral("1) Unzip the folder"),
                 QStringLiteral("2.1) Windows 10 and newer: double click OrvelDriver-Setup-2.exe"),
                 QStringLiteral("3) Reboot your computer"),
                 QStringLiteral("Return here when you're done!"),
             },
             webhost::driverPackageLink())},
        {ErrorType::noInternet,
         std::make_shared<const ErrorMessage>(
             QStringLiteral("Internet connection required"),
             QStringLiteral("An internet connection is required to carry out this update."),
             QStringList{QStringLiteral("Please ensure that you have a stable internet connection "
                                        "and try again...")})},
        {ErrorType::unknown,
         std::make_shared<const ErrorMessage>(
             QStringLiteral("Update interrupted"),
             QStringLiteral("Something unexpected stopped the update before it could finish."),
             QStringList{
                 QStringLiteral("Unplug your Orvel, open its main menu and plug it back in."),
                 QStringLiteral("Then press \"Try again\". If it fails again, restart this "
                                "application and your computer."),
             })},
    };
    return table;
}

ErrorMessagePtr errorMessageFor(const UpdateStatus& status) {
    const auto& table = errorContent();
    const auto entry = table.find(status.failureKind());
    // A kind without an entry gets the unknown text rather than a null pointer. This relies on the
    // table keeping its unknown entry: at() throws std::out_of_range if that is removed.
    return entry != table.end() ? entry->second : table.at(ErrorType::unknown);
}

ErrorMessagePtr noDevicesMessage() {
    // Kept outside the table because it answers an empty scan, not a failed update, and so has no
    // ErrorType in the table. It is also created once and shared by all callers.
    static const ErrorMessagePtr message = std::make_shared<const ErrorMessage>(
        QStringLiteral("No devices found!"), QStringLiteral("Try refreshing again..."),
        QStringList{
            QStringLiteral("Please put the Orvel in the menu before plugging it in."),
            QStringLiteral("If the issue persists, check that the USB cable can pass data and is "
                           "not \"charge only\"."),
        });
    return message;
}

} // namespace orvel
