// Material 3 dynamic colour: HCT on CAM16, tonal palettes and the dark scheme the app draws with.
//
// A port of the maths in Google's material-color-utilities (Apache-2.0). The results must match
// that library bit for bit (tests/unit/color/golden.json), so the arithmetic keeps its order of
// operations and constants; do not "simplify" expressions here.
// Copyright 2021-2024 Google LLC (material-color-utilities), Apache License 2.0; ported to C++
// and changed by Brindle Ltd. See packaging/NOTICE.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orvel::color {

// L* (CIELAB lightness, 0..100) of an sRGB colour; HCT calls it tone.
double lstarFromArgb(uint32_t argb);
// The grey whose L* is closest to lstar.
uint32_t argbFromLstar(double lstar);

// A colour in CAM16 under the default viewing conditions (sRGB display, 200 lux, L* 50 grey
// surround): hue in degrees [0, 360), chroma, lightness j, brightness q, colourfulness m,
// saturation s, and the CAM16-UCS coordinates.
struct Cam16 {
    double hue = 0.0;
    double chroma = 0.0;
    double j = 0.0;
    double q = 0.0;
    double m = 0.0;
    double s = 0.0;
    double jstar = 0.0;
    double astar = 0.0;
    double bstar = 0.0;

    static Cam16 fromArgb(uint32_t argb);
    static Cam16 fromJch(double j, double chroma, double hue);
    // The sRGB colour these appearance values describe (channels rounded and clamped).
    uint32_t toArgb() const;
};

// Hue and chroma from CAM16, tone from L*.
struct Hct {
    double hue = 0.0;
    double chroma = 0.0;
    double tone = 0.0;

    static Hct fromArgb(uint32_t argb);
    // The sRGB colour with this hue and tone and the chroma asked for, or the most chroma the
    // gamut has at that hue and tone when it has less.
    static uint32_t toArgb(double hue, double chroma, double tone);
};

// All tones of one hue and chroma.
class TonalPalette {
public:
    static TonalPalette fromHueAndChroma(double hue, double chroma);
    static TonalPalette fromArgb(uint32_t argb);

    // tone 0 is black, 100 white.
    uint32_t tone(int tone) const;
    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }

private:
    TonalPalette(double hue, double chroma) : m_hue(hue), m_chroma(chroma) {}

    double m_hue;
    double m_chroma;
};

// The six palettes of a seed, with the chromas of Material's "tonal spot" scheme
// (SchemeTonalSpot: primary 36, secondary 16, tertiary hue + 60 at 24, neutral 6,
// neutral variant 8), not the older CorePalette.of (primary max(48, c), neutral 4).
struct CorePalette {
    TonalPalette primary;
    TonalPalette secondary;
    TonalPalette tertiary;
    TonalPalette neutral;
    TonalPalette neutralVariant;
    TonalPalette error;

    static CorePalette of(uint32_t seed);
};

// Tonal spot, dark, standard contrast: the colour roles the app draws with.
struct DarkScheme {
    uint32_t primary = 0;
    uint32_t onPrimary = 0;
    uint32_t primaryContainer = 0;
    uint32_t onPrimaryContainer = 0;
    uint32_t inversePrimary = 0;
    uint32_t secondary = 0;
    uint32_t onSecondary = 0;
    uint32_t secondaryContainer = 0;
    uint32_t onSecondaryContainer = 0;
    uint32_t tertiary = 0;
    uint32_t onTertiary = 0;
    uint32_t tertiaryContainer = 0;
    uint32_t onTertiaryContainer = 0;
    uint32_t error = 0;
    uint32_t onError = 0;
    uint32_t errorContainer = 0;
    uint32_t onErrorContainer = 0;
    uint32_t background = 0;
    uint32_t onBackground = 0;
    uint32_t surface = 0;
    uint32_t onSurface = 0;
    uint32_t surfaceVariant = 0;
    uint32_t onSurfaceVariant = 0;
    uint32_t surfaceDim = 0;
    uint32_t surfaceBright = 0;
    uint32_t surfaceContainerLowest = 0;
    uint32_t surfaceContainerLow = 0;
    uint32_t surfaceContainer = 0;
    uint32_t surfaceContainerHigh = 0;
    uint32_t surfaceContainerHighest = 0;
    uint32_t surfaceTint = 0;
    uint32_t inverseSurface = 0;
    uint32_t onInverseSurface = 0;
    uint32_t outline = 0;
    uint32_t outlineVariant = 0;
    uint32_t shadow = 0;
    uint32_t scrim = 0;

    static DarkScheme fromSeed(uint32_t seed);
    static DarkScheme fromCorePalette(const CorePalette& palettes);

    // Where each role comes from. One table drives fromCorePalette and lets callers (the QML
    // theme, tests) walk the roles by name.
    struct Role {
        std::string_view name;
        uint32_t DarkScheme::*value;
        TonalPalette CorePalette::*palette;
        int tone;
    };
    static std::span<const Role> roles();
};

} // namespace orvel::color
