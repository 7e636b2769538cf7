// The web host's addresses: the firmware, its release notes and the driver package.
#include "core/web_host.h"

#include <QTest>

using namespace orvel;

// Checks the URLs built by webhost as exact strings, so a change in scheme, path or file name
// fails here. The firmware and release notes tests use the host of the build, while the driver
// link test runs once per data row with a substituted authority.
class TestWebHost : public QObject {
    Q_OBJECT

private slots:
    void webHostAddresses() {
        QCOMPARE(webhost::firmwareUrl().toString(),
                 QStringLiteral("https://%1/files/firmware/Orvel.dfu").arg(webhost::host()));
        QCOMPARE(webhost::releaseNotesUrl().toString(),
                 QStringLiteral("https://%1/files/firmware/Orvel_fw_releasenotes.txt")
                     .arg(webhost::host()));
        // QUrl reports -1 when the URL names no port, so the host must not bring one along.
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
        // Done before the compare because a failing QCOMPARE returns at once and would skip it.
        webhost::overrideAuthorityForTesting({});
        QCOMPARE(actual, link);
    }
};

QTEST_GUILESS_MAIN(TestWebHost)
#include "tst_web_host.moc"
