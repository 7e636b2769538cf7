// The device scan: which ports count as an Orvel, when the USB probe runs, what the scan
// answers, and how listing failures end it.
#include "await.h"
#include "fakes.h"
#include "platform/failures.h"
#include "core/device_list.h"
#include "core/updater_core.h"
#include "core/selected_port.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvel;
using test::FakePort;
using test::orvelBootloader;
using test::usbDevice;

namespace {
FakePort orvelPort(const QByteArray& name, const QByteArray& serial = "SN1") {
    return {name, QByteArray("Orvel"), QByteArray("Brindle Ltd"), serial};
}

QStringList namesOf(const PortList& ports) {
    QStringList names;
    for (const PortHandlePtr& port : ports)
        names.append(QString::fromLatin1(port->name()));
    return names;
}

const QString kScanLine = QStringLiteral("Orvel has been detected to be in BOOTLOADER MODE!");
} // namespace

using PortSpecs = QList<FakePort>;
using UsbList = QList<UsbDeviceRecord>;
Q_DECLARE_METATYPE(PortSpecs)
Q_DECLARE_METATYPE(UsbList)

class TestDeviceScan : public QObject {
    Q_OBJECT

private slots:
    void scan_data() {
        QTest::addColumn<PortSpecs>("ports");
        QTest::addColumn<UsbList>("usb");
        QTest::addColumn<int>("usbInitRc");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("usbProbes");
        QTest::addColumn<QStringList>("console");

        const UsbDeviceRecord otherSt = usbDevice(0x0483, 0x5740);
        const UsbDeviceRecord unreadable = usbDevice(0, 0);

        QTest::newRow("nothing connected") << PortSpecs{} << UsbList{} << 0 << QStringList{}
                                           << "prepare" << 1 << QStringList{};
        QTest::newRow("serial port and bootloader: no probe")
            << PortSpecs{orvelPort("/dev/ttyACM0")} << UsbList{orvelBootloader()} << 0
            << QStringList{"/dev/ttyACM0"} << "prepare" << 0 << QStringList{};
        QTest::newRow("two Orvels in system order among other ports")
            << PortSpecs{{"/dev/ttyS0", {}, {}, {}}, orvelPort("/dev/ttyACM1"),
                         {"/dev/ttyUSB0", QByteArray("FT232R"), QByteArray("FTDI"), QByteArray("A1")},
                         orvelPort("/dev/ttyACM0")}
            << UsbList{} << 0 << QStringList{"/dev/ttyACM1", "/dev/ttyACM0"} << "prepare" << 0
            << QStringList{};
        QTest::newRow("manufacturer differs in case")
            << PortSpecs{{"/dev/ttyACM0", QByteArray("Orvel"), QByteArray("Brindle ltd"), {}}}
            << UsbList{} << 0 << QStringList{} << "prepare" << 1 << QStringList{};
        QTest::newRow("manufacturer missing")
            << PortSpecs{{"/dev/ttyACM0", QByteArray("Orvel"), {}, {}}} << UsbList{} << 0
            << QStringList{} << "prepare" << 1 << QStringList{};
        QTest::newRow("product differs in case")
            << PortSpecs{{"/dev/ttyACM0", QByteArray("orvel"), QByteArray("Brindle Ltd"), {}}}
            << UsbList{} << 0 << QStringList{} << "prepare" << 1 << QStringList{};
        QTest::newRow("product with trailing space")
            << PortSpecs{{"/dev/ttyACM0", QByteArray("Orvel "), QByteArray("Brindle Ltd"), {}}}
            << UsbList{} << 0 << QStringList{} << "prepare" << 1 << QStringList{};
        QTest::newRow("port without USB strings")
            << PortSpecs{{"/dev/ttyS0", {}, {}, {}}} << UsbList{} << 0 << QStringList{}
            << "prepare" << 1 << QStringList{};
        QTest::newRow("lookup failing without error code is skipped")
            << PortSpecs{{"/dev/ttyACM0", QByteArray("Orvel"), QByteArray("Brindle Ltd"), {}, sp::ErrArg, 0},
                         orvelPort("/dev/ttyACM1")}
            << UsbList{} << 0 << QStringList{"/dev/ttyACM1"} << "prepare" << 0 << QStringList{};
        QTest::newRow("bootloader only")
            << PortSpecs{{"/dev/ttyS0", {}, {}, {}}} << UsbList{usbDevice(0x1d6b, 2), orvelBootloader()}
            << 0 << QStringList{} << "bootloader" << 1 << QStringList{kScanLine};
        QTest::newRow("same vendor, other product")
            << PortSpecs{} << UsbList{otherSt} << 0 << QStringList{} << "prepare" << 1 << QStringList{};
        QTest::newRow("unreadable descriptor never matches")
            << PortSpecs{} << UsbList{unreadable} << 0 << QStringList{} << "prepare" << 1 << QStringList{};
        QTest::newRow("USB context cannot start")
            << PortSpecs{} << UsbList{orvelBootloader()} << -99 << QStringList{} << "prepare" << 0
            << QStringList{};
    }

