// The window's renderer: Qt Quick's software renderer wherever OpenGL would rasterize on the CPU
// anyway, OpenGL wherever a GPU may draw it.
#include "app/lean_start.h"

#include <QtTest>

using orvel::GlSurroundings;
using orvel::RendererChoice;

// Checks the two decisions behind the renderer choice, each from a table. rendererFor works from
// the surroundings alone and answers software when they already settle it, or askDriver when they
// cannot; rendersOnCpu judges the renderer name a driver gives. The metatype declarations let the
// tables carry the two types as columns.
Q_DECLARE_METATYPE(GlSurroundings)
Q_DECLARE_METATYPE(RendererChoice)

class TestRendererChoice : public QObject {
    Q_OBJECT

private slots:
    void choiceBeforeAnyDriver_data() {
        QTest::addColumn<GlSurroundings>("surroundings");
        QTest::addColumn<RendererChoice>("choice");
        const auto software = RendererChoice::software;
        const auto askDriver = RendererChoice::askDriver;
        QTest::newRow("X with DRI3 and a GPU: only the driver knows")
            << GlSurroundings{{}, true, true} << askDriver;
        QTest::newRow("Xvfb on a machine with a GPU")
            << GlSurroundings{{}, false, true} << software;
        QTest::newRow("X with DRI3, no GPU device to open")
            << GlSurroundings{{}, true, false} << software;
        // The empty second field means there is no X server to ask, which must stay distinct from
        // false: with the same GPU, false gives software and empty gives askDriver.
        QTest::newRow("no X (Wayland) with a GPU") << GlSurroundings{{}, {}, true} << askDriver;
        QTest::newRow("no X, no GPU") << GlSurroundings{{}, {}, false} << software;
        QTest::newRow("LIBGL_ALWAYS_SOFTWARE=1 on a GPU")
            << GlSurroundings{"1", true, true} << software;
        QTest::newRow("LIBGL_ALWAYS_SOFTWARE=true on a GPU")
            << GlSurroundings{"true", true, true} << software;
        // Being set is not enough, the value counts: 0 and false leave the choice to the driver.
        QTest::newRow("LIBGL_ALWAYS_SOFTWARE=0 is not asking")
            << GlSurroundings{"0", true, true} << askDriver;
        QTest::newRow("LIBGL_ALWAYS_SOFTWARE=false is not asking")
            << GlSurroundings{"false", true, true} << askDriver;
    }

    void choiceBeforeAnyDriver() {
        QFETCH(GlSurroundings, surroundings);
        QFETCH(RendererChoice, choice);
        QCOMPARE(orvel::rendererFor(surroundings), choice);
    }

    void driverOnTheCpu_data() {
        QTest::addColumn<QByteArray>("renderer");
        QTest::addColumn<bool>("onCpu");
        QTest::newRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
        QTest::newRow("softpipe") << QByteArray("softpipe") << true;
        QTest::newRow("classic swrast") << QByteArray("Software Rasterizer") << true;
        QTest::newRow("Intel") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
        // This name holds LLVM 15.0.6 just as the llvmpipe row does, yet a GPU draws, so LLVM in
        // the name cannot decide it.
        QTest::newRow("AMD") << QByteArray("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)")
                             << false;
        QTest::newRow("NVIDIA") << QByteArray("NVIDIA GeForce GTX 1080/PCIe/SSE2") << false;
        QTest::newRow("virgl") << QByteArray("virgl (Mesa Intel(R) Xe Graphics)") << false;
    }

    void driverOnTheCpu() {
        QFETCH(QByteArray, renderer);
        QFETCH(bool, onCpu);
        QCOMPARE(orvel::rendersOnCpu(renderer), onCpu);
    }
};

// No application object exists while these run, so both functions have to work without one.
QTEST_APPLESS_MAIN(TestRendererChoice)
#include "tst_renderer_choice.moc"
