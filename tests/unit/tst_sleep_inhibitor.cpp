// The sleep and shutdown inhibitor against a logind stand-in (python3-dbusmock's logind
// template on a private bus): taken as one "sleep:shutdown" block lock while held, dropped on
// release; and no logind, or no bus at all, is no failure.
#include "await.h"
#include "platform/sleep_inhibitor.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace orvel;

namespace {
const QString kLogind = QStringLiteral("org.freedesktop.login1");
// Bounds for waits that end far sooner; not measures of anything.
constexpr int kLimitMs = 20000;

// One inhibitor as logind lists it: what, who, why, mode.
QList<QStringList> listInhibitors(const QDBusConnection& bus) {
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
        kLogind, QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors")));
    QList<QStringList> found;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return found;
    const QDBusArgument array = reply.arguments().first().value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        array.beginStructure();
        array >> what >> who >> why >> mode >> uid >> pid;
        array.endStructure();
        found.append({what, who, why, mode});
    }
    array.endArray();
    return found;
}

template <typename Test> bool waitFor(Test test) {
    QElapsedTimer clock;
    clock.start();
    while (!test()) {
        if (clock.elapsed() > kLimitMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}
} // namespace

class TestSleepInhibitor : public QObject {
    Q_OBJECT

    QProcess m_bus;
    QProcess m_logind;
    QString m_address;

private slots:
    void initTestCase() {
        QCoreApplication::setApplicationName(QStringLiteral("Orvel firmware update utility"));
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed");
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
        QVERIFY(m_bus.waitForStarted());
        QVERIFY(waitFor([this] { return m_bus.canReadLine(); }));
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
    }

    void cleanupTestCase() {
        for (QProcess* process : {&m_logind, &m_bus}) {
            process->kill();
            process->waitForFinished();
        }
    }

    // Before logind is on the bus, and with no bus at all: the run goes on without a lock.
    void noLogindIsNoFailure_data() {
        QTest::addColumn<bool>("bus");
        QTest::newRow("a bus without logind") << true;
        QTest::newRow("no bus") << false;
    }
    void noLogindIsNoFailure() {
        QFETCH(bool, bus);
        QTemporaryDir dir;
        LogindInhibitor inhibitor(bus ? m_address
                                      : QStringLiteral("unix:path=") + dir.filePath("none"));
        test::run(inhibitor.take(QStringLiteral("Writing Orvel firmware")));
        QVERIFY(!inhibitor.isHeld());
        inhibitor.release();
    }

    void heldUntilReleased() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
        m_logind.setProcessEnvironment(env);
        m_logind.setProcessChannelMode(QProcess::ForwardedChannels);
        m_logind.start(QStringLiteral(ORVEL_DEBIAN_PYTHON),
                       {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                        QStringLiteral("--system"), QStringLiteral("--template"),
                        QStringLiteral("logind")});
        QVERIFY(m_logind.waitForStarted());
        const QDBusConnection bus =
            QDBusConnection::connectToBus(m_address, QStringLiteral("observer"));
        QVERIFY(bus.isConnected());
        if (!waitFor([&] { return bus.interface()->isServiceRegistered(kLogind).value(); }))
            QSKIP("python3-dbusmock's logind template did not start");

        LogindInhibitor inhibitor(m_address);
        test::run(inhibitor.take(QStringLiteral("Writing Orvel firmware")));
        QVERIFY(inhibitor.isHeld());
        const QStringList wanted{QStringLiteral("sleep:shutdown"),
                                 QStringLiteral("Orvel firmware update utility"),
                                 QStringLiteral("Writing Orvel firmware"), QStringLiteral("block")};
        QCOMPARE(listInhibitors(bus), QList<QStringList>{wanted});

        // A second run side by side shares the lock: the first one's end keeps it held.
        test::run(inhibitor.take(QStringLiteral("Writing Orvel firmware")));
        inhibitor.release();
        QVERIFY(inhibitor.isHeld());
        QCOMPARE(listInhibitors(bus), QList<QStringList>{wanted});

        inhibitor.release();
        QVERIFY(!inhibitor.isHeld());
        // logind drops the lock once its descriptor is closed.
        QVERIFY2(waitFor([&] { return listInhibitors(bus).isEmpty(); }),
                 "the inhibitor was not dropped");
    }
};

QTEST_GUILESS_MAIN(TestSleepInhibitor)
#include "tst_sleep_inhibitor.moc"