    void scan() {
        QFETCH(PortSpecs, ports);
        QFETCH(UsbList, usb);
        QFETCH(int, usbInitRc);
        QFETCH(QStringList, listed);
        QFETCH(QString, result);
        QFETCH(int, usbProbes);
        QFETCH(QStringList, console);

        test::FakeServices fakes;
        fakes.serial.ports = ports;
        fakes.usb.listings = {usb};
        fakes.usb.unavailable = usbInitRc != 0;
        UpdaterCore scope{fakes.services};
        auto* devices = &scope.deviceList();
        QSignalSpy changed(devices, &StateHolderBase::changed);

        QCOMPARE(scanResultText(test::run(devices->findOrvelDevices())), result);
        QCOMPARE(namesOf(*devices->value()), listed);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(fakes.usb.lists, usbProbes);
        QCOMPARE(fakes.console.lines, console);
    }

    void everyScanNotifiesAndUnplugEmptiesTheList() {
        test::FakeServices fakes;
        fakes.serial.ports = {orvelPort("/dev/ttyACM0")};
        UpdaterCore scope{fakes.services};
        auto* devices = &scope.deviceList();
        QSignalSpy changed(devices, &StateHolderBase::changed);

        test::run(devices->findOrvelDevices());
        test::run(devices->findOrvelDevices());
        QCOMPARE(changed.count(), 2);
        QCOMPARE(namesOf(*devices->value()), QStringList{"/dev/ttyACM0"});

        fakes.serial.ports.clear();
        test::run(devices->findOrvelDevices());
        QCOMPARE(changed.count(), 3);
        QVERIFY(devices->value()->isEmpty());
    }

    void bootloaderLinePrintedOncePerScan() {
        test::FakeServices fakes;
        fakes.usb.listings = {{orvelBootloader(), orvelBootloader()}};
        UpdaterCore scope{fakes.services};
        QCOMPARE(test::run(scope.deviceList().findOrvelDevices()), ScanResult::Bootloader);
        QCOMPARE(test::run(scope.deviceList().findOrvelDevices()), ScanResult::Bootloader);
        QCOMPARE(fakes.console.lines, (QStringList{kScanLine, kScanLine}));
    }

    void overlappingScansEachListOnce() {
        test::FakeServices fakes;
        UpdaterCore scope{fakes.services};
        auto first = scope.deviceList().findOrvelDevices();
        auto second = scope.deviceList().findOrvelDevices();
        test::run(std::move(first));
        test::run(std::move(second));
        QCOMPARE(fakes.usb.lists, 2);
    }

    void listingFailures_data() {
        QTest::addColumn<int>("listRc");
        QTest::addColumn<int>("listErrno");
        QTest::addColumn<int>("lookupRc");
        QTest::addColumn<int>("lookupErrno");
        QTest::addColumn<bool>("throws");

        QTest::newRow("listing fails with a system error") << int(sp::ErrFail) << 13 << 0 << 0 << true;
        QTest::newRow("listing fails without error code") << int(sp::ErrFail) << 0 << 0 << 0 << false;
        QTest::newRow("listing out of memory") << int(sp::ErrMem) << 12 << 0 << 0 << false;
        QTest::newRow("lookup fails with a system error") << 0 << 0 << int(sp::ErrFail) << 5 << true;
    }

