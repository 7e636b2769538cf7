// Service registration at start-up: each service in its order, and one that fails is reported
// while start-up goes on.
#include "app/desktop_url_opener.h"
#include "app/wiring.h"
#include "fakes.h"
#include "platform/failures.h"

#include <QTest>

using namespace orvel;

class TestWiring : public QObject {
    Q_OBJECT

private slots:
    void failingRegistrationIsReportedAndStartUpGoesOn() {
        test::FakeServices fakes;
        QStringList order;
        registerPlatformServices({
            {QStringLiteral("temporary directory lookup"),
             [&] {
                 order << QStringLiteral("temp");
                 throw OrvelError(QStringLiteral("no such directory"));
             }},
            {QStringLiteral("URL opener"), [&] { order << QStringLiteral("opener"); }},
        });
        QCOMPARE(order, (QStringList{"temp", "opener"}));
        QCOMPARE(fakes.console.lines,
                 QStringList{"Could not register the temporary directory lookup service: no such "
                             "directory. The utility may not work as expected."});
    }

    void productionRegistrationsAreSilentAndInOrder() {
        test::FakeServices fakes;
        Services services;
        // The command line's: no URL opener, which needs a desktop; the window adds it after.
        QList<ServiceRegistration> registrations = platformServiceRegistrations(services);
        QCOMPARE(registrations.size(), 1);
        QCOMPARE(registrations[0].name, QStringLiteral("temporary directory lookup"));
        registerPlatformServices(registrations);
        QVERIFY(services.tempDir != nullptr);
        QVERIFY(services.urlOpener == nullptr);

        registerPlatformServices({desktopUrlOpenerRegistration(services)});
        QVERIFY(services.urlOpener != nullptr);
        QCOMPARE(fakes.console.lines, QStringList{});
    }

    // A TMPDIR that does not exist is a folder the run cannot write, named as such, never a
    // service that is missing.
    void aMissingTemporaryFolderIsNamedByTheRun() {
        test::FakeServices fakes;
        const QByteArray oldTmp = qgetenv("TMPDIR"), oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", "/nonexistent/orvel-tmp");
        qunsetenv("XDG_RUNTIME_DIR");
        Services services;
        registerPlatformServices(platformServiceRegistrations(services));
        QCOMPARE(fakes.console.lines, QStringList{});
        QVERIFY(services.tempDir != nullptr);
        try {
            const QString made = services.tempDir->newRunDirectory();
            QFAIL(qPrintable(QStringLiteral("a run folder in a folder that does not exist: ") +
                             made));
        } catch (const SaveError& e) {
            QCOMPARE(e.directory(), QStringLiteral("/nonexistent/orvel-tmp"));
        }
        oldTmp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", oldTmp);
        if (!oldRuntime.isNull())
            qputenv("XDG_RUNTIME_DIR", oldRuntime);
    }
};

QTEST_GUILESS_MAIN(TestWiring)
#include "tst_wiring.moc"
