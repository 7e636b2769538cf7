#pragma once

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

} // namespace orvel
