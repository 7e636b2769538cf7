// The device watch behind --list --watch: arrivals and departures between scans, one rescan
// for a burst of device events, and a rescan of its own where no events come.
#include "core/device_watch.h"
#include "fakes.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvel;

namespace {
// Every arrival and departure, as "+key" and "-key", in the order they came.
struct Recorder {
    QStringList events;
    explicit Recorder(DeviceWatch& watch) {
        QObject::connect(&watch, &DeviceWatch::arrived, &watch, [this](const FoundDevice& d) {
            events.append(QLatin1Char('+') + d.key());
        });
        QObject::connect(&watch, &DeviceWatch::departed, &watch, [this](const FoundDevice& d) {
            events.append(QLatin1Char('-') + d.key());
        });
    }
    QStringList take() { return std::exchange(events, {}); }
};

constexpr int kLimitMs = 5000; // bounds a wait that ends far sooner; not a measure
} // namespace

class TestDeviceWatch : public QObject {
    Q_OBJECT

private slots:
    void aBurstOfEventsGivesOneRescan() {
        test::FakeServices fakes;
        fakes.serial.ports = {test::orvelSerialPort("/dev/ttyACM0", "A", "1-1"),
                              test::serialPort("/dev/ttyS0")};
        fakes.usb.listings = {{test::usbDevice(0x046d, 0xc52b, "1-3")}};
        DeviceWatch watch(fakes.services);
        Recorder recorder(watch);
        QSignalSpy scanned(&watch, &DeviceWatch::scanned);

        watch.start();
        QCOMPARE(fakes.deviceEvents.starts, 1);
        QCOMPARE(recorder.take(), QStringList{"+/dev/ttyACM0"});
        QCOMPARE(watch.scans(), 1);

        // The Orvel is touched: its port goes, its bootloader comes, and udev says so many times.
        fakes.serial.ports = {test::serialPort("/dev/ttyS0")};
        fakes.usb.listings = {
            {test::usbDevice(0x046d, 0xc52b, "1-3"), test::orvelBootloader("1-1")}};
        fakes.usb.lists = 0;
        fakes.deviceEvents.burst(6);
        QVERIFY(scanned.wait(kLimitMs));
        QCOMPARE(watch.scans(), 2);
        QCOMPARE(fakes.usb.lists, 1);
        QCOMPARE(recorder.take(), (QStringList{"-/dev/ttyACM0", "+bootloader@1-1"}));

        // Events that change nothing print nothing.
        fakes.deviceEvents.burst(2);
        QVERIFY(scanned.wait(kLimitMs));
        QCOMPARE(watch.scans(), 3);
        QCOMPARE(recorder.take(), QStringList{});
    }

    void withoutEventsItRescansOnItsOwn() {
        test::FakeServices fakes;
        fakes.deviceEvents.unavailable = true;
        DeviceWatch watch(fakes.services);
        Recorder recorder(watch);
        QSignalSpy scanned(&watch, &DeviceWatch::scanned);
        watch.start();
        QCOMPARE(recorder.take(), QStringList{});

        fakes.serial.ports = {test::orvelSerialPort("/dev/ttyACM1", "B", "2-1")};
        QVERIFY(scanned.wait(kLimitMs));
        QCOMPARE(recorder.take(), QStringList{"+/dev/ttyACM1"});
        fakes.serial.ports = {};
        QVERIFY(scanned.wait(kLimitMs));
        QCOMPARE(recorder.take(), QStringList{"-/dev/ttyACM1"});
    }

    // Another board on the same port between two looks: the first went, the second came.
    void aBoardSwappedOnItsPortIsNews() {
        test::FakeServices fakes;
        fakes.serial.ports = {test::orvelSerialPort("/dev/ttyACM0", "A", "1-1")};
        DeviceWatch watch(fakes.services);
        Recorder recorder(watch);
        QSignalSpy scanned(&watch, &DeviceWatch::scanned);
        watch.start();
        QCOMPARE(recorder.take(), QStringList{"+/dev/ttyACM0"});
        fakes.serial.ports = {test::orvelSerialPort("/dev/ttyACM0", "B", "1-1")};
        fakes.deviceEvents.burst(1);
        QVERIFY(scanned.wait(kLimitMs));
        QCOMPARE(recorder.take(), (QStringList{"-/dev/ttyACM0", "+/dev/ttyACM0"}));
    }

    void aFailedScanChangesNothing() {
        test::FakeServices fakes;
        fakes.serial.ports = {test::orvelSerialPort("/dev/ttyACM0", "A", "1-1")};
        DeviceWatch watch(fakes.services);
        Recorder recorder(watch);
        watch.start();
        QCOMPARE(recorder.take(), QStringList{"+/dev/ttyACM0"});
        fakes.serial.failures[QStringLiteral("list")] = 5; // EIO
        fakes.deviceEvents.burst(1);
        QTRY_COMPARE_WITH_TIMEOUT(fakes.serial.lists, 2, kLimitMs);
        // The failed look forgot nothing: the next one finds the same port, no news.
        fakes.serial.failures.clear();
        QSignalSpy scanned(&watch, &DeviceWatch::scanned);
        fakes.deviceEvents.burst(1);
        QVERIFY(scanned.wait(kLimitMs));
        QCOMPARE(watch.scans(), 2);
        QCOMPARE(recorder.take(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestDeviceWatch)
#include "tst_device_watch.moc"
