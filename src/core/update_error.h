// UpdateError and ErrorType: what kind of failure an update status reports.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <cstdint>

namespace orvel {

// Compared by identity and used as the error catalogue's keys; order carries no meaning. The
// views know the kinds by name (ErrorType.Busy), through the enclosing namespace.
namespace ErrorTypes {
Q_NAMESPACE
enum class ErrorType {
    Unknown,         // no error; also the fallback kind
    Update,          // the flashing tool ended with a non-zero exit code
    NoDriver,        // the device never showed up in bootloader mode
    NoInternet,      // the firmware download did not complete
    Permission,      // the system refused us the Orvel: its serial port or its bootloader
    CannotSave,      // the firmware or the flashing tool could not be written to disk
    FirmwareRefused, // the owner's firmware file failed the firmware check
    Busy,            // another process of the utility runs an update
    Verification,    // the firmware read back from the device differs from what was written
    Unplugged, // the Orvel's serial port was gone when the run began, and no bootloader was at
               // its USB port: nothing was touched
};
Q_ENUM_NS(ErrorType)
} // namespace ErrorTypes
using ErrorTypes::ErrorType;

// "ErrorType." followed by the value's name, starting in lower case ("ErrorType.noDriver"):
// how the console and the test output name a kind.
QString errorTypeText(ErrorType type);

class UpdateError {
    Q_GADGET
    Q_PROPERTY(qint64 errorCode READ errorCode CONSTANT)
    Q_PROPERTY(orvel::ErrorTypes::ErrorType errorType READ errorType CONSTANT)

public:
    UpdateError() = default;
    UpdateError(int64_t errorCode, ErrorType errorType, QString directory = {})
        : m_errorCode(errorCode), m_errorType(errorType), m_directory(std::move(directory)) {}
    // The owner's firmware file was refused, for this reason.
    static UpdateError firmwareRefused(QString reason) {
        UpdateError error(1, ErrorType::FirmwareRefused);
        error.m_reason = std::move(reason);
        return error;
    }

    // Another process runs an update; holder says which, for the owner, and advice what to
    // do when that is more than letting it finish (another user's run, a lock file that is not
    // the utility's).
    static UpdateError busy(QString holder, QString advice = {}) {
        UpdateError error(1, ErrorType::Busy);
        error.m_reason = std::move(holder);
        error.m_advice = std::move(advice);
        return error;
    }

    int64_t errorCode() const { return m_errorCode; }
    ErrorType errorType() const { return m_errorType; }
    // Where a file could not be written (cannotSave); empty otherwise.
    const QString& directory() const { return m_directory; }
    // Why the firmware file was refused (firmwareRefused), or who runs the other update
    // (busy); empty otherwise.
    const QString& reason() const { return m_reason; }
    // What the owner can do about a busy lock, when there is more to it than waiting.
    const QString& advice() const { return m_advice; }

    bool operator==(const UpdateError&) const = default;

private:
    int64_t m_errorCode = 0;
    ErrorType m_errorType = ErrorType::Unknown;
    QString m_directory;
    QString m_reason;
    QString m_advice;
};

} // namespace orvel
