// Exceptions that cross our seams; each carries a message fit for the console.
#pragma once

#include <QString>
#include <stdexcept>

namespace orvel {

class OrvelError : public std::runtime_error {
public:
    explicit OrvelError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// libserialport's last error: the operating system's error code and message.
class SerialPortError : public OrvelError {
public:
    SerialPortError(int code, const QString& message)
        : OrvelError(QStringLiteral("SerialPortError: %1, errno = %2").arg(message).arg(code)),
          m_code(code), m_message(message) {}
    int code() const { return m_code; }
    // The system's own text for the code.
    const QString& message() const { return m_message; }

private:
    int m_code;
    QString m_message;
};

// The system refused us the device (the serial port's EACCES or EPERM).
class PermissionError : public OrvelError {
public:
    PermissionError(int code, const QString& message)
        : OrvelError(QStringLiteral("Permission denied: %1, errno = %2").arg(message).arg(code)),
          m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// A file of the update (the firmware, the flashing tool) could not be written in directory.
class SaveError : public OrvelError {
public:
    SaveError(int code, QString directory, const QString& message)
        : OrvelError(QStringLiteral("Cannot save in %1: %2").arg(directory, message)), m_code(code),
          m_directory(std::move(directory)) {}
    int code() const { return m_code; }
    const QString& directory() const { return m_directory; }

private:
    int m_code;
    QString m_directory;
};

} // namespace orvel
