// The state holder's notification rules and the core's lazy creation.
#include "core/device_list.h"
#include "core/release_notes.h"
#include "core/selected_port.h"
#include "core/state_holder.h"
#include "core/update_engine.h"
#include "core/updater_core.h"
#include "fakes.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvel;

// Exercises two layers: a bare StateHolder fed with shared pointers, and an UpdaterCore built on
// fake services. The holder cases replace the value and check at once who was told, with no event
// loop turn in between. The last case counts serial port listings to show when the core's holders
// come into being, and compares addresses to show that later calls return the same ones.
class TestStateHolder : public QObject {
    Q_OBJECT

private slots:
    void notifiesOnlyForADifferentObject() {
        auto first = std::make_shared<const int>(1);
        StateHolder<const int> holder(first);
        QSignalSpy spy(&holder, &StateHolderBase::changed);

        // What counts is the pointer, not the number it points to: this is the object the holder
        // was built with, so nothing is emitted.
        holder.setValue(first);
        QCOMPARE(spy.count(), 0);

        // An equal value in a new object is a replacement and notifies.
        holder.setValue(std::make_shared<const int>(1));
        QCOMPARE(spy.count(), 1);
        holder.setValue(holder.value());
        QCOMPARE(spy.count(), 1);
    }

    void notifiesSynchronouslyInSubscriptionOrder() {
        StateHolder<const int> holder(std::make_shared<const int>(0));
        QObject context;
        QStringList calls;
        // Each callback reads the holder itself, so the test also shows that the new value is
        // stored before anyone is told. Were it stored afterwards, the entries would read
        // "first:0" and so on.
        holder.watch(&context, [&] { calls << QStringLiteral("first:%1").arg(*holder.value()); });
        holder.watch(&context, [&] { calls << QStringLiteral("second:%1").arg(*holder.value()); });
        holder.watch(&context, [&] { calls << QStringLiteral("third:%1").arg(*holder.value()); });

        holder.setValue(std::make_shared<const int>(5));
        // Already delivered when the assignment returns, without an event loop turn.
        QCOMPARE(calls, (QStringList{"first:5", "second:5", "third:5"}));
    }

    void listenerGoneWithItsContext() {
        StateHolder<const int> holder(std::make_shared<const int>(0));
        int calls = 0;
        {
            // The context dies at the closing brace, before the value changes, and takes its
            // subscription with it. The counter lives outside the block, so a callback that
            // wrongly survived would show up as 1.
            QObject context;
            holder.watch(&context, [&] { ++calls; });
        }
        holder.setValue(std::make_shared<const int>(1));
        QCOMPARE(calls, 0);
    }

    void holdersAreCreatedOnFirstUseAndKept() {
        test::FakeServices fakes;
        fakes.serial.ports = {test::serialPort("/dev/ttyS0"),
                              test::orvelSerialPort("/dev/ttyACM0")};
        UpdaterCore core{fakes.services};
        // Opening the core creates nothing: the selected port is read on first use only.
        QCOMPARE(fakes.serial.lists, 0);

        auto* update = &core.updateEngine();
        QCOMPARE(&core.updateEngine(), update);
        // The static accessor leads to the core constructed above, not to a second one with an
        // engine of its own.
        QCOMPARE(&UpdaterCore::current().updateEngine(), update);
        QCOMPARE(*update->value(), UpdateStatus::initial());
        QCOMPARE(*core.releaseNotes().value(),
                 QStringLiteral("Unable to get newest firmware version..."));
        QVERIFY(core.deviceList().value()->isEmpty());
        QVERIFY(core.selectedPort().value() != nullptr);
        QCOMPARE(&core.selectedPort(), &UpdaterCore::current().selectedPort());
        // Three calls to selectedPort() by now, yet the ports were listed once: the first call
        // creates the holder and the later ones reuse it.
        QCOMPARE(fakes.serial.lists, 1);
    }
};

QTEST_GUILESS_MAIN(TestStateHolder)
#include "tst_state_holder.moc"
