// test::run, the tests' way to wait for a coroutine: results and errors come back, and a
// coroutine that never ends fails the test that waited instead of hanging the suite.
#include "await.h"

#include <QCoroTimer>
#include <QTest>

using namespace orvel;
using namespace std::chrono_literals;

namespace {
QCoro::Task<int> answerLater() {
    co_await QCoro::sleepFor(1ms);
    co_return 42;
}

QCoro::Task<> failLater() {
    co_await QCoro::sleepFor(1ms);
    throw std::invalid_argument("refused");
}

// Waits on a timer that only the test stops, then says it ended.
QCoro::Task<> waitFor(QTimer* release, std::shared_ptr<bool> ended) {
    co_await qCoro(release).waitForTimeout();
    *ended = true;
}
} // namespace

class TestAwait : public QObject {
    Q_OBJECT

private slots:
    void resultsAndErrorsComeBack() {
        QCOMPARE(test::run(answerLater()), 42);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, test::run(failLater()));
        // Already ended before the loop would start.
        QCOMPARE(test::run([]() -> QCoro::Task<int> { co_return 7; }()), 7);
    }

    // The guard names the waiting call; the coroutine, left behind, still ends safely later.
    void aHungCoroutineFailsAndNamesTheCall() {
        QTimer release;
        release.setSingleShot(true);
        release.setInterval(std::chrono::hours(1));
        release.start();
        auto ended = std::make_shared<bool>(false);
        QString message;
        const int line = __LINE__ + 2;
        try {
            test::run(waitFor(&release, ended), 20ms);
            QFAIL("the hung coroutine was not reported");
        } catch (const test::Hung& hung) {
            message = QString::fromUtf8(hung.what());
        }
        QVERIFY2(message.contains(QStringLiteral("tst_await.cpp:%1").arg(line)),
                 qPrintable(message));
        QVERIFY2(message.contains("did not end within 20 ms"), qPrintable(message));
        QVERIFY(!*ended);

        release.start(0);
        QTRY_VERIFY(*ended);
    }
};

QTEST_GUILESS_MAIN(TestAwait)
#include "tst_await.moc"
