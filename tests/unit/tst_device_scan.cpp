// The device scan: which ports count as an Orvel, when the USB probe runs, what the scan
// answers, and how listing failures end it.
#include "await.h"
#include "core/device_list.h"
#include "core/selected_port.h"
#include "core/updater_core.h"
#include "fakes.h"
#include "platform/failures.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvel;
using test::orvelBootloader;
using test::serialPort;
using test::usbDevice;

namespace {
SerialPortInfo orvelPort(const QByteArray& name) {
    return test::orvelSerialPort(name);
}

// Keeps the list's order, so comparisons with it also check the order of the ports.
QStringList namesOf(const PortList& ports) {
    QStringList names;
    for (const PortHandlePtr& port : ports)
        names.append(QString::fromLatin1(port->name()));
    return names;
}

const QString kScanLine = QStringLiteral("Orvel has been detected to be in BOOTLOADER MODE!");
} // namespace

using PortSpecs = QList<SerialPortInfo>;
using UsbList = QList<UsbDeviceRecord>;
Q_DECLARE_METATYPE(PortSpecs)
Q_DECLARE_METATYPE(UsbList)

class TestDeviceScan : public QObject {
    Q_OBJECT

private slots:
    // usbProbes counts how often the USB devices are listed, and usbInitRc matters only as zero or
    // not: the test turns other values into an unavailable USB context.
    void scan_data() {
        QTest::addColumn<PortSpecs>("ports");
        QTest::addColumn<UsbList>("usb");
        QTest::addColumn<int>("usbInitRc");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<ScanResult>("result");
        QTest::addColumn<int>("usbProbes");
        QTest::addColumn<QStringList>("console");

        const UsbDeviceRecord otherSt = usbDevice(0x0483, 0x5740);
        const UsbDeviceRecord unreadable = usbDevice(0, 0);

        QTest::newRow("nothing connected") << PortSpecs{} << UsbList{} << 0 << QStringList{}
                                           << ScanResult::Prepare << 1 << QStringList{};
        // The Orvel on the serial port settles the scan, so the bootloader on the bus is neither
        // looked for nor printed, and the result is Prepare.
        QTest::newRow("serial port and bootloader: no probe")
            << PortSpecs{orvelPort("/dev/ttyACM0")} << UsbList{orvelBootloader()} << 0
            << QStringList{"/dev/ttyACM0"} << ScanResult::Prepare << 0 << QStringList{};
        // ttyACM1 stays ahead of ttyACM0 because the order of the listing is kept, not sorted by
        // name; the other two ports drop out.
        QTest::newRow("two Orvels in system order among other ports")
            << PortSpecs{serialPort("/dev/ttyS0"), orvelPort("/dev/ttyACM1"),
                         serialPort("/dev/ttyUSB0", "FT232R", "FTDI", "A1"),
                         orvelPort("/dev/ttyACM0")}
            << UsbList{} << 0 << QStringList{"/dev/ttyACM1", "/dev/ttyACM0"} << ScanResult::Prepare
            << 0 << QStringList{};
        // Product and manufacturer have to match exactly, here ltd against Ltd. A near miss leaves
        // the list empty, and with no Orvel on a serial port the USB probe runs once, as in the
        // rows below.
        QTest::newRow("manufacturer differs in case")
            << PortSpecs{serialPort("/dev/ttyACM0", "Orvel", "Brindle ltd")} << UsbList{} << 0
            << QStringList{} << ScanResult::Prepare << 1 << QStringList{};
        QTest::newRow("manufacturer missing")
            << PortSpecs{serialPort("/dev/ttyACM0", "Orvel")} << UsbList{} << 0 << QStringList{}
            << ScanResult::Prepare << 1 << QStringList{};
        QTest::newRow("product differs in case")
            << PortSpecs{serialPort("/dev/ttyACM0", "orvel", "Brindle Ltd")} << UsbList{} << 0
            << QStringList{} << ScanResult::Prepare << 1 << QStringList{};
        // The strings are not trimmed before the comparison.
        QTest::newRow("product with trailing space")
            << PortSpecs{serialPort("/dev/ttyACM0", "Orvel ", "Brindle Ltd")} << UsbList{} << 0
            << QStringList{} << ScanResult::Prepare << 1 << QStringList{};
        QTest::newRow("port without USB strings")
            << PortSpecs{serialPort("/dev/ttyS0")} << UsbList{} << 0 << QStringList{}
            << ScanResult::Prepare << 1 << QStringList{};
        QTest::newRow("product with a letter beyond ASCII")
            << PortSpecs{serialPort("/dev/ttyACM0", QStringLiteral("Orvel\u00E9"), "Brindle Ltd")}
            << UsbList{} << 0 << QStringList{} << ScanResult::Prepare << 1 << QStringList{};
        // The match is second in the listing, so the search has to go past the first device.
        QTest::newRow("bootloader only")
            << PortSpecs{serialPort("/dev/ttyS0")}
            << UsbList{usbDevice(0x1d6b, 2), orvelBootloader()} << 0 << QStringList{}
            << ScanResult::Bootloader << 1 << QStringList{kScanLine};
        QTest::newRow("same vendor, other product")
            << PortSpecs{} << UsbList{otherSt} << 0 << QStringList{} << ScanResult::Prepare << 1
            << QStringList{};
        QTest::newRow("unreadable descriptor never matches")
            << PortSpecs{} << UsbList{unreadable} << 0 << QStringList{} << ScanResult::Prepare << 1
            << QStringList{};
        // A bootloader is in the listing but never read: zero probes, an ordinary Prepare and
        // nothing on the console.
        QTest::newRow("USB context cannot start")
            << PortSpecs{} << UsbList{orvelBootloader()} << -99 << QStringList{}
            << ScanResult::Prepare << 0 << QStringList{};
    }

