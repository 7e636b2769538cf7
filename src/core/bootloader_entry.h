// The switch from normal mode into the bootloader: the 1200-baud touch on the serial port.
#pragma once

#include "platform/serial_ports.h"

#include <QByteArray>
#include <memory>

namespace orvel {

// The line state the Orvel takes as the request to reset into its bootloader.
inline constexpr LineSettings kBootloaderTouch{
    .baudRate = 1200, .rts = true, .dtr = false, .dataBits = 8, .stopBits = 1};

// Opens the port and sets the touch. Gives the line still open: the caller closes it when its
// run ends. A refusal throws PermissionError (the owner can grant access); another failure
// with a system error code throws SerialPortError. A port that does not open and gives no code
// gives no line, and the run goes on without the touch.
std::unique_ptr<SerialLine> enterBootloader(SerialPorts& ports, const QByteArray& portName);

} // namespace orvel
