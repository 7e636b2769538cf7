// The tray's scheduler against fake devices: which devices start, what a stop request does to
// each one, whose tool is ended when it falls silent, and the code the whole run ends with.
#include "await.h"
#include "core/console_lines.h"
#include "core/tray_run.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <functional>

using namespace orvel;

// Drives the tray's scheduler through scripted runs in which each device does only what the test
// tells it. A Tray owns the fakes and the TrayRun over them, and keeps what the scheduler says
// through its two callbacks. A script starts the run, moves devices from step to step, sends
// signals and ends devices; finish() then waits for the run's combined code. Most scenarios are
// rows of one table checked by stops(), which compares the tray's verdicts with the row; two
// further tests cover freed places and failure reasons.
Q_DECLARE_METATYPE(orvel::DeviceStep)

namespace {
// Bounds for waits that end far sooner; not measures of anything.
constexpr int kLimitMs = 10000;

// A device whose run does what the test says: its step, its silence, its end.
class FakeDevice final : public TrayDevice {
public:
    QCoro::Task<> run() override {
        started = true;
        emit changed();
        // Suspends until finish() sets m_done and then wakes m_end. The loop tests the flag first,
        // so a device finished before its run reached this point does not wait for a change that
        // has already passed.
        while (!m_done)
            co_await nextChange(m_end);
        // Read only after the wake-up, so a script may set throws while the run is suspended, as
        // long as it does so before finish().
        if (throws)
            throw std::runtime_error("the fake's own error");
    }
    DeviceStep step() const override { return m_step; }
    bool isWriting() const override {
        // A range test on the order in which DeviceStep declares its steps: a step inserted
        // between erasing and leaving counts as writing. A finished device never writes, whatever
        // step it stopped at.
        return !m_done && m_step >= DeviceStep::erasing && m_step <= DeviceStep::leaving;
    }
    bool isToolSilent() const override { return m_silent && isWriting(); }
    // Looks at the step alone, so a device ended with code 1 during its leave still reports its
    // firmware as written.
    bool isWritten() const override { return m_step == DeviceStep::leaving; }
    bool isLookingForRestart() const override { return looking; }
    // A tool that is ended fails, as dfu-util ended by a signal does.
    void stopTool() override {
        stopped = true;
        // The end comes on a later turn of the event loop, not inside the scheduler's own call.
        // With this as context, the timer is dropped if the fake is destroyed first.
        QTimer::singleShot(0, this, [this] { finish(1); });
    }
    void setClosingAfterWrite(bool closing) override { closingAfterWrite = closing; }
    bool wasStoppedUntouched() const override { return m_untouched; }
    int exitCode() const override { return m_code; }
    QString failureReason() const override { return QStringLiteral("its own failure"); }

    void to(DeviceStep step) {
        m_step = step;
        // A new step counts as a sign of life, so a script must call fallSilent() after to(), not
        // before it.
        m_silent = false;
        emit changed();
    }
    void fallSilent() {
        m_silent = true;
        emit changed();
    }
    // What the engine does when a stop came before its switch: it ends, touching nothing.
    void endUntouched() {
        // Set before finish(), whose signals let listeners read the flag at once.
        m_untouched = true;
        finish(0);
    }
    void finish(int code) {
        // The first end wins: the late finish(1) of a stopped tool, or the destructor's finish(0),
        // cannot replace a code already given.
        if (m_done)
            return;
        m_code = code;
        m_done = true;
        // The state is complete before either signal goes out: changed() tells the scheduler,
        // m_end wakes the suspended run().
        emit changed();
        emit m_end.changed();
    }

    bool started = false;
    bool stopped = false;
    bool closingAfterWrite = false;
    bool throws = false;
    bool looking = false;

private:
    // A fake that is never moved stays at switching, so it is not writing, and its silence does
    // not count.
    DeviceStep m_step = DeviceStep::switching;
    bool m_silent = false;
    bool m_done = false;
    bool m_untouched = false;
    int m_code = 0;
    StateRelay m_end;
};

// Member order matters: members are destroyed in reverse, so the task goes first, then the
// TrayRun, and last the devices it points to. The callbacks capture this, so the object must stay
// where it was built.
struct Tray {
    std::vector<std::unique_ptr<FakeDevice>> devices;
    std::unique_ptr<TrayRun> tray;
    QList<std::pair<int, QString>> told;
    QList<int> hinted;
    std::optional<QCoro::Task<int>> task;