    void scan() {
        QFETCH(PortSpecs, ports);
        QFETCH(UsbList, usb);
        QFETCH(int, usbInitRc);
        QFETCH(QStringList, listed);
        QFETCH(ScanResult, result);
        QFETCH(int, usbProbes);
        QFETCH(QStringList, console);

        // Declared before the core, so it is destroyed after the core that uses its services. The
        // fakes are filled first because the core already lists the ports while it is built, for
        // the selected port.
        test::FakeServices fakes;
        fakes.serial.ports = ports;
        fakes.usb.listings = {usb};
        fakes.usb.unavailable = usbInitRc != 0;
        UpdaterCore core{fakes.services};
        auto* devices = &core.deviceList();
        // Attached after the core is built, so it counts only changes from the scan.
        QSignalSpy changed(devices, &StateHolderBase::changed);

        QCOMPARE(test::run(devices->findOrvelDevices()), result);
        QCOMPARE(namesOf(*devices->value()), listed);
        // One notification per scan, even in the rows where the list was empty and stays empty.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(fakes.usb.lists, usbProbes);
        QCOMPARE(fakes.console.lines, console);
    }

    // The USB port path pins a run to its device; looking it up walks sysfs, so a machine with
    // many ports has it looked up for its Orvels only.
    void onlyTheOrvelsHaveTheirUsbPathLookedUp() {
        test::FakeServices fakes;
        SerialPortInfo adapter = serialPort("/dev/ttyUSB0", QStringLiteral("FT232R"),
                                            QStringLiteral("FTDI"), QStringLiteral("A1"));
        // Gives the adapter a path that could be found, so its absence from the lookups shows that
        // it was never asked for.
        adapter.usbPath = QStringLiteral("1-3");
        fakes.serial.ports = {
            serialPort("/dev/ttyS0"), adapter,
            test::orvelSerialPort("/dev/ttyACM0", QStringLiteral("SN1"), QStringLiteral("1-1")),
            test::orvelSerialPort("/dev/ttyACM1", QStringLiteral("SN2"), QStringLiteral("2-4.3"))};
        UpdaterCore core{fakes.services};
        fakes.serial.pathLookups.clear(); // the selected port's own first listing

        test::run(core.deviceList().findOrvelDevices());
        const PortList& found = *core.deviceList().value();
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[0]->usbPath(), std::optional<QString>(QStringLiteral("1-1")));
        QCOMPARE(found[1]->usbPath(), std::optional<QString>(QStringLiteral("2-4.3")));
        // Each Orvel is looked up once, in listing order. The extra parentheses keep the commas in
        // the braces from splitting the macro's arguments.
        QCOMPARE(fakes.serial.pathLookups, (QList<QByteArray>{"/dev/ttyACM0", "/dev/ttyACM1"}));
    }

    void everyScanNotifiesAndUnplugEmptiesTheList() {
        test::FakeServices fakes;
        fakes.serial.ports = {orvelPort("/dev/ttyACM0")};
        UpdaterCore core{fakes.services};
        auto* devices = &core.deviceList();
        QSignalSpy changed(devices, &StateHolderBase::changed);

        test::run(devices->findOrvelDevices());
        test::run(devices->findOrvelDevices());
        // The second scan found the same port and still notified: a scan does not compare the new
        // list with the old.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(namesOf(*devices->value()), QStringList{"/dev/ttyACM0"});

        fakes.serial.ports.clear();
        test::run(devices->findOrvelDevices());
        QCOMPARE(changed.count(), 3);
        QVERIFY(devices->value()->isEmpty());
    }

    void bootloaderLinePrintedOncePerScan() {
        test::FakeServices fakes;
        // One listing with two bootloaders, to show that the line is printed per scan and not per
        // device found.
        fakes.usb.listings = {{orvelBootloader(), orvelBootloader()}};
        UpdaterCore core{fakes.services};
        QCOMPARE(test::run(core.deviceList().findOrvelDevices()), ScanResult::Bootloader);
        QCOMPARE(test::run(core.deviceList().findOrvelDevices()), ScanResult::Bootloader);
        QCOMPARE(fakes.console.lines, (QStringList{kScanLine, kScanLine}));
    }

    void overlappingScansEachListOnce() {
        test::FakeServices fakes;
        UpdaterCore core{fakes.services};
        auto first = core.deviceList().findOrvelDevices();
        // QCoro tasks start when called, so this scan begins before the first has been waited for.
        // It must make its own listing rather than share the first one's, hence two in the end.
        auto second = core.deviceList().findOrvelDevices();
        test::run(std::move(first));
        test::run(std::move(second));
        QCOMPARE(fakes.usb.lists, 2);
    }

    // An error code, 13 here, ends the scan with an exception; a failure with code 0 is taken as
    // an empty listing.
    void listingFailures_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("throws");

        QTest::newRow("listing fails with a system error") << 13 << true;
        QTest::newRow("listing fails without error code") << 0 << false;
    }

    void listingFailures() {
        QFETCH(int, code);
        QFETCH(bool, throws);

        test::FakeServices fakes;
        fakes.serial.ports = {orvelPort("/dev/ttyACM0")};
        UpdaterCore core{fakes.services};
        auto* devices = &core.deviceList();
        test::run(devices->findOrvelDevices());
        // The filled list from a good scan, kept so that the failing one can be seen to leave it
        // in place or replace it.
        const auto before = devices->value();
        QCOMPARE(before->size(), 1);

        // Set only now, since it would have failed the first scan as well.
        fakes.serial.failures["list"] = code;
        if (throws) {
            QVERIFY_THROWS_EXCEPTION(SerialPortError, test::run(devices->findOrvelDevices()));
            // The scan ended before replacing the list.
            QCOMPARE(devices->value(), before);
        } else {
            QCOMPARE(test::run(devices->findOrvelDevices()), ScanResult::Prepare);
            // The port is still in the fake, but a listing that fails without a code yields none,
            // so the old entry goes.
            QVERIFY(devices->value()->isEmpty());
        }
    }

    void scanErrorNamesTheSystemError() {
        test::FakeServices fakes;
        // Set before the core is built, so the listing for the selected port fails too; the
        // constructor must get past that for the scan to be reached.
        fakes.serial.failures["list"] = 13;
        UpdaterCore core{fakes.services};
        // Caught by hand because the code and the text of the exception are checked as well as its
        // type.
        try {
            test::run(core.deviceList().findOrvelDevices());
            QFAIL("the scan should have failed");
        } catch (const SerialPortError& e) {
            QCOMPARE(e.code(), 13);
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("fake error 13")));
        }
    }

    void usbStringsDecodeUtf8ElseLatin1() {
        QCOMPARE(decodeLibraryString("Orvel \xE2\x9C\x93"), QStringLiteral("Orvel \u2713"));
        // 0xEE would open a three-byte UTF-8 sequence, but the n after it cannot continue one, so
        // the whole string is read as Latin-1, where 0xEE is U+00EE.
        QCOMPARE(decodeLibraryString("Br\xEEndle"), QStringLiteral("Br\u00EEndle"));
        QCOMPARE(decodeLibraryString(nullptr), QString());
    }

    // Never another board: the start value is what a "Try again" without a tap would touch.
    void selectedPortStartsWithTheFirstListedOrvel_data() {
        QTest::addColumn<PortSpecs>("ports");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first listed not an Orvel")
            << PortSpecs{serialPort("/dev/ttyS0"), orvelPort("/dev/ttyACM0"),
                         orvelPort("/dev/ttyACM1")}
            << "/dev/ttyACM0";
        QTest::newRow("another board with the Orvel's product string only")
            << PortSpecs{serialPort("/dev/ttyACM0", "Orvel", "Someone else")} << QString();
        QTest::newRow("no Orvel among the ports")
            << PortSpecs{serialPort("/dev/ttyS0"),
                         serialPort("/dev/ttyUSB0", "CP2102", "Silicon Labs")}
            << QString();
        QTest::newRow("no ports") << PortSpecs{} << QString();
    }

    void selectedPortStartsWithTheFirstListedOrvel() {
        QFETCH(PortSpecs, ports);
        QFETCH(QString, expected);
        test::FakeServices fakes;
        fakes.serial.ports = ports;
        UpdaterCore core{fakes.services};
        // With nothing selected the handle is null and maps to an empty string, which is what the
        // rows without an Orvel expect.
        const PortHandlePtr selected = core.selectedPort().value();
        QCOMPARE(selected ? QString::fromLatin1(selected->name()) : QString(), expected);
    }

    void selectedPortSurvivesAListingError() {
        test::FakeServices fakes;
        fakes.serial.failures["list"] = 2;
        UpdaterCore core{fakes.services};
        QCOMPARE(core.selectedPort().value(), nullptr);
        // The error is reported once and does not leave the constructor.
        QCOMPARE(fakes.console.lines.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDeviceScan)
#include "tst_device_scan.moc"
