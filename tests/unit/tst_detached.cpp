// The guard for operations nobody awaits: an error ends on the console, a result reaches its
// handler.
#include "core/detached.h"
#include "fakes.h"
#include "platform/failures.h"

#include <QCoroTimer>
#include <QTest>

using namespace orvel;

namespace {
// The message is taken by value, so the coroutine frame keeps its own copy across the wait; the
// throw then comes from the event loop, after startDetached has returned.
QCoro::Task<> failLater(QString message) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw OrvelError(message);
}
} // namespace

class TestDetached : public QObject {
    Q_OBJECT

private slots:
    void errorOfAnUnawaitedOperationEndsOnTheConsole() {
        test::FakeServices fakes;
        startDetached(failLater(QStringLiteral("scan exploded")));
        QTRY_COMPARE(fakes.console.lines, QStringList{"Unhandled error: scan exploded"});

        QString result;
        // This coroutine never suspends and QCoro tasks start at once, so the result is checked
        // without waiting.
        startDetached<QString>([]() -> QCoro::Task<QString> { co_return QStringLiteral("fine"); }(),
                               [&](const QString& value) { result = value; });
        QCOMPARE(result, QStringLiteral("fine"));
    }
};

QTEST_GUILESS_MAIN(TestDetached)
#include "tst_detached.moc"