    Tray(int count, TrayRun::Options options) {
        QList<TrayDevice*> all;
        for (int i = 0; i < count; ++i) {
            devices.push_back(std::make_unique<FakeDevice>());
            all.append(devices.back().get());
        }
        tray =
            std::make_unique<TrayRun>(all, options,
                                      TrayRun::Actions{
                                          .tell =
                                              [this](int device, const QString& text) {
                                                  told.append({device, text});
                                              },
                                          .silent = [this](int device) { hinted.append(device); },
                                      });
    }
    // A tray that ended without waiting (the utility would exit now) leaves its devices' runs
    // suspended: they are ended here, so that their coroutines finish before the fakes go.
    ~Tray() {
        for (auto& device : devices)
            device->finish(0);
        QCoreApplication::processEvents();
    }
    FakeDevice& operator[](int i) { return *devices[size_t(i)]; }
    void start() { task.emplace(tray->run()); }
    void signal(int number) { tray->onSignal(number); }
    // Turns the event loop while it waits, which timers and resumed coroutines need to get on.
    bool waitUntil(const std::function<bool()>& test) { return QTest::qWaitFor(test, kLimitMs); }
    void waitStarted(int i) {
        // Throws because a QVERIFY here would return from this helper only and let the script go
        // on.
        if (!waitUntil([&] { return (*this)[i].started; }))
            throw std::runtime_error("the device never started");
    }
    // Moves the task out, so it can be called once, and only after start().
    int finish() { return test::run(std::move(*task)); }
};

struct Case {
    const char* name;
    int devices;
    TrayRun::Options options;
    // Drives the tray from its start; returns when the devices have been told their ends.
    std::function<void(Tray&)> script;
    QList<bool> started;
    // Whether stopTool() was called on the fake. A device can end failed with false here, when the
    // whole tray ended without waiting for it.
    QList<bool> stopped;
    QList<DeviceStep> ends;
    // The codes the tray gives each device, which can differ from the fake's exitCode(): a tool
    // ended with 1 after SIGTERM is listed as 143, that is 128 + 15.
    QList<int> codes;
    int combined;
    // The lines the owner was told, by device (-1: the whole run).
    QList<std::pair<int, QString>> told;
    QList<int> hinted = {};
};

const QString finishing = lines::finishingWriteFirst();
const QString again = lines::pressCtrlCAgain();

// The table is built on the first call and lives until the program ends, so references to its rows
// stay valid.
const std::vector<Case>& cases() {
    using S = DeviceStep;
    static const std::vector<Case> table{
        {"a signal before any start starts nothing",
         3,
         {},
         [](Tray& t) {
             // The signal comes before run() is called, so the scheduler has to remember it: all
             // three devices end notStarted with 143.
             t.signal(SIGTERM);
             t.start();
         },
         {false, false, false},
         {false, false, false},
         {S::notStarted, S::notStarted, S::notStarted},
         {143, 143, 143},
         143,
         {}},
        {"a signal during the first of three with --jobs 1 starts no other",
         3,
         {.jobs = 1},
         [](Tray& t) {
             t.start();
             t.waitStarted(0);
             t[0].to(S::writing);
             t.signal(SIGTERM);
             // Checked with no wait between: the request must reach the device within onSignal()
             // itself.
             QVERIFY(t[0].closingAfterWrite);
             t[0].to(S::checking);
             t[0].to(S::leaving);
             t[0].finish(0);
         },
         {true, false, false},
         {false, false, false},
         {S::updated, S::notStarted, S::notStarted},
         {0, 143, 143},
         143,
         {{-1, finishing}}},
        {"a device not yet switched when a stop comes while another writes is left untouched",
         2,
         {},
         [](Tray& t) {
             t.start();
             t.waitStarted(1);
             t[0].to(S::writing);
             t.signal(SIGTERM);
             QVERIFY(t[1].closingAfterWrite);
             // The fake's own code is 0 here, yet the tray must report notStarted and 143, because
             // wasStoppedUntouched() is true.
             t[1].endUntouched();
             t[0].to(S::leaving);
             t[0].finish(0);
         },
         {true, true},
         {false, false},
         {S::updated, S::notStarted},
         {0, 143},
         143,
         {{-1, finishing}}},
        {"a silent neighbour is ended alone once a stop is asked",
         2,
         {},
         [](Tray& t) {
             t.start();
             t.waitStarted(1);
             t[0].to(S::writing);
             t[1].to(S::writing);
             t[1].fallSilent();
             // Silence during a write brings only the hint, recorded in hinted as {1}; the tool is
             // ended once a stop is asked.
             QVERIFY(!t[1].stopped);
             t.signal(SIGTERM);
             QVERIFY(t.waitUntil([&] { return t[1].stopped; }));
             QVERIFY(!t[0].stopped);
             t[0].to(S::leaving);
             t[0].finish(0);
         },
         {true, true},
         {false, true},
         {S::updated, S::failed},
         {0, 143},
         143,
         {{-1, finishing}, {1, lines::toolSilentEnding()}},
         {1}},
        {"a neighbour silent in its leave is ended without a stop, and counts as written",
         2,
         {},
         [](Tray& t) {
             t.start();
             t.waitStarted(1);
             t[0].to(S::writing);
             t[1].to(S::leaving);
             t[1].fallSilent();
             QVERIFY(t.waitUntil([&] { return t[1].stopped; }));
             // Device 1 has already been dealt with, so the signal concerns only device 0. Both
             // end updated, and the combined code is 0 despite the signal.
             t.signal(SIGTERM);
             QVERIFY(!t[0].stopped);
             t[0].to(S::leaving);
             t[0].finish(0);
         },
         {true, true},
         {false, true},
         {S::updated, S::updated},
         {0, 0},
         0,
         {{1, lines::leaveSilentEnding()}, {-1, finishing}}},
        {"a verified write whose leave stalls ends written, with no signal",
         1,
         {},
         [](Tray& t) {
             t.start();
             t.waitStarted(0);
             t[0].to(S::writing);
             t[0].to(S::checking);
             t[0].to(S::leaving);
             t[0].fallSilent();
         },
         {true},
         {true},
         {S::updated},
         {0},
         0,
         {{0, lines::leaveSilentEnding()}}},
        {"a verified write whose leave stalls ends written after a signal",
         1,
         {},
         [](Tray& t) {
             t.start();
             t.waitStarted(0);
             t[0].to(S::leaving);
             t.signal(SIGTERM);
             QVERIFY(!t[0].stopped);
             // In the leave the signal alone ends nothing; the silence does. The fake then ends
             // with 1, but isWritten() turns that into updated and 0.
             t[0].fallSilent();
         },
         {true},
         {true},
         {S::updated},
         {0},
         0,
         {{-1, finishing}, {0, lines::leaveSilentEnding()}}},
        {"a second Ctrl+C on a terminal stops the write now",
         1,
         {.terminal = true},
         [](Tray& t) {
             t.start();
             t.waitStarted(0);
             t[0].to(S::writing);
             t.signal(SIGINT);
             // The tray ends here without calling stopTool() or waiting for the device: it is
             // listed as failed with 130 (128 + 2), and its run stays suspended until ~Tray() ends
             // it.
             t.signal(SIGINT);
         },
         {true},
         {false},
         {S::failed},
         {130},
         130,
         {{-1, finishing}, {-1, again}}},
        {"a second SIGINT off a terminal is the same request",
         1,
         {},
         [](Tray& t) {
             t.start();
             t.waitStarted(0);
             t[0].to(S::writing);
             t.signal(SIGINT);
             t.signal(SIGINT);
             QVERIFY(!t.tray->endedEarly());
             t[0].to(S::leaving);
             t[0].finish(0);
         },
         {true},
         {false},
         {S::updated},
         {0},
         0,
         {{-1, finishing}}},
        {"a device that fails while another writes: the other goes on",
         2,
         {},
         [](Tray& t) {
             t.start();
             t.waitStarted(1);
             t[0].to(S::writing);
             // One failure among several devices gives 9 for the whole run, not the device's own
             // 5.
             t[1].finish(5);
             QVERIFY(!t[0].stopped);
             t[0].to(S::leaving);
             t[0].finish(0);
         },
         {true, true},
         {false, false},
         {S::updated, S::failed},
         {0, 5},
         9,
         {}},
        {"with --jobs 1 a failure starts the next",
         2,
         {.jobs = 1},
         [](Tray& t) {
             t.start();
             t.waitStarted(0);
             t[0].finish(5);
             t.waitStarted(1);
             // Never moved from switching, it still counts as updated: with no stop asked, code 0
             // decides.
             t[1].finish(0);
         },
         {true, true},
         {false, false},
         {S::failed, S::updated},
         {5, 0},
         9,
         {}},
        {"a single device keeps its own code",
         1,
         {},
         [](Tray& t) {
             t.start();
             t.waitStarted(0);
             t[0].finish(8);
         },
         {true},
         {false},
         {S::failed},
         {8},
         8,
         {}},
        {"a run that throws ends failed, and the others go on",
         2,
         {.jobs = 1},
         [](Tray& t) {
             t.start();
             t.waitStarted(0);
             t[0].throws = true;
             // The code given is 0, but the exception that follows makes the tray record 6.
             t[0].finish(0);
             t.waitStarted(1);
             t[1].finish(0);
         },
         {true, true},
         {false, false},
         {S::failed, S::updated},
         {6, 0},
         9,
         {}},
        {"a board left in its bootloader makes a clean run 9",
         2,
         {.bootloadersLeft = 1},
         [](Tray& t) {
             t.start();
             t.waitStarted(1);
             t[0].finish(0);
             t[1].finish(0);
         },
         {true, true},
         {false, false},
         {S::updated, S::updated},
         {0, 0},
         9,
         {}},
        {"a board left in its bootloader makes a clean run of one 9",
         1,
         {.bootloadersLeft = 2},
         [](Tray& t) {
             t.start();
             t.waitStarted(0);
             // Here even a lone device's own code, 0, gives way to 9.
             t[0].finish(0);
         },
         {true},
         {false},
         {S::updated},
         {0},
         9,
         {}},
        {"a signal while nothing writes ends at once",
         2,
         {},
         [](Tray& t) {
             t.start();
             t.waitStarted(1);
             t[1].to(S::waitingForBootloader);
             // Neither device is writing, so there is nothing to wait for: both fail with 129 (128
             // + 1) though no script line ends them.
             t.signal(SIGHUP);
         },
         {true, true},
         {false, false},
         {S::failed, S::failed},
         {129, 129},
         129,
         {}},
    };
    return table;
}
} // namespace

