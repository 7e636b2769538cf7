#include "platform/serial_ports.h"

#include "platform/failures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <libserialport.h>

namespace orvel {

namespace {
[[noreturn]] void throwLastError() {
    const int code = sp_last_error_code();
    char* message = sp_last_error_message();
    const QString text = decodeLibraryString(message);
    sp_free_error_message(message);
    throw SerialPortError(code, text);
}

// A failed call the system gave an error code for. The library's own checks (a null or
// closed port, an unknown name) fail without one; those are not reported.
bool failedWithSystemError(int rc) {
    return rc < 0 && sp_last_error_code() != 0;
}

void check(int rc) {
    if (failedWithSystemError(rc))
        throwLastError();
}

std::optional<QString> usbString(const char* text) {
    if (!text)
        return std::nullopt;
    return decodeLibraryString(text);
}

// Where the named tty's device is in sysfs, resolved; none where the system does not say.
std::optional<QString> sysfsDeviceOfTty(const QByteArray& name) {
#ifdef Q_OS_LINUX
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray link = "/sys/class/tty/" + name.mid(slash + 1) + "/device";
    char* resolved = ::realpath(link.constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    const QString path = QString::fromLocal8Bit(resolved);
    std::free(resolved);
    return path;
#else
    Q_UNUSED(name);
    return std::nullopt;
#endif
}

// Where the named tty's USB device is plugged in, from sysfs; none where the system does not say.
std::optional<QString> usbPathOfTty(const QByteArray& name) {
    const std::optional<QString> device = sysfsDeviceOfTty(name);
    return device ? usbPathOfSysfsDevice(*device) : std::nullopt;
}

// A small attribute file, read with stdio (sysfs files report a size of 4096 whatever they hold).
std::optional<QByteArray> readAttribute(const QString& path) {
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "re");
    if (!file)
        return std::nullopt;
    char buffer[64];
    const size_t got = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    return QByteArray(buffer, qsizetype(got));
}

struct PortFree {
    void operator()(sp_port* port) const { sp_free_port(port); }
};
using PortPtr = std::unique_ptr<sp_port, PortFree>;

struct ConfigFree {
    void operator()(sp_port_config* config) const { sp_free_config(config); }
};
using ConfigPtr = std::unique_ptr<sp_port_config, ConfigFree>;

class LibSerialLine final : public SerialLine {
public:
    explicit LibSerialLine(PortPtr port) : m_port(std::move(port)) {}
    ~LibSerialLine() override { close(); }

    void configure(const LineSettings& settings) override {
        sp_port_config* created = nullptr;
        check(sp_new_config(&created));
        const ConfigPtr config(created);
        // Starts from what the port has now, so fields left alone keep their values.
        check(sp_get_config(m_port.get(), config.get()));
        check(sp_set_config_baudrate(config.get(), settings.baudRate));
        check(sp_set_config(m_port.get(), config.get()));
        check(sp_set_config_rts(config.get(), settings.rts ? SP_RTS_ON : SP_RTS_OFF));
        check(sp_set_config_dtr(config.get(), settings.dtr ? SP_DTR_ON : SP_DTR_OFF));
        check(sp_set_config_bits(config.get(), settings.dataBits));
        check(sp_set_config_stopbits(config.get(), settings.stopBits));
        check(sp_set_config(m_port.get(), config.get()));
    }

