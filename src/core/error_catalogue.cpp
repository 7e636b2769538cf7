#include "core/error_catalogue.h"

#include "core/web_host.h"

namespace orvel {

namespace {
QStringList permissionSteps() {
#ifdef Q_OS_LINUX
    // Access comes from the device rule; it applies when the Orvel is plugged in.
    return {
        QStringLiteral("The utility's package installs a device rule that gives you access."),
        QStringLiteral("Built it from source? Then run this in its folder:"),
        QStringLiteral("sudo make install-udev-rules"),
        QStringLiteral("Then unplug your Orvel, plug it back in and press \"Try again\"."),
    };
#else
    return {
        QStringLiteral("Close any other program that may be using your Orvel."),
        QStringLiteral("Unplug your Orvel, plug it back in and press \"Try again\"."),
        QStringLiteral("If it fails again, restart your computer."),
    };
#endif
}
} // namespace

ErrorMessagePtr cannotSaveMessage(const QString& directory) {
    const QString place =
        directory.isEmpty() ? QStringLiteral("the utility's temporary folder") : directory;
    return std::make_shared<const ErrorMessage>(
        QStringLiteral("Could not save the update"),
        QStringLiteral("The update could not be written to your computer's disk."),
        QStringList{
            QStringLiteral("Free up some disk space, or check that you may write to this folder:"),
            place,
            QStringLiteral("Then press \"Try again\"."),
        });
}

ErrorMessagePtr busyMessage(const QString& holder) {
    return std::make_shared<const ErrorMessage>(
        QStringLiteral("Another update is running"),
        QStringLiteral("Only one update can run at a time, and another one is running now."),
        QStringList{
            QStringLiteral("It runs in %1.")
                .arg(holder.isEmpty() ? QStringLiteral("another process of this utility") : holder),
            QStringLiteral("Let it finish, then start this update again."),
        });
}

ErrorMessagePtr firmwareRefusedMessage(const QString& reason) {
    QString step = reason.isEmpty()
                       ? QStringLiteral("The file is not whole firmware for the Orvel.")
                       : reason + QLatin1Char('.');
    step[0] = step[0].toUpper();
    return std::make_shared<const ErrorMessage>(
        QStringLiteral("Firmware file refused"),
        QStringLiteral("Nothing was written to your Orvel: this file is not firmware for it."),
        QStringList{
            step,
            QStringLiteral("Choose the firmware file that Brindle Ltd sent you, or go back and "
                           "update with the latest firmware."),
        });
}

const std::map<ErrorType, ErrorMessagePtr>& errorContent() {
    static const std::map<ErrorType, ErrorMessagePtr> table{
        {ErrorType::Update,
         std::make_shared<const ErrorMessage>(
             QStringLiteral("Failed to update"),
             QStringLiteral("An error occured while attempting to update your Orvel."),
             QStringList{QStringLiteral("If this issue persists, try rebooting your Orvel by "
                                        "holding down the middle button for 10 seconds.")})},
        {ErrorType::NoDriver,
         std::make_shared<const ErrorMessage>(
             QStringLiteral("Failed to start update"),
             QStringLiteral(
                 "You may need to install the boot loader driver to install this update"),
             QStringList{
                 QStringLiteral("To fix this, click the following link to download the package."),
                 QStringLiteral("1) Unzip the folder"),
                 QStringLiteral("2.1) Windows 10 and newer: double click OrvelDriver-Setup-2.exe"),
                 QStringLiteral("3) Reboot your computer"),
                 QStringLiteral("Return here when you're done!"),
             },
             webhost::driverPackageLink())},
        {ErrorType::NoInternet,
         std::make_shared<const ErrorMessage>(
             QStringLiteral("Internet connection required"),
             QStringLiteral("An internet connection is required to carry out this update."),
             QStringList{QStringLiteral("Please ensure that you have a stable internet connection "
                                        "and try again...")})},
        {ErrorType::Permission,
         std::make_shared<const ErrorMessage>(
             QStringLiteral("Permission needed"),
             QStringLiteral("Your computer did not let this utility use your Orvel."),
             permissionSteps())},
        {ErrorType::CannotSave, cannotSaveMessage(QString())},
        {ErrorType::FirmwareRefused, firmwareRefusedMessage(QString())},
        {ErrorType::Busy, busyMessage(QString())},
        {ErrorType::Verification,
         std::make_shared<const ErrorMessage>(
             QStringLiteral("The update did not write correctly"),
             QStringLiteral("The firmware read back from your Orvel differs from the firmware that "
                            "was written."),
             QStringList{
                 QStringLiteral("Press \"Try again\" to write it again: your Orvel is waiting in "
                                "its bootloader."),
                 QStringLiteral(
                     "If it happens again, your Orvel may need service: contact Brindle Ltd."),
             })},
        {ErrorType::Unknown,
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
    // Where the update could not be saved belongs in its step.
    if (status.failureKind() == ErrorType::CannotSave && !status.error().directory().isEmpty())
        return cannotSaveMessage(status.error().directory());
    if (status.failureKind() == ErrorType::FirmwareRefused)
        return firmwareRefusedMessage(status.error().reason());
    if (status.failureKind() == ErrorType::Busy)
        return busyMessage(status.error().reason());
    const auto& table = errorContent();
    const auto entry = table.find(status.failureKind());
    return entry != table.end() ? entry->second : table.at(ErrorType::Unknown);
}

ErrorMessagePtr noDevicesMessage() {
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
