// A serial port as a scan found it: its name and the USB strings it had then.
#pragma once

#include "platform/serial_ports.h"

#include <QObject>
#include <QVariant>
#include <memory>
#include <optional>

namespace orvel {

class PortHandle {
public:
    explicit PortHandle(SerialPortInfo info) : m_info(std::move(info)) {}

    const QByteArray& name() const { return m_info.name; }
    const std::optional<QString>& usbProduct() const { return m_info.product; }
    const std::optional<QString>& usbManufacturer() const { return m_info.manufacturer; }
    const std::optional<QString>& usbSerial() const { return m_info.serialNumber; }
    const std::optional<QString>& usbPath() const { return m_info.usbPath; }

    // The default textual description, for console lines.
    QString description() const;

private:
    SerialPortInfo m_info;
};

using PortHandlePtr = std::shared_ptr<PortHandle>;

// How QML holds a port: a value that shares the handle, so one port found by a scan is the
// same port to every view, dialog and holder that refers to it.
class Port {
    Q_GADGET
    Q_PROPERTY(QVariant product READ product)
    Q_PROPERTY(QVariant manufacturer READ manufacturer)
    Q_PROPERTY(QVariant serialNumber READ serialNumber)
    Q_PROPERTY(QString description READ description CONSTANT)

public:
    Port() = default;
    explicit Port(PortHandlePtr handle) : m_handle(std::move(handle)) {}

    const PortHandlePtr& handle() const { return m_handle; }
    QVariant product() const;
    QVariant manufacturer() const;
    QVariant serialNumber() const;
    QString description() const;

    bool operator==(const Port& other) const { return m_handle == other.m_handle; }

    static QVariant toVariant(const PortHandlePtr& handle);
    // A Port carried in a QVariant, or none for anything else (null, undefined).
    static PortHandlePtr fromVariant(const QVariant& value);

private:
    PortHandlePtr m_handle;
};

} // namespace orvel