class TestTrayRun : public QObject {
    Q_OBJECT

private slots:
    void stops_data() {
        QTest::addColumn<int>("index");
        // Rows carry only an index, since a Case holds a callable and would need registering as a
        // metatype.
        for (size_t i = 0; i < cases().size(); ++i)
            QTest::newRow(cases()[i].name) << int(i);
    }
    void stops() {
        QFETCH(int, index);
        const Case& c = cases()[size_t(index)];
        Tray t(c.devices, c.options);
        c.script(t);
        // A failed QVERIFY inside a script returns from the lambda only; without this check the
        // test would go on to wait for devices that were never told to end.
        if (QTest::currentTestFailed())
            return;
        const int combined = t.finish();
        QList<bool> started, stopped;
        QList<DeviceStep> ends;
        QList<int> codes;
        for (int i = 0; i < c.devices; ++i) {
            started.append(t[i].started);
            stopped.append(t[i].stopped);
            ends.append(t.tray->step(i));
            codes.append(t.tray->code(i));
        }
        QCOMPARE(started, c.started);
        QCOMPARE(stopped, c.stopped);
        QCOMPARE(ends, c.ends);
        QCOMPARE(codes, c.codes);
        QCOMPARE(combined, c.combined);
        // Order counts as well as content: a row fixes whether the silent tool or the stop was
        // announced first.
        QCOMPARE(t.told, c.told);
        QCOMPARE(t.hinted, c.hinted);
    }

