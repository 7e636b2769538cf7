// A serial port record got by the port's name: its USB strings, and the line settings that
// the bootloader entry attaches to it.
#pragma once

#include "platform/serial_ports.h"

#include <QObject>
#include <QVariant>
#include <memory>
#include <optional>

namespace orvel {

class PortHandle {
public:
    // port may be null: a lookup that failed without a system error gives an empty handle.
    PortHandle(SerialPorts* api, QByteArray name, SpPort* port);
    ~PortHandle();
    PortHandle(const PortHandle&) = delete;
    PortHandle& operator=(const PortHandle&) = delete;

    const QByteArray& name() const { return m_name; }
    SpPort* raw() const { return m_port; }
    SerialPorts* api() const { return m_api; }

    // Read from the library on every call, so views always show what the port says now.
    std::optional<QString> usbProduct() const;
    std::optional<QString> usbManufacturer() const;
    std::optional<QString> usbSerial() const;

    // The default textual description, for console lines.
    QString description() const;

    // The one configuration attached to this handle; giving it another frees the old one.
    SpConfig* config() const { return m_config; }
    void setConfig(SpConfig* config);

    void markOpen() { m_open = true; }
    void close();

private:
    SerialPorts* m_api;
    QByteArray m_name;
    SpPort* m_port;
    SpConfig* m_config = nullptr;
    bool m_open = false;
};

using PortHandlePtr = std::shared_ptr<PortHandle>;

// How QML holds a port: a value that shares the handle, so the handle lives as long as any
// view, dialog or holder still refers to it.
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