    void close() override {
        if (!m_open)
            return;
        m_open = false;
        sp_close(m_port.get());
    }

private:
    PortPtr m_port;
    bool m_open = true;
};

// A port record by name, or none. A scan reports only a lookup that failed outright
// (SP_ERR_FAIL) with a system error code. An open reports any failure with a code: the port
// may have gone since the scan, and that ends the switch as a failed open would.
PortPtr portByName(const QByteArray& name, bool forOpen) {
    sp_port* port = nullptr;
    const int rc = sp_get_port_by_name(name.constData(), &port);
    if (rc == SP_OK)
        return PortPtr(port);
    if (forOpen ? failedWithSystemError(rc) : rc == SP_ERR_FAIL && sp_last_error_code() != 0)
        throwLastError();
    return nullptr;
}
} // namespace

QList<SerialPortInfo> LibSerialPorts::listPorts() {
    QList<QByteArray> names;
    sp_port** list = nullptr;
    const int rc = sp_list_ports(&list);
    if (rc != SP_OK) {
        if (rc == SP_ERR_FAIL && sp_last_error_code() != 0)
            throwLastError();
        return {};
    }
    for (sp_port** entry = list; *entry; ++entry)
        names.append(QByteArray(sp_get_port_name(*entry)));
    sp_free_port_list(list);

    QList<SerialPortInfo> ports;
    for (const QByteArray& name : names) {
        SerialPortInfo info{name, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        if (const PortPtr port = portByName(name, false)) {
            info.product = usbString(sp_get_port_usb_product(port.get()));
            info.manufacturer = usbString(sp_get_port_usb_manufacturer(port.get()));
            info.serialNumber = usbString(sp_get_port_usb_serial(port.get()));
        }
        ports.append(std::move(info));
    }
    return ports;
}

std::optional<QString> LibSerialPorts::usbPath(const QByteArray& name) {
    return usbPathOfTty(name);
}

std::optional<uint16_t> LibSerialPorts::usbRelease(const QByteArray& name) {
    const std::optional<QString> device = sysfsDeviceOfTty(name);
    const std::optional<QString> usb = device ? usbDeviceOfSysfsDevice(*device) : std::nullopt;
    if (!usb)
        return std::nullopt;
    const std::optional<QByteArray> text = readAttribute(*usb + QStringLiteral("/bcdDevice"));
    return text ? parseBcdAttribute(*text) : std::nullopt;
}

std::unique_ptr<SerialLine> LibSerialPorts::open(const QByteArray& name) {
    PortPtr port = portByName(name, true);
    if (!port)
        return nullptr;
    const int rc = sp_open(port.get(), SP_MODE_WRITE);
    if (rc == SP_OK) {
        // libserialport opens the tty without close-on-exec: every program started while it is
        // open would inherit the Orvel's port.
        int fd = -1;
        if (sp_get_port_handle(port.get(), &fd) == SP_OK && fd >= 0)
            ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
        return std::make_unique<LibSerialLine>(std::move(port));
    }
    if (failedWithSystemError(rc))
        throwLastError();
    return nullptr;
}

QString resolvePortLink(const QString& name) {
    // As many links as the kernel follows before it gives up (ELOOP).
    constexpr int kMostLinks = 40;
    QString path = name;
    for (int i = 0; i < kMostLinks; ++i) {
        const QFileInfo link(path);
        if (!link.isSymLink())
            return path;
        // One step: the target as written, taken from the link's folder when relative.
        const QString target = link.symLinkTarget();
        if (target.isEmpty())
            return name;
        path = QDir::cleanPath(target);
    }
    return name;
}

std::optional<QString> usbPathOfSysfsDevice(const QString& resolved) {
    // An interface is "PATH:CONFIG.INTERFACE", PATH being "BUS-PORT[.PORT…]"; its parent
    // directory is the device, named PATH.
    static const QRegularExpression interface(
        QStringLiteral("^(\\d+-\\d+(?:\\.\\d+)*):\\d+\\.\\d+$"));
    const QStringList parts = resolved.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = parts.size() - 1; i > 0; --i) {
        const QRegularExpressionMatch match = interface.match(parts[i]);
        if (match.hasMatch())
            return parts[i - 1] == match.captured(1) ? std::optional<QString>(parts[i - 1])
                                                     : std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> usbDeviceOfSysfsDevice(const QString& resolved) {
    const std::optional<QString> path = usbPathOfSysfsDevice(resolved);
    if (!path)
        return std::nullopt;
    const QString folder = QLatin1Char('/') + *path + QLatin1Char('/');
    const qsizetype at = resolved.lastIndexOf(folder);
    if (at < 0)
        return std::nullopt;
    return resolved.left(at + folder.size() - 1);
}

std::optional<uint16_t> parseBcdAttribute(const QByteArray& text) {
    const QByteArray digits = text.trimmed();
    if (digits.size() != 4)
        return std::nullopt;
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    return ok ? std::optional<uint16_t>(uint16_t(value)) : std::nullopt;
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