    // A device that looks for its restart holds no place under --jobs: the next one starts, and
    // the tray still waits for the look to end.
    void aLookForTheRestartFreesItsSlot() {
        Tray t(2, {.jobs = 1});
        t.start();
        t.waitStarted(0);
        t[0].to(DeviceStep::leaving);
        QVERIFY(!t[1].started);
        t[0].looking = true;
        // looking is a plain flag that signals nothing; repeating the same step emits changed(),
        // so the scheduler looks again.
        t[0].to(DeviceStep::leaving);
        t.waitStarted(1);
        t[1].finish(0);
        QVERIFY(!t.task->isReady());
        t[0].finish(0);
        QCOMPARE(t.finish(), 0);
    }

    // Every device that did not end updated says why.
    void reasons() {
        Tray t(3, {.jobs = 2});
        t.start();
        t.waitStarted(1);
        t[0].finish(4);
        // With two places, the third device can start only because the first one's failure freed
        // its place.
        t.waitStarted(2);
        t[1].to(DeviceStep::writing);
        t[2].to(DeviceStep::writing);
        t[2].fallSilent();
        t.signal(SIGTERM);
        t[1].to(DeviceStep::leaving);
        t[1].finish(0);
        // The signal's 143 outranks the 9 that device 0's failure would otherwise give.
        QCOMPARE(t.finish(), 143);
        QCOMPARE(t.tray->reason(0), "its own failure");
        QCOMPARE(t.tray->reason(1), QString());
        // This reason comes from the tray, not from the fake's failureReason(), because the tray
        // ended the tool itself.
        QCOMPARE(t.tray->reason(2), "its flashing tool stopped answering and was ended");
    }
};

QTEST_GUILESS_MAIN(TestTrayRun)
#include "tst_tray_run.moc"
