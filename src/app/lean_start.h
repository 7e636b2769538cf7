#pragma once

namespace orvel {

// Points the icon family at the installed TrueType file when there is one. Debian's icon font
// package also installs WOFF and WOFF2 copies of the same family, and Qt keeps the file it
// registered last for a family: the WOFF2 one, which FreeType must decompress (about 20 ms)
// in every thread that draws text, the GUI and the render thread alike, before the first frame.
// Call after the application object exists and before any text is laid out.
void preferPlainIconFont();

} // namespace orvel