    void listingFailures() {
        QFETCH(int, listRc);
        QFETCH(int, listErrno);
        QFETCH(int, lookupRc);
        QFETCH(int, lookupErrno);
        QFETCH(bool, throws);

        test::FakeServices fakes;
        fakes.serial.ports = {orvelPort("/dev/ttyACM0")};
        UpdaterCore scope{fakes.services};
        auto* devices = &scope.deviceList();
        test::run(devices->findOrvelDevices());
        const auto before = devices->value();

        fakes.serial.listRc = listRc;
        fakes.serial.listErrno = listErrno;
        fakes.serial.ports[0].lookupRc = lookupRc;
        fakes.serial.ports[0].lookupErrno = lookupErrno;
        if (throws) {
            QVERIFY_THROWS_EXCEPTION(SerialPortError, test::run(devices->findOrvelDevices()));
            // The scan ended before replacing the list.
            QCOMPARE(devices->value(), before);
        } else {
            QCOMPARE(test::run(devices->findOrvelDevices()), ScanResult::Prepare);
            QVERIFY(devices->value()->isEmpty());
        }
    }

    void scanErrorNamesTheSystemError() {
        test::FakeServices fakes;
        fakes.serial.listRc = sp::ErrFail;
        fakes.serial.listErrno = 13;
        UpdaterCore scope{fakes.services};
        try {
            test::run(scope.deviceList().findOrvelDevices());
            QFAIL("the scan should have failed");
        } catch (const SerialPortError& e) {
            QCOMPARE(e.code(), 13);
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("fake error 13")));
        }
    }

    void droppedHandlesAreReleased() {
        test::FakeServices fakes;
        fakes.serial.ports = {{"/dev/ttyS0", {}, {}, {}}, orvelPort("/dev/ttyACM0")};
        {
            UpdaterCore scope{fakes.services};
            test::run(scope.deviceList().findOrvelDevices());
            // The non-Orvel port's handle is gone; the listed one is held.
            QCOMPARE(fakes.serial.livePortRecords(), 1);
            test::run(scope.deviceList().findOrvelDevices());
            QCOMPARE(fakes.serial.livePortRecords(), 1);
        }
        QCOMPARE(fakes.serial.livePortRecords(), 0);
    }

    void usbStringsDecodeUtf8ElseLatin1() {
        QCOMPARE(decodeLibraryString("Orvel \xE2\x9C\x93"), QStringLiteral("Orvel \u2713"));
        QCOMPARE(decodeLibraryString("Br\xEEndle"), QStringLiteral("Br\u00EEndle"));
        QCOMPARE(decodeLibraryString(nullptr), QString());
    }

    void nonUtf8ProductNeverMatches() {
        test::FakeServices fakes;
        // "Orvel" followed by a Latin-1 byte: decoded, but not equal to the product string.
        fakes.serial.ports = {{"/dev/ttyACM0", QByteArray("Orvel\xE9"), QByteArray("Brindle Ltd"), {}}};
        UpdaterCore scope{fakes.services};
        test::run(scope.deviceList().findOrvelDevices());
        QVERIFY(scope.deviceList().value()->isEmpty());
    }

    // Never another board: the start value is what a "Try again" without a tap would touch.
    void selectedPortStartsWithTheFirstListedOrvel_data() {
        QTest::addColumn<PortSpecs>("ports");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first listed not an Orvel")
            << PortSpecs{{"/dev/ttyS0", {}, {}, {}}, orvelPort("/dev/ttyACM0"), orvelPort("/dev/ttyACM1")}
            << "/dev/ttyACM0";
        QTest::newRow("another board with the Orvel's product string only")
            << PortSpecs{{"/dev/ttyACM0", QByteArray("Orvel"), QByteArray("Someone else"), {}}} << QString();
        QTest::newRow("no Orvel among the ports")
            << PortSpecs{{"/dev/ttyS0", {}, {}, {}}, {"/dev/ttyUSB0", QByteArray("CP2102"), QByteArray("Silicon Labs"), {}}}
            << QString();
        QTest::newRow("no ports") << PortSpecs{} << QString();
    }

    void selectedPortStartsWithTheFirstListedOrvel() {
        QFETCH(PortSpecs, ports);
        QFETCH(QString, expected);
        test::FakeServices fakes;
        fakes.serial.ports = ports;
        UpdaterCore scope{fakes.services};
        const PortHandlePtr selected = scope.selectedPort().value();
        QCOMPARE(selected ? QString::fromLatin1(selected->name()) : QString(), expected);
    }

    void selectedPortSurvivesAListingError() {
        test::FakeServices fakes;
        fakes.serial.listRc = sp::ErrFail;
        fakes.serial.listErrno = 2;
        UpdaterCore scope{fakes.services};
        QCOMPARE(scope.selectedPort().value(), nullptr);
        QCOMPARE(fakes.console.lines.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDeviceScan)
#include "tst_device_scan.moc"
