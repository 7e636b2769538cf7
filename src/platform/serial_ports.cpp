#include "platform/serial_ports.h"

#include <QStringDecoder>
#include <libserialport.h>

namespace orvel {

namespace {
sp_port* raw(SpPort* port) { return reinterpret_cast<sp_port*>(port); }
sp_port_config* raw(SpConfig* config) { return reinterpret_cast<sp_port_config*>(config); }
const sp_port_config* raw(const SpConfig* config) {
    return reinterpret_cast<const sp_port_config*>(config);
}
} // namespace

int LibSerialPorts::listPorts(QList<QByteArray>* names) {
    sp_port** list = nullptr;
    const int rc = sp_list_ports(&list);
    if (rc != SP_OK)
        return rc;
    for (sp_port** entry = list; *entry; ++entry)
        names->append(QByteArray(sp_get_port_name(*entry)));
    sp_free_port_list(list);
    return SP_OK;
}

int LibSerialPorts::portByName(const QByteArray& name, SpPort** port) {
    sp_port* result = nullptr;
    const int rc = sp_get_port_by_name(name.constData(), &result);
    *port = reinterpret_cast<SpPort*>(result);
    return rc;
}

void LibSerialPorts::freePort(SpPort* port) { sp_free_port(raw(port)); }
const char* LibSerialPorts::usbProduct(SpPort* port) { return sp_get_port_usb_product(raw(port)); }
const char* LibSerialPorts::usbManufacturer(SpPort* port) {
    return sp_get_port_usb_manufacturer(raw(port));
}
const char* LibSerialPorts::usbSerial(SpPort* port) { return sp_get_port_usb_serial(raw(port)); }
int LibSerialPorts::open(SpPort* port, int mode) { return sp_open(raw(port), sp_mode(mode)); }
int LibSerialPorts::close(SpPort* port) { return sp_close(raw(port)); }

int LibSerialPorts::newConfig(SpConfig** config) {
    sp_port_config* result = nullptr;
    const int rc = sp_new_config(&result);
    *config = reinterpret_cast<SpConfig*>(result);
    return rc;
}

void LibSerialPorts::freeConfig(SpConfig* config) { sp_free_config(raw(config)); }
int LibSerialPorts::getConfig(SpPort* port, SpConfig* config) {
    return sp_get_config(raw(port), raw(config));
}
int LibSerialPorts::setConfigBaudrate(SpConfig* config, int baudrate) {
    return sp_set_config_baudrate(raw(config), baudrate);
}
int LibSerialPorts::setConfigRts(SpConfig* config, int rts) {
    return sp_set_config_rts(raw(config), sp_rts(rts));
}
int LibSerialPorts::setConfigDtr(SpConfig* config, int dtr) {
    return sp_set_config_dtr(raw(config), sp_dtr(dtr));
}
int LibSerialPorts::setConfigBits(SpConfig* config, int bits) {
    return sp_set_config_bits(raw(config), bits);
}
int LibSerialPorts::setConfigStopbits(SpConfig* config, int stopbits) {
    return sp_set_config_stopbits(raw(config), stopbits);
}
int LibSerialPorts::setConfig(SpPort* port, const SpConfig* config) {
    return sp_set_config(raw(port), raw(config));
}
int LibSerialPorts::lastErrorCode() { return sp_last_error_code(); }

QString LibSerialPorts::lastErrorMessage() {
    char* message = sp_last_error_message();
    const QString text = decodeLibraryString(message);
    sp_free_error_message(message);
    return text;
}

QString decodeLibraryString(const char* text) {
    if (!text)
        return {};
    const QByteArray bytes(text);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (!utf8.hasError())
        return decoded;
    return QString::fromLatin1(bytes);
}

} // namespace orvel
