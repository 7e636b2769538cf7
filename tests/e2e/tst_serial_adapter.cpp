// The real serial adapter over libserialport, with the virtual Orvel preloaded in its place:
// what a listing reads, the touch as the device sees it, and a device lost under an open line.
#include "core/bootloader_entry.h"
#include "platform/failures.h"
#include "platform/serial_ports.h"
#include "platform/usb_bus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

using namespace orvel;

namespace {
struct Expected {
    QByteArray name;
    std::optional<QString> product, manufacturer, serialNumber;
};

QString describe(const QList<SerialPortInfo>& ports) {
    QStringList out;
    const auto text = [](const std::optional<QString>& s) {
        return s ? QLatin1Char('"') + *s + QLatin1Char('"') : QStringLiteral("none");
    };
    for (const SerialPortInfo& p : ports)
        out.append(QStringLiteral("%1 %2 %3 %4")
                       .arg(QString::fromUtf8(p.name), text(p.product), text(p.manufacturer),
                            text(p.serialNumber)));
    return out.join(QLatin1Char('\n'));
}
} // namespace

class TestSerialAdapter : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    LibSerialPorts m_ports;

    void write(const QString& name, const QByteArray& value) {
        QFile file(QDir(m_dir.path()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(value);
    }
    QString read(const QString& name) const {
        QFile file(QDir(m_dir.path()).filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QStringList serialLog() const {
        return read(QStringLiteral("serial.log")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void init() {
        // A fresh device in normal mode for every test.
        QDir dir(m_dir.path());
        for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden))
            dir.remove(entry);
        for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(dir.filePath(entry)).removeRecursively();
        qputenv("VIRTUAL_ORVEL_DIR", QFile::encodeName(m_dir.path()));
        write(QStringLiteral("bootloader-delay-ms"), "60000");
    }

    // libserialport opens the tty without close-on-exec; the adapter marks it, so that no
    // program the utility starts (dfu-util, a browser) holds the Orvel's port.
    void anOpenPortIsCloseOnExec() {
        const auto devNull = [] {
            QList<int> found;
            const QDir fds(QStringLiteral("/proc/self/fd"));
            for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
                if (QFile::symLinkTarget(fds.filePath(fd)) == QLatin1String("/dev/null"))
                    found.append(fd.toInt());
            }
            return found;
        };
        const QList<int> before = devNull();
        const std::unique_ptr<SerialLine> line = m_ports.open("/dev/ttyACM0");
        QVERIFY(line);
        QList<int> opened = devNull();
        for (const int fd : before)
            opened.removeAll(fd);
        QCOMPARE(opened.size(), 1);
        QVERIFY((::fcntl(opened[0], F_GETFD) & FD_CLOEXEC) != 0);
        line->close();
    }

    void listsEveryPortWithItsUsbStrings() {
        write(QStringLiteral("extra-ports"), "/dev/ttyS0\n"
                                             "/dev/ttyUSB0|FT232R||A1\n"
                                             "/dev/ttyUSB1|Caf\xE9|Acme|B2\n");
        const QList<SerialPortInfo> ports = m_ports.listPorts();
        const QList<Expected> expected{
            {"/dev/ttyS0", std::nullopt, std::nullopt, std::nullopt},
            {"/dev/ttyUSB0", QStringLiteral("FT232R"), std::nullopt, QStringLiteral("A1")},
            // Not UTF-8: read as Latin-1.
            {"/dev/ttyUSB1", QStringLiteral("Caf\u00E9"), QStringLiteral("Acme"),
             QStringLiteral("B2")},
            {"/dev/ttyACM0", QStringLiteral("Orvel"), QStringLiteral("Brindle Ltd"),
             QStringLiteral("VO-000001")},
        };
        QCOMPARE(ports.size(), expected.size());
        for (qsizetype i = 0; i < ports.size(); ++i) {
            const bool same = ports[i].name == expected[i].name &&
                              ports[i].product == expected[i].product &&
                              ports[i].manufacturer == expected[i].manufacturer &&
                              ports[i].serialNumber == expected[i].serialNumber;
            QVERIFY2(same, qPrintable(describe(ports)));
        }
    }

    // Each Orvel's port path, read from sysfs as the device presents it, and its bootloader at
    // the same path from libusb once touched: what pins a run to its device.
    void portsAndBootloadersCarryTheirUsbPortPath() {
        write(QStringLiteral("extra-ports"), "/dev/ttyS0\n/dev/ttyUSB0|FT232R|FTDI|A1\n");
        write(QStringLiteral("devices"), "second\nforeign\n");
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("second")));
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("foreign")));
        write(QStringLiteral("second/usb-path"), "3-2.4\n");
        write(QStringLiteral("foreign/kind"), "foreign\n");
        QList<std::pair<QByteArray, std::optional<QString>>> paths;
        for (const SerialPortInfo& port : m_ports.listPorts()) {
            QVERIFY(!port.usbPath); // a listing leaves it to usbPath(name)
            paths.append({port.name, m_ports.usbPath(port.name)});
        }
        const QList<std::pair<QByteArray, std::optional<QString>>> expected{
            {"/dev/ttyS0", std::nullopt},
            {"/dev/ttyUSB0", std::nullopt}, // not in the device's sysfs: the system says nothing
            {"/dev/ttyACM0", QStringLiteral("1-1")},
            {"/dev/ttyACM1", QStringLiteral("3-2.4")},
        };
        QCOMPARE(paths, expected);

        write(QStringLiteral("second/mode"), "bootloader\n");
        QStringList bootloaders;
        for (const UsbDeviceRecord& record : LibUsbBus().listDevices()) {
            if (record.vendorId == 0x0483 && record.productId == 0xdf11)
                bootloaders.append(record.path);
        }
        // The second Orvel's bootloader where its port was; the foreign board's on its own port.
        QCOMPARE(bootloaders, (QStringList{"3-2.4", "2-2"}));
    }

    void theTouchReachesTheDeviceInItsOrder() {
        std::unique_ptr<SerialLine> line = enterBootloader(m_ports, "/dev/ttyACM0");
        QVERIFY(line);
        line.reset(); // closes it
        const QString rest = QStringLiteral("bits=8 parity=none stopbits=1 rts=on cts=ignore");
        QCOMPARE(serialLog(),
                 (QStringList{
                     "open /dev/ttyACM0 write",
                     "get_config baud=9600 " + rest + " dtr=on dsr=ignore xonxoff=disabled",
                     "set_config baud=1200 " + rest + " dtr=on dsr=ignore xonxoff=disabled",
                     "set_config baud=1200 " + rest + " dtr=off dsr=ignore xonxoff=disabled",
                     "touch (DTR off at 1200 baud): port gone, bootloader due in 60000 ms",
                     "close",
                 }));
        QCOMPARE(read(QStringLiteral("mode")).trimmed(), QStringLiteral("rebooting"));
        // The port is gone with the touch.
        QCOMPARE(m_ports.listPorts().size(), 0);
    }

    // The device re-enumerated after the open: the line is dead, and says so with the system's
    // code.
    void aDeviceLostUnderTheOpenLineFailsWithItsCode() {
        std::unique_ptr<SerialLine> line = m_ports.open("/dev/ttyACM0");
        QVERIFY(line);
        write(QStringLiteral("serial-session"), "1");
        try {
            line->configure(kBootloaderTouch);
            QFAIL("configuring a dead line should fail");
        } catch (const SerialPortError& e) {
            QCOMPARE(e.code(), EIO);
            QVERIFY2(QString::fromUtf8(e.what()).contains(QString::fromLocal8Bit(strerror(EIO))),
                     e.what());
        }
        line->close();
        QCOMPARE(serialLog(), (QStringList{"open /dev/ttyACM0 write", "close"}));
        QVERIFY(read(QStringLiteral("mode")).trimmed() != QStringLiteral("rebooting"));
    }
};

QTEST_GUILESS_MAIN(TestSerialAdapter)
#include "tst_serial_adapter.moc"
