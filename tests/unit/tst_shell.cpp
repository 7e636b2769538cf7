// Start-up pieces: service registration, the guard for operations nobody awaits, the web
// host's addresses, and the theme's roles.
#include "app/window_placement.h"
#include "app/wiring.h"
#include "core/detached.h"
#include "core/web_host.h"
#include "fakes.h"
#include "platform/failures.h"
#include "qml/theme.h"
#include "qml/ui_actions.h"

#include <QCoroTimer>
#include <QTest>

using namespace orvel;

namespace {
// The message is taken by value because the coroutine still needs it after its first suspension,
// when a caller's temporary would be gone. The short sleep makes the exception come after the
// caller has moved on.
QCoro::Task<> failLater(QString message) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw OrvelError(message);
}
} // namespace

class TestShell : public QObject {
    Q_OBJECT

private slots:
    void failingRegistrationIsReportedAndStartUpGoesOn() {
        test::FakeServices fakes;
        QStringList order;
        registerPlatformServices({
            {QStringLiteral("temporary directory lookup"),
             [&] {
                 // Noted before the throw, so the order shows that the failing entry really ran
                 // and that the one after it was not skipped.
                 order << QStringLiteral("temp");
                 throw OrvelError(QStringLiteral("no such directory"));
             }},
            {QStringLiteral("URL opener"), [&] { order << QStringLiteral("opener"); }},
        });
        QCOMPARE(order, (QStringList{"temp", "opener"}));
        // The line is put together from the registration's name and the text of the exception.
        QCOMPARE(fakes.console.lines,
                 QStringList{"Could not register the temporary directory lookup service: no such "
                             "directory. The utility may not work as expected."});
    }

    void productionRegistrationsAreSilentAndInOrder() {
        test::FakeServices fakes;
        Services services;
        const QList<ServiceRegistration> registrations = platformServiceRegistrations(services);
        QCOMPARE(registrations.size(), 2);
        QCOMPARE(registrations[0].name, QStringLiteral("temporary directory lookup"));
        QCOMPARE(registrations[1].name, QStringLiteral("URL opener"));
        // The list above just describes the work; the two pointers are checked after the
        // registrations have run, as these are what fill in services.
        registerPlatformServices(registrations);
        QVERIFY(services.tempDir != nullptr);
        QVERIFY(services.urlOpener != nullptr);
        QCOMPARE(fakes.console.lines, QStringList{});
    }

    void errorOfAnUnawaitedOperationEndsOnTheConsole() {
        test::FakeServices fakes;
        startDetached(failLater(QStringLiteral("scan exploded")));
        // The error appears once the timer has fired, so the check has to keep the event loop
        // turning until the line is there.
        QTRY_COMPARE(fakes.console.lines, QStringList{"Unhandled error: scan exploded"});

        QString result;
        // This coroutine never suspends, so its value has reached the callback by the time
        // startDetached returns and a plain QCOMPARE is enough.
        startDetached<QString>([]() -> QCoro::Task<QString> { co_return QStringLiteral("fine"); }(),
                               [&](const QString& value) { result = value; });
        QCOMPARE(result, QStringLiteral("fine"));
    }

    void webHostAddresses() {
        QCOMPARE(webhost::firmwareUrl().toString(),
                 QStringLiteral("https://%1/files/firmware/Orvel.dfu").arg(webhost::host()));
        QCOMPARE(webhost::releaseNotesUrl().toString(),
                 QStringLiteral("https://%1/files/firmware/Orvel_fw_releasenotes.txt")
                     .arg(webhost::host()));
        // QUrl gives -1 when the address names no port, which leaves https on its default.
        QCOMPARE(webhost::firmwareUrl().port(), -1);
        // The build setting, whatever this build was made for.
        QCOMPARE(webhost::host(), QStringLiteral(ORVEL_WEB_HOST));
    }

    void driverLinkUsesTheWwwForm_data() {
        QTest::addColumn<QString>("authority");
        QTest::addColumn<QString>("link");
        QTest::newRow("bare name")
            << "brindle.example"
            << "https://www.brindle.example/files/drivers/OrvelDriverPackage.zip";
        QTest::newRow("already www")
            << "www.brindle.example"
            << "https://www.brindle.example/files/drivers/OrvelDriverPackage.zip";
        QTest::newRow("test host with port")
            << "127.0.0.1:8443"
            << "https://127.0.0.1:8443/files/drivers/OrvelDriverPackage.zip";
    }

    void driverLinkUsesTheWwwForm() {
        QFETCH(QString, authority);
        QFETCH(QString, link);
        webhost::overrideAuthorityForTesting(authority);
        const QString actual = webhost::driverPackageLink();
        // The override is put back before the comparison: a failing QCOMPARE returns at once and
        // would leave the test authority in force for the tests that follow.
        webhost::overrideAuthorityForTesting({});
        QCOMPARE(actual, link);
    }

