#include "fakes.h"

#include <QCoroTimer>
#include <QFile>
#include <QSaveFile>

namespace orvel::test {

int FakeSerialPorts::record(const QString& call, int okRc) {
    calls.append(call);
    if (call.section(QLatin1Char(' '), 0, 0) == failingCall) {
        m_errno = failingErrno;
        return failingRc;
    }
    return okRc;
}

FakeSerialPorts::Record* FakeSerialPorts::recordOf(SpPort* port) {
    const auto found = m_records.find(port);
    return found == m_records.end() ? nullptr : found->second.get();
}

FakeSerialPorts::Config* FakeSerialPorts::configOf(const SpConfig* config) {
    const auto found = m_configs.find(config);
    return found == m_configs.end() ? nullptr : found->second.get();
}

int FakeSerialPorts::listPorts(QList<QByteArray>* names) {
    if (listRc != sp::Ok) {
        m_errno = listErrno;
        return listRc;
    }
    for (const FakePort& port : ports)
        names->append(port.name);
    return sp::Ok;
}

int FakeSerialPorts::portByName(const QByteArray& name, SpPort** port) {
    *port = nullptr;
    for (const FakePort& entry : ports) {
        if (entry.name != name)
            continue;
        if (entry.lookupRc != sp::Ok) {
            m_errno = entry.lookupErrno;
            return entry.lookupRc;
        }
        auto record = std::make_unique<Record>();
        record->entry = entry;
        *port = reinterpret_cast<SpPort*>(record.get());
        m_records.emplace(*port, std::move(record));
        return sp::Ok;
    }
    m_errno = 0;
    return sp::ErrArg;
}

void FakeSerialPorts::freePort(SpPort* port) { m_records.erase(port); }

namespace {
const char* text(const std::optional<QByteArray>& value) {
    return value ? value->constData() : nullptr;
}
} // namespace

const char* FakeSerialPorts::usbProduct(SpPort* port) {
    Record* r = recordOf(port);
    return r ? text(r->entry.product) : nullptr;
}
const char* FakeSerialPorts::usbManufacturer(SpPort* port) {
    Record* r = recordOf(port);
    return r ? text(r->entry.manufacturer) : nullptr;
}
const char* FakeSerialPorts::usbSerial(SpPort* port) {
    Record* r = recordOf(port);
    return r ? text(r->entry.serial) : nullptr;
}

int FakeSerialPorts::open(SpPort* port, int mode) {
    const int rc = record(QStringLiteral("open %1").arg(mode));
    if (rc == sp::Ok) {
        if (Record* r = recordOf(port)) {
            r->open = true;
            ++openPorts;
        }
    }
    return rc;
}

int FakeSerialPorts::close(SpPort* port) {
    const int rc = record(QStringLiteral("close"));
    if (Record* r = recordOf(port); r && r->open) {
        r->open = false;
        --openPorts;
    }
    return rc;
}

int FakeSerialPorts::newConfig(SpConfig** config) {
    const int rc = record(QStringLiteral("new_config"));
    if (rc != sp::Ok) {
        *config = nullptr;
        return rc;
    }
    auto c = std::make_unique<Config>();
    *config = reinterpret_cast<SpConfig*>(c.get());
    m_configs.emplace(*config, std::move(c));
    return rc;
}

void FakeSerialPorts::freeConfig(SpConfig* config) {
    calls.append(QStringLiteral("free_config"));
    m_configs.erase(config);
}

int FakeSerialPorts::getConfig(SpPort*, SpConfig* config) {
    const int rc = record(QStringLiteral("get_config"));
    if (Config* c = configOf(config); c && rc == sp::Ok)
        *c = Config{9600, 1, 1, 8, 1};
    return rc;
}

int FakeSerialPorts::setConfigBaudrate(SpConfig* config, int baudrate) {
    if (Config* c = configOf(config))
        c->baud = baudrate;
    return record(QStringLiteral("set_baudrate %1").arg(baudrate));
}
int FakeSerialPorts::setConfigRts(SpConfig* config, int rts) {
    if (Config* c = configOf(config))
        c->rts = rts;
    return record(QStringLiteral("set_rts %1").arg(rts));
}
int FakeSerialPorts::setConfigDtr(SpConfig* config, int dtr) {
    if (Config* c = configOf(config))
        c->dtr = dtr;
    return record(QStringLiteral("set_dtr %1").arg(dtr));
}
int FakeSerialPorts::setConfigBits(SpConfig* config, int bits) {
    if (Config* c = configOf(config))
        c->bits = bits;
    return record(QStringLiteral("set_bits %1").arg(bits));
}
int FakeSerialPorts::setConfigStopbits(SpConfig* config, int stopbits) {
    if (Config* c = configOf(config))
        c->stop = stopbits;
    return record(QStringLiteral("set_stopbits %1").arg(stopbits));
}

int FakeSerialPorts::setConfig(SpPort*, const SpConfig* config) {
    const Config* c = configOf(config);
    if (!c)
        return record(QStringLiteral("set_config <no config>"), sp::ErrArg);
    return record(QStringLiteral("set_config baud=%1 rts=%2 dtr=%3 bits=%4 stop=%5")
                      .arg(c->baud)
                      .arg(c->rts)
                      .arg(c->dtr)
                      .arg(c->bits)
                      .arg(c->stop));
}

QString FakeSerialPorts::lastErrorMessage() {
    return QStringLiteral("fake error %1").arg(m_errno);
}

QList<UsbDeviceRecord> FakeUsbBus::listDevices() {
    if (unavailable)
        return {};
    const int index = lists++;
    if (listings.isEmpty())
        return {};
    return listings.at(qMin(index, int(listings.size()) - 1));
}

UsbDeviceRecord usbDevice(uint16_t vendor, uint16_t product) {
    return UsbDeviceRecord{QStringLiteral("7"), vendor, product, 1};
}

UsbDeviceRecord orvelBootloader() { return usbDevice(0x0483, 0xDF11); }

QCoro::Task<> FakeClock::sleep(std::chrono::milliseconds duration) {
    sleeps.append(duration);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

std::optional<QByteArray> FakeAssets::load(const QString& name) {
    const auto found = files.constFind(name);
    if (found == files.constEnd())
        return std::nullopt;
    return *found;
}

QCoro::Task<bool> FakeUrlOpener::open(const QUrl& url) {
    opened.append(url);
    co_return answer;
}

QCoro::Task<DownloadResult> FakeDownloader::download(DownloadTask task) {
    ++downloads;
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (status == DownloadStatus::complete) {
        QSaveFile file(downloadFilePath(task));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(body);
            file.commit();
        }
    }
    const QString reason = status == DownloadStatus::complete ? QString() : failureReason;
    co_return DownloadResult{status, task, reason, {}};
}

FakeServices::FakeServices(const QString& tempDirPath) {
    if (!tempDirPath.isEmpty())
        tempDir = std::make_unique<FixedTempDir>(tempDirPath);
    services = Services{.console = &console, .serial = &serial, .usb = &usb, .clock = &clock,
                        .downloader = &downloader, .assets = &assets, .tempDir = tempDir.get(),
                        .urlOpener = &urlOpener};
    m_previousConsole = installConsole(&console);
}

FakeServices::~FakeServices() { installConsole(m_previousConsole); }

} // namespace orvel::test
