#include "core/bootloader_entry.h"

#include "platform/failures.h"

#include <QtGlobal>
#include <cerrno>

namespace orvel {

namespace {
// The system's answer when it refuses us a device (errno; Windows reports its own code).
bool isAccessDenied(int code) {
#ifdef Q_OS_WIN
    return code == 5; // ERROR_ACCESS_DENIED
#else
    return code == EACCES || code == EPERM;
#endif
}
} // namespace

std::unique_ptr<SerialLine> enterBootloader(SerialPorts& ports, const QByteArray& portName) {
    std::unique_ptr<SerialLine> line;
    try {
        line = ports.open(portName);
    } catch (const SerialPortError& e) {
        // Told apart from other failures, because the owner can do something about it.
        if (isAccessDenied(e.code()))
            throw PermissionError(e.code(), e.message());
        throw;
    }
    if (line)
        line->configure(kBootloaderTouch);
    return line;
}

} // namespace orvel
