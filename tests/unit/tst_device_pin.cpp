// Which bootloader a run writes, and where a serial port sits on USB: the two halves of pinning
// a run to its device by USB port path.
#include "core/device_pin.h"
#include "fakes.h"
#include "platform/serial_ports.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvel;

// addColumn and QFETCH pass values through Qt's meta type system, so the types in these tables are
// declared to it.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(QList<orvel::UsbDeviceRecord>)

namespace {
// Typed as the optional the columns hold: a data row checks each value's type against its column,
// and a bare std::nullopt has another type.
const std::optional<QString> kNoPath = std::nullopt;

// Keeps the order of the paths, which the listed column of the ambiguous rows relies on. An empty
// string stands for a bootloader whose path is unknown.
QList<UsbDeviceRecord> bootloadersAt(const QStringList& paths) {
    QList<UsbDeviceRecord> records;
    for (const QString& path : paths)
        records.append(test::orvelBootloader(path));
    return records;
}
} // namespace

class TestDevicePin : public QObject {
    Q_OBJECT

private slots:
    // The kind column is an int, cast here and again in the test, so the enum itself needs no meta
    // type. path is filled only for a found bootloader with a known path, listed only when several
    // are in question.
    void choosesTheBootloaderAtTheDevicesPath_data() {
        QTest::addColumn<std::optional<QString>>("devicePath");
        QTest::addColumn<QList<UsbDeviceRecord>>("records");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("listed");

        const auto found = int(BootloaderChoice::found), none = int(BootloaderChoice::none),
                   several = int(BootloaderChoice::several);
        const UsbDeviceRecord keyboard = test::usbDevice(0x046d, 0xc52b, QStringLiteral("1-3"));
        // Sits on port 1-1, the very path its row asks for, so only its ids can keep it from being
        // chosen.
        const UsbDeviceRecord orvelRunning = test::usbDevice(0x16d0, 0x0cc4, QStringLiteral("1-1"));

        QTest::newRow("the one at the device's path, among others")
            << std::optional<QString>(QStringLiteral("2-4.3"))
            << bootloadersAt({"1-1", "2-4.3", "2-4"}) << found << QStringLiteral("2-4.3")
            << QStringList{};
        QTest::newRow("a lone bootloader elsewhere is not the device's")
            << std::optional<QString>(QStringLiteral("1-1")) << bootloadersAt({"1-2"}) << none
            << QString() << QStringList{};
        // 1-1.2 begins with 1-1 and 11-1 ends with it, so only a comparison of the whole path
        // gives none here.
        QTest::newRow("a path's prefix is another port")
            << std::optional<QString>(QStringLiteral("1-1")) << bootloadersAt({"1-1.2", "11-1"})
            << none << QString() << QStringList{};
        QTest::newRow("the device still running on its port is no bootloader")
            << std::optional<QString>(QStringLiteral("1-1"))
            << QList<UsbDeviceRecord>{orvelRunning, keyboard} << none << QString() << QStringList{};
        QTest::newRow("no path: the only bootloader, other devices aside")
            << kNoPath << (QList<UsbDeviceRecord>{keyboard} + bootloadersAt({"3-1"})) << found
            << QStringLiteral("3-1") << QStringList{};
        // The optional has a value but the string in it is empty; this must fall back to the lone
        // bootloader like kNoPath, not search for an empty path.
        QTest::newRow("an empty path names nothing either")
            << std::optional<QString>(QString()) << bootloadersAt({"3-1"}) << found
            << QStringLiteral("3-1") << QStringList{};
        QTest::newRow("no path and several: refused, each listed")
            << kNoPath << bootloadersAt({"1-1", "2-3"}) << several << QString()
            << QStringList{"1-1", "2-3"};
        QTest::newRow("no path and several, one without a path")
            << kNoPath << bootloadersAt({"", "2-3"}) << several << QString()
            << QStringList{"(path unknown)", "2-3"};
        // Found with an empty path: a single bootloader is chosen without a device path even if
        // nothing tells where it sits.
        QTest::newRow("no path, a lone bootloader whose path is unknown")
            << kNoPath << bootloadersAt({""}) << found << QString() << QStringList{};
        QTest::newRow("a device path never matches a bootloader without one")
            << std::optional<QString>(QStringLiteral("1-1")) << bootloadersAt({""}) << none
            << QString() << QStringList{};
        QTest::newRow("nothing on the bus")
            << kNoPath << QList<UsbDeviceRecord>{} << none << QString() << QStringList{};
    }

    void choosesTheBootloaderAtTheDevicesPath() {
        QFETCH(std::optional<QString>, devicePath);
        QFETCH(QList<UsbDeviceRecord>, records);
        QFETCH(int, kind);
        QFETCH(QString, path);
        QFETCH(QStringList, listed);
        const BootloaderChoice choice = chooseBootloader(devicePath, records);
        QCOMPARE(int(choice.kind), kind);
        QCOMPARE(choice.path, path);
        QCOMPARE(choice.paths, listed);
    }

