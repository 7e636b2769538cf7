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
          m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

} // namespace orvel
