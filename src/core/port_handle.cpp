#include "core/port_handle.h"

namespace orvel {

PortHandle::PortHandle(SerialPorts* api, QByteArray name, SpPort* port)
    : m_api(api), m_name(std::move(name)), m_port(port) {}

PortHandle::~PortHandle() {
    close();
    setConfig(nullptr);
    if (m_port)
        m_api->freePort(m_port);
}

namespace {
std::optional<QString> usbString(const char* text) {
    if (!text)
        return std::nullopt;
    return decodeLibraryString(text);
}
} // namespace

std::optional<QString> PortHandle::usbProduct() const {
    return m_port ? usbString(m_api->usbProduct(m_port)) : std::nullopt;
}
std::optional<QString> PortHandle::usbManufacturer() const {
    return m_port ? usbString(m_api->usbManufacturer(m_port)) : std::nullopt;
}
std::optional<QString> PortHandle::usbSerial() const {
    return m_port ? usbString(m_api->usbSerial(m_port)) : std::nullopt;
}

QString PortHandle::description() const {
    return QStringLiteral("SerialPort(%1)").arg(QString::fromLocal8Bit(m_name));
}

void PortHandle::setConfig(SpConfig* config) {
    if (m_config && m_config != config)
        m_api->freeConfig(m_config);
    m_config = config;
}

void PortHandle::close() {
    if (!m_open)
        return;
    m_open = false;
    m_api->close(m_port);
}

namespace {
QVariant optionalText(const std::optional<QString>& text) {
    return text ? QVariant(*text) : QVariant();
}
} // namespace

QVariant Port::product() const { return m_handle ? optionalText(m_handle->usbProduct()) : QVariant(); }
QVariant Port::manufacturer() const {
    return m_handle ? optionalText(m_handle->usbManufacturer()) : QVariant();
}
QVariant Port::serialNumber() const {
    return m_handle ? optionalText(m_handle->usbSerial()) : QVariant();
}
QString Port::description() const { return m_handle ? m_handle->description() : QStringLiteral("null"); }

QVariant Port::toVariant(const PortHandlePtr& handle) {
    return handle ? QVariant::fromValue(Port(handle)) : QVariant();
}

PortHandlePtr Port::fromVariant(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<Port>())
        return value.value<Port>().handle();
    return nullptr;
}

} // namespace orvel
