// What the views ask of the UI actions: links that may break between their parts.
#include "qml/ui_actions.h"

#include <QTest>

using namespace orvel;

class TestUiActions : public QObject {
    Q_OBJECT

private slots:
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
        QCOMPARE(QString(actual).replace(QChar(0x200B), QLatin1Char('|')), shown);
        // Nothing but the break opportunities is added: the address reads the same.
        QCOMPARE(QString(actual).remove(QChar(0x200B)), link);
    }
};

QTEST_GUILESS_MAIN(TestUiActions)
#include "tst_ui_actions.moc"
