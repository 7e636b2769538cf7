/*
 * Supplies the title, explanation and steps of the page shown for a failed update or an empty
 * device list. errorMessageFor is the way in for a failure: it builds a fresh message when the
 * status carries details such as a folder, a refusal reason or a lock holder, and otherwise takes
 * a ready one from the table in errorContent. The table gets its general versions from the same
 * builder functions, called with empty details, so both routes share their wording. Messages are
 * shared pointers to const objects, so a caller can keep one but cannot change it for others.
 */
#include "core/error_catalogue.h"

#include "core/web_host.h"

#include <QCoreApplication>

// The owner reads these: marked for translation (English is the only language shipped).
namespace orvel {

namespace {
// The steps are chosen when the program is built, since the remedy differs by system: on Linux
// access depends on a device rule, elsewhere the likely cause is another program holding the
// device. The make command is a plain literal outside translation, because it must be typed
// exactly as it stands.
QStringList permissionSteps() {
#ifdef Q_OS_LINUX
    // Access comes from the device rule; it applies when the Orvel is plugged in.
    return {
        QCoreApplication::translate(
            "ErrorCatalogue",
            "The utility's package installs a device rule that gives you access."),
        QCoreApplication::translate("ErrorCatalogue",
                                    "Built it from source? Then run this in its folder:"),
        QStringLiteral("sudo make install-udev-rules"),
        QCoreApplication::translate(
            "ErrorCatalogue", "Then unplug your Orvel, plug it back in and press \"Try again\"."),
    };
#else
    return {
        QCoreApplication::translate("ErrorCatalogue",
                                    "Close any other program that may be using your Orvel."),
        QCoreApplication::translate("ErrorCatalogue",
                                    "Unplug your Orvel, plug it back in and press \"Try again\"."),
        QCoreApplication::translate("ErrorCatalogue", "If it fails again, restart your computer."),
    };
#endif
}
} // namespace

// Builds a new message on each call, with the folder as a step of its own between the advice and
// "Try again". An empty directory means the place is not known, and the general phrase for the
// temporary folder stands in; the table's entry is made that way.
ErrorMessagePtr cannotSaveMessage(const QString& directory) {
    const QString place =
        directory.isEmpty()
            ? QCoreApplication::translate("ErrorCatalogue", "the utility's temporary folder")
            : directory;
    return std::make_shared<const ErrorMessage>(
        QCoreApplication::translate("ErrorCatalogue", "Could not save the update"),
        QCoreApplication::translate("ErrorCatalogue",
                                    "The update could not be written to your computer's disk."),
        QStringList{
            QCoreApplication::translate(
                "ErrorCatalogue",
                "Free up some disk space, or check that you may write to this folder:"),
            place,
            QCoreApplication::translate("ErrorCatalogue", "Then press \"Try again\"."),
        });
}

// A phrase of the lock's as a sentence of the page.
static QString sentence(QString phrase) {
    // Indexing the first character of an empty string is out of range, hence the test. The phrase
    // is taken by value, so the caller's text keeps its lower case. For example, "close the other
    // window" becomes "Close the other window."; the phrase must come without its own full stop,
    // or it would end in two.
    if (!phrase.isEmpty())
        phrase[0] = phrase[0].toUpper();
    return phrase + QLatin1Char('.');
}

// Whether advice is given selects the form of the page. With advice, holder is read as the text of
// a refusal: holder "an update is open" and advice "close it first" give the steps "Refused: an
// update is open." and "Close it first.". Without advice, holder is read as the name of the place
// where the other update runs.
ErrorMessagePtr busyMessage(const QString& holder, const QString& advice) {
    if (!advice.isEmpty())
        return std::make_shared<const ErrorMessage>(
            QCoreApplication::translate("ErrorCatalogue", "Another update is running"),
            QCoreApplication::translate(
                "ErrorCatalogue",
                "Only one update can run at a time, and another one is running now."),
            // The holder's text as the lock says it, the owner's own words: not capitalised.
            QStringList{QCoreApplication::translate("ErrorCatalogue", "Refused: %1.").arg(holder),
                        sentence(advice)});
    // Here holder completes "It runs in %1.", so it has to be a noun phrase. An empty holder is
    // replaced by a general one, which keeps the sentence whole. The value is put in after
    // translation, so a translator can move %1 within the sentence.
    return std::make_shared<const ErrorMessage>(
        QCoreApplication::translate("ErrorCatalogue", "Another update is running"),
        QCoreApplication::translate(
            "ErrorCatalogue", "Only one update can run at a time, and another one is running now."),
        QStringList{
            QCoreApplication::translate("ErrorCatalogue", "It runs in %1.")
                .arg(holder.isEmpty() ? QCoreApplication::translate(
                                            "ErrorCatalogue", "another process of this utility")
                                      : holder),
            QCoreApplication::translate("ErrorCatalogue",
                                        "Let it finish, then start this update again."),
        });
}

ErrorMessagePtr firmwareRefusedMessage(const QString& reason) {
    // A given reason comes without a full stop and gets one here, while the fallback sentence
    // already has its own.
    QString step = reason.isEmpty()
                       ? QCoreApplication::translate(
                             "ErrorCatalogue", "The file is not whole firmware for the Orvel.")
                       : reason + QLatin1Char('.');
    // A given reason has at least two characters by now, counting the added full stop, so there is
    // a first one to raise. A reason "the file is too short" is shown as "The file is too short.".
    step[0] = step[0].toUpper();
    return std::make_shared<const ErrorMessage>(
        QCoreApplication::translate("ErrorCatalogue", "Firmware file refused"),
        QCoreApplication::translate(
            "ErrorCatalogue",
            "Nothing was written to your Orvel: this file is not firmware for it."),
        QStringList{
            step,
            QCoreApplication::translate(
                "ErrorCatalogue",
                "Choose the firmware file that Brindle Ltd sent you, or go back and "
                "update with the latest firmware."),
        });
}

// The general message for each kind of failure. A kind with details of its own still has an entry
// here, so that code reading the table directly finds text for it too.
const std::map<ErrorType, ErrorMessagePtr>& errorContent() {
    // Built once, on the first call, and kept until the program ends. The texts are translated at
    // that moment, so a translator has to be installed before then to have an effect. The builder
    // functions called in this initialiser must not call errorContent themselves: entering a
    // static's initialisation again from within it is undefined behaviour. Only NoDriver passes a
    // fourth argument, its download link, and Unplugged has an empty list of steps because its
    // explanation already says what to do.
    static const std::map<ErrorType, ErrorMessagePtr> table{
        {ErrorType::Update,
         std::make_shared<const ErrorMessage>(
             QCoreApplication::translate("ErrorCatalogue", "Failed to update"),
             QCoreApplication::translate("ErrorCatalogue",
                                         "An error occured while attempting to update your Orvel."),
             QStringList{QCoreApplication::translate(
                 "ErrorCatalogue", "If this issue persists, try rebooting your Orvel by "
                                   "holding down the middle button for 10 seconds.")})},
        {ErrorType::NoDriver,
         std::make_shared<const ErrorMessage>(
             QCoreApplication::translate("ErrorCatalogue", "Failed to start update"),
             QCoreApplication::translate(
                 "ErrorCatalogue",
                 "You may need to install the boot loader driver to install this update"),
             QStringList{
                 QCoreApplication::translate(
                     "ErrorCatalogue",
                     "To fix this, click the following link to download the package."),
                 QCoreApplication::translate("ErrorCatalogue", "1) Unzip the folder"),
                 QCoreApplication::translate(
                     "ErrorCatalogue",
                     "2.1) Windows 10 and newer: double click OrvelDriver-Setup-2.exe"),
                 QCoreApplication::translate("ErrorCatalogue", "3) Reboot your computer"),
                 QCoreApplication::translate("ErrorCatalogue", "Return here when you're done!"),
             },
             webhost::driverPackageLink())},
        {ErrorType::NoInternet,
         std::make_shared<const ErrorMessage>(
             QCoreApplication::translate("ErrorCatalogue", "Internet connection required"),
             QCoreApplication::translate(
                 "ErrorCatalogue", "An internet connection is required to carry out this update."),
             QStringList{QCoreApplication::translate(
                 "ErrorCatalogue", "Please ensure that you have a stable internet connection "
                                   "and try again...")})},
        {ErrorType::Permission,
         std::make_shared<const ErrorMessage>(
             QCoreApplication::translate("ErrorCatalogue", "Permission needed"),
             QCoreApplication::translate("ErrorCatalogue",
                                         "Your computer did not let this utility use your Orvel."),
             permissionSteps())},
        {ErrorType::CannotSave, cannotSaveMessage(QString())},
        {ErrorType::FirmwareRefused, firmwareRefusedMessage(QString())},
        {ErrorType::Busy, busyMessage(QString())},
        {ErrorType::Verification,
         std::make_shared<const ErrorMessage>(
             QCoreApplication::translate("ErrorCatalogue", "The update did not write correctly"),
             QCoreApplication::translate(
                 "ErrorCatalogue",
                 "The firmware read back from your Orvel differs from the firmware that "
                 "was written."),
             QStringList{
                 QCoreApplication::translate(
                     "ErrorCatalogue",
                     "Press \"Try again\" to write it again: your Orvel is waiting in "
                     "its bootloader."),
                 QCoreApplication::translate(
                     "ErrorCatalogue",
                     "If it happens again, your Orvel may need service: contact Brindle Ltd."),
             })},
        {ErrorType::Unplugged,
         std::make_shared<const ErrorMessage>(
             QCoreApplication::translate("ErrorCatalogue", "Your Orvel is no longer connected"),
             QCoreApplication::translate("ErrorCatalogue", "Plug it in again, then press Refresh."),
             QStringList{})},
        {ErrorType::Unknown,
         std::make_shared<const ErrorMessage>(
             QCoreApplication::translate("ErrorCatalogue", "Update interrupted"),
             QCoreApplication::translate(
                 "ErrorCatalogue",
                 "Something unexpected stopped the update before it could finish."),
             QStringList{
                 QCoreApplication::translate(
                     "ErrorCatalogue",
                     "Unplug your Orvel, open its main menu and plug it back in."),
                 QCoreApplication::translate(
                     "ErrorCatalogue", "Then press \"Try again\". If it fails again, restart this "
                                       "application and your computer."),
             })},
    };
    return table;
}

// Picks the message by failure kind, detailed forms first. A CannotSave without a folder goes on
// to the table, whose entry has the general wording.
ErrorMessagePtr errorMessageFor(const UpdateStatus& status) {
    // Where the update could not be saved belongs in its step.
    if (status.failureKind() == ErrorType::CannotSave && !status.error().directory().isEmpty())
        return cannotSaveMessage(status.error().directory());
    if (status.failureKind() == ErrorType::FirmwareRefused)
        return firmwareRefusedMessage(status.error().reason());
    // Both texts are passed on even when empty, because busyMessage has wording for that; with
    // neither, the result reads the same as the table's entry.
    if (status.failureKind() == ErrorType::Busy)
        return busyMessage(status.error().reason(), status.error().advice());
    const auto& table = errorContent();
    const auto entry = table.find(status.failureKind());
    // A kind without an entry is shown as Unknown. That entry must stay in the table, because at()
    // throws when the key is missing.
    return entry != table.end() ? entry->second : table.at(ErrorType::Unknown);
}

// Kept apart from the table because an empty device list is not an update failure and is not
// looked up by an ErrorType. Each call returns the same object, translated on the first call.
ErrorMessagePtr noDevicesMessage() {
    static const ErrorMessagePtr message = std::make_shared<const ErrorMessage>(
        QCoreApplication::translate("ErrorCatalogue", "No devices found!"),
        QCoreApplication::translate("ErrorCatalogue", "Try refreshing again..."),
        QStringList{
            QCoreApplication::translate("ErrorCatalogue",
                                        "Please put the Orvel in the menu before plugging it in."),
            QCoreApplication::translate(
                "ErrorCatalogue",
                "If the issue persists, check that the USB cable can pass data and is "
                "not \"charge only\"."),
        });
    return message;
}

} // namespace orvel