    void linkBreaksBetweenParts_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("shown");
        // "|" marks a break opportunity in the expected text.
        QTest::newRow("driver package")
            << "https://www.orvel-updates.example/files/drivers/OrvelDriverPackage.zip"
            << "https://|www.|orvel-|updates.|example/|files/|drivers/|OrvelDriverPackage.|zip";
        QTest::newRow("separator at the end") << "a.b/"
                                              << "a.|b/";
        QTest::newRow("run of separators") << "a-./b"
                                           << "a-./|b";
        QTest::newRow("no separator") << "OrvelDriverPackage"
                                      << "OrvelDriverPackage";
        QTest::newRow("empty") << ""
                               << "";
    }

    void linkBreaksBetweenParts() {
        QFETCH(QString, link);
        QFETCH(QString, shown);
        const QString actual = UiActions::breakableLink(link);
        // Works on a copy, since replace changes the string in place and actual is needed again
        // below. The break opportunity is U+200B, the zero-width space.
        QCOMPARE(QString(actual).replace(QChar(0x200B), QLatin1Char('|')), shown);
        // Nothing but the break opportunities is added: the address reads the same.
        QCOMPARE(QString(actual).remove(QChar(0x200B)), link);
    }

    // The rows follow one rule: 1100x820 or 90 % of the available area, whichever is smaller in
    // each direction, but at least 720x560 and never more than the screen, then centred. For
    // 1366x736 starting at y 32, 90 % of the height is 662, and the top is 32 + (736 - 662) / 2 =
    // 69.
    void firstWindowPlacement_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QSize>("minimum");
        QTest::newRow("large screen: preferred size, centred")
            << QRect(0, 0, 2560, 1400) << QRect(730, 290, 1100, 820) << QSize(720, 560);
        QTest::newRow("1366x768 under a panel: 90 % of the height")
            << QRect(0, 32, 1366, 736) << QRect(133, 69, 1100, 662) << QSize(720, 560);
        QTest::newRow("1920x1080 at 150 %: 90 % of the height")
            << QRect(0, 0, 1280, 720) << QRect(90, 36, 1100, 648) << QSize(720, 560);
        // The area's own offset is part of the position: x is 1920 + (1920 - 1100) / 2 = 2330.
        QTest::newRow("second screen to the right")
            << QRect(1920, 0, 1920, 1050) << QRect(2330, 115, 1100, 820) << QSize(720, 560);
        // 90 % would be 684x540, so both sides are raised to the minimum, which leaves 20 pixels
        // around the window.
        QTest::newRow("90 % below the minimum: the minimum")
            << QRect(0, 0, 760, 600) << QRect(20, 20, 720, 560) << QSize(720, 560);
        // The minimum shrinks to the screen too; at 720x560 it would force the window past the
        // edges.
        QTest::newRow("screen smaller than the minimum: the whole screen")
            << QRect(0, 0, 640, 480) << QRect(0, 0, 640, 480) << QSize(640, 480);
        QTest::newRow("no screen known") << QRect() << QRect(0, 0, 1100, 820) << QSize(720, 560);
    }

    void firstWindowPlacement() {
        QFETCH(QRect, available);
        QFETCH(QRect, geometry);
        QFETCH(QSize, minimum);
        const WindowPlacement placement = placeWindow(available);
        QCOMPARE(placement.geometry, geometry);
        QCOMPARE(placement.minimum, minimum);
    }

    void themeRoles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<QColor>("color");
        const QColor light = QColor(0xFFEDE0D4u); // neutral tone 90 of the seed
        const QColor grey = QColor(0xFF9E9E9Eu);
        QTest::newRow("titleLarge") << "titleLarge" << 58 << light;
        QTest::newRow("titleMedium") << "titleMedium" << 38 << light;
        QTest::newRow("titleSmall") << "titleSmall" << 24 << light;
        QTest::newRow("bodyLarge") << "bodyLarge" << 22 << grey;
        QTest::newRow("bodyMedium") << "bodyMedium" << 20 << grey;
    }

    void themeRoles() {
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(QColor, color);
        // The role is looked up by its property name, as QML does. A name that Theme lacks gives
        // an invalid QVariant and so a default TextRole, which fails the size check.
        const QVariant value = Theme::instance()->property(name.toLatin1().constData());
        const TextRole role = value.value<TextRole>();
        QCOMPARE(role.font.pixelSize(), size);
        QCOMPARE(role.font.family(), QStringLiteral("Roboto"));
        QCOMPARE(role.color, color);
    }

    void themeColours() {
        const Theme* theme = Theme::instance();
        QCOMPARE(theme->background(), QColor(0xFF000000u));
        QCOMPARE(theme->primaryDark(), QColor(0xFF000000u));
        QCOMPARE(theme->primary(), QColor(0xFFF4BD6Fu));
        QCOMPARE(theme->error(), QColor(0xFFFFB4ABu));
        QCOMPARE(theme->onBackground(), QColor(0xFFEDE0D4u));
        // Asking again must give the same object, so that all users share one theme.
        QCOMPARE(Theme::instance(), theme);
    }
};

// No GUI application is created: the checks compare plain values such as rectangles, colours and
// font attributes, and need an event loop but no display.
QTEST_GUILESS_MAIN(TestShell)
#include "tst_shell.moc"
