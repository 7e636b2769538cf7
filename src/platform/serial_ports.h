// Seam over the system's serial ports: what a scan reads of each port, and one line to open,
// configure and close.
#pragma once

#include <cstdint>

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace orvel {

// A port as the scan reads it: its name and the USB strings it has (none for a port that is
// not on USB, or whose device gives no such string).
struct SerialPortInfo {
    QByteArray name;
    std::optional<QString> product;
    std::optional<QString> manufacturer;
    std::optional<QString> serialNumber;
    // Where its USB device is plugged in: the port path ("1-1", "2-4.3"), which stays the same
    // when the device comes back as another (its bootloader); none for a port not on USB, or
    // where the system does not tell. Read from sysfs: libserialport gives only the bus and
    // address, and the address changes with every enumeration. Not read by a listing
    // (SerialPorts::usbPath): the scan asks it of the ports it keeps.
    std::optional<QString> usbPath;
};

// How a line is set. The baud rate takes effect first, on its own, then the rest: a device
// that watches for DTR dropping at a given rate sees it only once the line runs at that rate.
struct LineSettings {
    int baudRate = 9600;
    bool rts = true; // RTS asserted
    bool dtr = true; // DTR asserted
    int dataBits = 8;
    int stopBits = 1;
};

// An open port. Failures that carry a system error code throw SerialPortError with that code
// and the system's message; failures without one (the library's own checks) pass silently.
class SerialLine {
public:
    // Closes the line if it is still open.
    virtual ~SerialLine() = default;
    virtual void configure(const LineSettings& settings) = 0;
    // Never throws: nothing is left to do about a line that would not close.
    virtual void close() = 0;
};

class SerialPorts {
public:
    virtual ~SerialPorts() = default;

    // All ports in the system's order, without their usbPath. A listing that fails with a
    // system error code throws SerialPortError; one that fails without gives what could be read.
    virtual QList<SerialPortInfo> listPorts() = 0;
    // The named port's usbPath. A walk through sysfs each, so it is asked only of the ports a
    // scan keeps, not of every port on a machine with many.
    virtual std::optional<QString> usbPath(const QByteArray& name) = 0;
    // The USB release number (the device descriptor's bcdDevice) of the named port's device:
    // which firmware runs, as far as it tells. Read from sysfs, as the path is; none where the
    // system does not say.
    virtual std::optional<uint16_t> usbRelease(const QByteArray& name) = 0;
    // Opens the named port for writing. Throws SerialPortError when that fails with a system
    // error code; gives no line when it fails without one.
    virtual std::unique_ptr<SerialLine> open(const QByteArray& name) = 0;
};

// The real library.
class LibSerialPorts final : public SerialPorts {
public:
    QList<SerialPortInfo> listPorts() override;
    std::optional<QString> usbPath(const QByteArray& name) override;
    std::optional<uint16_t> usbRelease(const QByteArray& name) override;
    std::unique_ptr<SerialLine> open(const QByteArray& name) override;
};

// Library strings are UTF-8; bytes that are not valid UTF-8 are read as Latin-1.
QString decodeLibraryString(const char* text);

// A port's name as an owner may write it: a symbolic link (/dev/serial/by-id/…, by-path/…,
// which survive re-plugging) followed, link after link, to the port it names, whether or not
// that exists now. Any other name comes back unchanged, and so does a link that loops.
QString resolvePortLink(const QString& name);

// The USB port path in the resolved sysfs path of a tty's device (/sys/class/tty/NAME/device):
// the parent of the USB interface it leads to. ".../usb1/1-1/1-1:1.0" (a CDC ACM port) gives
// "1-1", ".../1-1.2/1-1.2:1.0/ttyUSB0" (a USB serial adapter's port) "1-1.2"; a path with no
// USB interface gives none.
std::optional<QString> usbPathOfSysfsDevice(const QString& resolved);
// The USB device's folder in that same resolved path (".../usb1/1-1" for ".../usb1/1-1/1-1:1.0"),
// where its descriptor's attributes are; none where there is no USB interface.
std::optional<QString> usbDeviceOfSysfsDevice(const QString& resolved);
// A sysfs bcdDevice attribute's text ("0104\n"): four hex digits; none for anything else.
std::optional<uint16_t> parseBcdAttribute(const QByteArray& text);

} // namespace orvel
