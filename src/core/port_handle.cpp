/*
 * Carries a serial port's handle inside a QVariant and shows its USB texts as variants. A missing
 * handle or a missing text both come out as an invalid QVariant.
 */
#include "core/port_handle.h"

namespace orvel {

QString PortHandle::description() const {
    return QStringLiteral("SerialPort(%1)").arg(QString::fromLocal8Bit(name()));
}

namespace {
QVariant optionalText(const std::optional<QString>& text) {
    return text ? QVariant(*text) : QVariant();
}
} // namespace

QVariant Port::product() const {
    return m_handle ? optionalText(m_handle->usbProduct()) : QVariant();
}
QVariant Port::manufacturer() const {
    return m_handle ? optionalText(m_handle->usbManufacturer()) : QVariant();
}
QVariant Port::serialNumber() const {
    return m_handle ? optionalText(m_handle->usbSerial()) : QVariant();
}
QString Port::description() const {
    return m_handle ? m_handle->description() : QStringLiteral("null");
}

QVariant Port::toVariant(const PortHandlePtr& handle) {
    return handle ? QVariant::fromValue(Port(handle)) : QVariant();
}

// Compares the exact type, so a variant holding anything else, or nothing, gives a null handle
// instead of a conversion.
PortHandlePtr Port::fromVariant(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<Port>())
        return value.value<Port>().handle();
    return nullptr;
}

} // namespace orvel
