// What a quit signal does to a run: at once before the flashing tool starts; during the write
// it waits for the write to end, unless a second Ctrl+C follows or the tool falls silent.
#include "await.h"
#include "core/console_lines.h"
#include "core/exit_guard.h"
#include "core/update_engine.h"
#include "core/updater_core.h"
#include "fakes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace orvel;
using namespace std::chrono_literals;

namespace {
// Bounds for waits that end far sooner; not measures of anything.
constexpr int kLimitMs = 20000;

struct Run {
    QTemporaryDir dir;
    test::FakeServices fakes{dir.path()};
    UpdaterCore core{fakes.services};
    UpdateEngine& engine = core.updateEngine();
    QString go = dir.filePath(QStringLiteral("go"));
    QList<int> quitNow;
    int quitAfterRun = 0;
    QStringList told;
    std::unique_ptr<QuitPolicy> policy;

    // tool: prints a progress line, then (when `talks`) a line every 50 ms, until the go file.
    explicit Run(bool terminal, bool talks = true) {
        const QByteArray loop = talks ? "echo 'Download\t[==  ] 10%'; sleep 0.05" : "sleep 0.05";
        fakes.assets.files[QStringLiteral("assets/util/dfu-util-linux")] =
            test::fakeTool("echo 'Download\t[=   ]  5%'\nwhile [ ! -e '" + QFile::encodeName(go) +
                           "' ]; do " + loop + "; done\necho 'Download\t[====] 100%'");
        fakes.usb.listings = {{test::orvelBootloader()}};
        policy = std::make_unique<QuitPolicy>(
            engine, terminal,
            QuitPolicy::Actions{
                .quitNow = [this](int signal) { quitNow.append(signal); },
                .quitAfterRun = [this] { ++quitAfterRun; },
                .tell = [this](const QString& text) { told.append(text); },
            });
    }
    std::optional<QCoro::Task<>> task;
    void start() { task.emplace(engine.updateOrvelDevice(nullptr)); }
    // Lets the run end (after the write, or after endForExit).
    void finish() { test::run(std::move(*task)); }
    bool waitUntil(const std::function<bool()>& test) { return QTest::qWaitFor(test, kLimitMs); }
    void letTheWriteEnd() { QFile(go).open(QIODevice::WriteOnly); }
};
} // namespace

class TestQuitPolicy : public QObject {
    Q_OBJECT

private slots:
    // Before the tool starts, nothing is lost by ending at once: no waiting, no promise.
    void beforeTheWriteEndsAtOnce() {
        Run run(true);
        run.policy->onSignal(SIGTERM);
        QCOMPARE(run.quitNow, QList<int>{SIGTERM});
        QVERIFY(run.told.isEmpty());
    }

    void duringTheWriteASignalWaitsForIt_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QStringList>("told");
        const QString finishing = lines::finishingWriteFirst();
        QTest::newRow("SIGTERM") << SIGTERM << true << QStringList{finishing};
        QTest::newRow("SIGHUP") << SIGHUP << false << QStringList{finishing};
        QTest::newRow("SIGQUIT") << SIGQUIT << false << QStringList{finishing};
        QTest::newRow("Ctrl+C on a terminal")
            << SIGINT << true << QStringList{finishing, lines::pressCtrlCAgain()};
        QTest::newRow("SIGINT, no terminal") << SIGINT << false << QStringList{finishing};
    }
    void duringTheWriteASignalWaitsForIt() {
        QFETCH(int, signal);
        QFETCH(bool, terminal);
        QFETCH(QStringList, told);
        Run run(terminal);
        run.start();
        QVERIFY(run.waitUntil([&] { return run.engine.isWriting(); }));

        run.policy->onSignal(signal);
        QCOMPARE(run.told, told);
        QVERIFY(run.engine.isClosingAfterWrite());
        QTest::qWait(200);
        QVERIFY(run.quitNow.isEmpty());
        QVERIFY(run.engine.isWriting());

        run.letTheWriteEnd();
        run.finish();
        QCOMPARE(run.quitAfterRun, 1);
        QVERIFY(run.quitNow.isEmpty());
        // The run ended with its own outcome.
        QCOMPARE(run.engine.value()->reading(), StatusReading::Complete);
    }

    // The owner's explicit choice: a second Ctrl+C stops the write now.
    void aSecondCtrlCEndsAtOnce() {
        Run run(true);
        run.start();
        QVERIFY(run.waitUntil([&] { return run.engine.isWriting(); }));
        run.policy->onSignal(SIGINT);
        QVERIFY(run.quitNow.isEmpty());
        run.policy->onSignal(SIGINT);
        QCOMPARE(run.quitNow, QList<int>{SIGINT});
        run.engine.endForExit();
        run.finish();
    }

    // Off a terminal nobody presses Ctrl+C: a script's SIGINT sent twice is one request.
    void aSecondSigintOffATerminalWaits() {
        Run run(false);
        run.start();
        QVERIFY(run.waitUntil([&] { return run.engine.isWriting(); }));
        run.policy->onSignal(SIGINT);
        run.policy->onSignal(SIGINT);
        QVERIFY(run.quitNow.isEmpty());
        run.letTheWriteEnd();
        run.finish();
        QCOMPARE(run.quitAfterRun, 1);
        QCOMPARE(run.engine.value()->reading(), StatusReading::Complete);
    }

    // A SIGTERM then a Ctrl+C: only Ctrl+C twice is the choice to stop.
    void anotherSignalDoesNotCountAsTheSecond() {
        Run run(true);
        run.start();
        QVERIFY(run.waitUntil([&] { return run.engine.isWriting(); }));
        run.policy->onSignal(SIGTERM);
        run.policy->onSignal(SIGINT);
        QVERIFY(run.quitNow.isEmpty());
        QCOMPARE(run.told.count(lines::finishingWriteFirst()), 1);
        run.letTheWriteEnd();
        run.finish();
        QCOMPARE(run.quitAfterRun, 1);
    }

    // A tool silent for the hint's limit no longer writes: the waiting stop is carried out.
    void aSilentToolEndsTheWait() {
        Run run(false, false);
        run.engine.setSilenceLimit(300ms);
        run.start();
        QVERIFY(run.waitUntil([&] { return run.engine.isWriting(); }));
        run.policy->onSignal(SIGTERM);
        QVERIFY(run.quitNow.isEmpty());
        QVERIFY(run.waitUntil([&] { return !run.quitNow.isEmpty(); }));
        QCOMPARE(run.quitNow, QList<int>{SIGTERM});
        QCOMPARE(run.told.last(), lines::toolSilentClosingNow());
        run.engine.endForExit();
        run.finish();
    }
};

QTEST_GUILESS_MAIN(TestQuitPolicy)
#include "tst_quit_policy.moc"
