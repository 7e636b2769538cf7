#pragma once

#include <QByteArray>

#include <optional>

namespace orvel {

// Points the icon family at the installed TrueType file when there is one. Debian's icon font
// package also installs WOFF and WOFF2 copies of the same family, and Qt keeps the file it
// registered last for a family: the WOFF2 one, which FreeType must decompress (about 20 ms)
// in every thread that draws text, the GUI and the render thread alike, before the first frame.
// Call after the application object exists and before any text is laid out.
void preferPlainIconFont();

// Draws the window with Qt Quick's software renderer when OpenGL would be rendered on the CPU
// anyway (Mesa's llvmpipe or softpipe: no GPU, a virtual display, a remote session). There the
// OpenGL path costs more than it gives: LLVM compiles every shader before the first frame and
// keeps some 50 MiB resident, and each frame is still rasterized by the CPU. Decided without
// loading the driver where that can be told, else by asking it once; leaves an explicit
// QT_QUICK_BACKEND or QSG_RHI_BACKEND alone. Call after the application object exists and
// before any window.
void preferSoftwareRendererOnSoftwareGl();

// What start-up can learn about OpenGL before loading any driver.
struct GlSurroundings {
    QByteArray forcedSoftware;            // LIBGL_ALWAYS_SOFTWARE, as set
    std::optional<bool> xDirectRendering; // on X11: whether the server offers DRI3 or DRI2
    bool gpuDevice = false;               // a render node we may open, or NVIDIA's device
};

enum class RendererChoice { software, askDriver };

// Software when Mesa would surely render on the CPU; otherwise only the driver can tell.
RendererChoice rendererFor(const GlSurroundings& surroundings);

// Whether an OpenGL driver naming itself so (GL_RENDERER) rasterizes on the CPU.
bool rendersOnCpu(const QByteArray& glRenderer);

} // namespace orvel