    void readsThePortPathFromSysfs_data() {
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<std::optional<QString>>("path");
        // The last folder, 1-1:1.0, is an interface: the device 1-1 before the colon,
        // configuration and interface number after it.
        QTest::newRow("CDC ACM: the interface itself")
            << QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0")
            << std::optional<QString>(QStringLiteral("1-1"));
        QTest::newRow("behind two hubs, second interface")
            << QStringLiteral(
                   "/sys/devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2.4/3-2.4.1/3-2.4.1:1.2")
            << std::optional<QString>(QStringLiteral("3-2.4.1"));
        // Here the path goes one level deeper, to ttyUSB0, so the interface has to be looked for
        // above the last folder.
        QTest::newRow("USB serial adapter: its port below the interface")
            << QStringLiteral(
                   "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0/ttyUSB0")
            << std::optional<QString>(QStringLiteral("1-1.2"));
        // serial8250:0 has a colon too, as does 00:05 in the next row, so a colon alone does not
        // make an interface.
        QTest::newRow("a built-in UART")
            << QStringLiteral("/sys/devices/platform/serial8250/serial8250:0") << kNoPath;
        QTest::newRow("PNP port") << QStringLiteral("/sys/devices/pnp0/00:05") << kNoPath;
        // The interface names 1-1 but lies below 1-2; the two have to agree before a path is
        // given.
        QTest::newRow("an interface whose parent is not its device")
            << QStringLiteral("/sys/devices/usb1/1-2/1-1:1.0") << kNoPath;
        QTest::newRow("nothing") << QString() << kNoPath;
    }

    void readsThePortPathFromSysfs() {
        QFETCH(QString, resolved);
        QFETCH(std::optional<QString>, path);
        QCOMPARE(usbPathOfSysfsDevice(resolved), path);
    }

    // --port as a workbench script writes it: udev's links, which survive re-plugging.
    void portLinksLeadToThePortTheyName_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("resolved");
        // The fixture's folder stands for /dev; its ports need not exist, as an unplugged one does
        // not.
        QTest::newRow("by-id, relative as udev writes it")
            << "serial/by-id/usb-Brindle_Ltd_Orvel_VO-1-if00"
            << "ttyACM0";
        QTest::newRow("by-path, absolute") << "serial/by-path/pci-0000:00:14.0-usb-0:1:1.0"
                                           << "ttyACM1";
        QTest::newRow("a link to a link") << "serial/by-id/chained"
                                          << "ttyACM0";
        QTest::newRow("the port itself") << "ttyACM2"
                                         << "ttyACM2";
        QTest::newRow("a name that is nothing") << "ttyACM9"
                                                << "ttyACM9";
        QTest::newRow("a loop stays as given") << "serial/by-id/loop-a"
                                               << "serial/by-id/loop-a";
    }

    void portLinksLeadToThePortTheyName() {
        QFETCH(QString, given);
        QFETCH(QString, resolved);
        QTemporaryDir dev;
        QDir dir(dev.path());
        QVERIFY(dir.mkpath(QStringLiteral("serial/by-id")) &&
                dir.mkpath(QStringLiteral("serial/by-path")));
        // The only port that exists as a file; ttyACM0 and ttyACM1 are left out, so the links to
        // them dangle and must still resolve.
        QFile port(dir.filePath(QStringLiteral("ttyACM2")));
        QVERIFY(port.open(QIODevice::WriteOnly));
        const auto link = [&](const QString& target, const QString& name) {
            QVERIFY(QFile::link(target, dir.filePath(name)));
        };
        // The target is stored as written and counts from the link's own folder: two steps up from
        // serial/by-id reach the fixture's root, giving ttyACM0 there.
        link(QStringLiteral("../../ttyACM0"),
             QStringLiteral("serial/by-id/usb-Brindle_Ltd_Orvel_VO-1-if00"));
        link(dir.filePath(QStringLiteral("ttyACM1")),
             QStringLiteral("serial/by-path/pci-0000:00:14.0-usb-0:1:1.0"));
        // Two hops: chained leads to its neighbour in by-id, which leads on to ../../ttyACM0.
        link(QStringLiteral("usb-Brindle_Ltd_Orvel_VO-1-if00"),
             QStringLiteral("serial/by-id/chained"));
        // Each link names the other, so following them never reaches a port; the resolver has to
        // stop and hand back the path it was given.
        link(QStringLiteral("loop-b"), QStringLiteral("serial/by-id/loop-a"));
        link(QStringLiteral("loop-a"), QStringLiteral("serial/by-id/loop-b"));
        QCOMPARE(resolvePortLink(dir.filePath(given)), dir.filePath(resolved));
    }
};

QTEST_GUILESS_MAIN(TestDevicePin)
#include "tst_device_pin.moc"
