// Where the first window opens, and its minimum size, on the screen it opens on.
#include "app/window_placement.h"

#include <QTest>

using namespace orvel;

// Feeds placeWindow an available screen area per data row and compares the resulting geometry and
// minimum size exactly, so rounding and centring count too. The rows move from ample space down to
// no screen at all.
class TestWindowPlacement : public QObject {
    Q_OBJECT

private slots:
    void firstWindowPlacement_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QSize>("minimum");
        QTest::newRow("large screen: preferred size, centred")
            << QRect(0, 0, 2560, 1400) << QRect(730, 290, 1100, 820) << QSize(720, 560);
        // Height is 736 * 0.9 = 662.4, cut to 662; y is 32 + (736 - 662) / 2 = 69, so the panel's
        // offset is kept.
        QTest::newRow("1366x768 under a panel: 90 % of the height")
            << QRect(0, 32, 1366, 736) << QRect(133, 69, 1100, 662) << QSize(720, 560);
        QTest::newRow("1920x1080 at 150 %: 90 % of the height")
            << QRect(0, 0, 1280, 720) << QRect(90, 36, 1100, 648) << QSize(720, 560);
        // Centring starts from the screen's own left edge: 1920 + (1920 - 1100) / 2 = 2330.
        QTest::newRow("second screen to the right")
            << QRect(1920, 0, 1920, 1050) << QRect(2330, 115, 1100, 820) << QSize(720, 560);
        // 90 % would give 684 x 540, under the minimum in both directions.
        QTest::newRow("90 % below the minimum: the minimum")
            << QRect(0, 0, 760, 600) << QRect(20, 20, 720, 560) << QSize(720, 560);
        // The minimum shrinks as well, otherwise the window could not fit.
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
};

QTEST_GUILESS_MAIN(TestWindowPlacement)
#include "tst_window_placement.moc"
