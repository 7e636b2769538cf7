// Tonal palettes, the seed's core palettes and the dark scheme built from them.
// Copyright 2021-2024 Google LLC (material-color-utilities), Apache License 2.0; ported to C++
// and changed by Brindle Ltd. See packaging/NOTICE.
#include "color/color_math.h"
#include "color/material_color.h"

#include <array>

namespace orvel::color {
namespace {

// For yellow hues the reference takes tone 99 as the average of tones 98 and 100 rather than
// from the solver; matching it bit for bit means doing the same.
bool isYellow(double hue) {
    return hue >= 105 && hue < 125;
}

uint32_t averageArgb(uint32_t argb1, uint32_t argb2) {
    const auto channel = [&](int shift) {
        const int c1 = int((argb1 >> shift) & 0xff);
        const int c2 = int((argb2 >> shift) & 0xff);
        return int(detail::jsRound((c1 + c2) / 2.0));
    };
    return detail::argbFromRgb(channel(16), channel(8), channel(0));
}

using P = CorePalette;
using S = DarkScheme;

// Material's DynamicScheme resolves each role through contrast curves and tone-pair constraints.
// In the dark tonal spot scheme at standard contrast every constraint is already met by the
// role's nominal tone, whatever the seed, so the roles are plain palette tones; golden.json pins
// that against the reference for every role.
constexpr std::array kRoles = {
    S::Role{"primary", &S::primary, &P::primary, 80},
    S::Role{"onPrimary", &S::onPrimary, &P::primary, 20},
    S::Role{"primaryContainer", &S::primaryContainer, &P::primary, 30},
    S::Role{"onPrimaryContainer", &S::onPrimaryContainer, &P::primary, 90},
    S::Role{"inversePrimary", &S::inversePrimary, &P::primary, 40},
    S::Role{"secondary", &S::secondary, &P::secondary, 80},
    S::Role{"onSecondary", &S::onSecondary, &P::secondary, 20},
    S::Role{"secondaryContainer", &S::secondaryContainer, &P::secondary, 30},
    S::Role{"onSecondaryContainer", &S::onSecondaryContainer, &P::secondary, 90},
    S::Role{"tertiary", &S::tertiary, &P::tertiary, 80},
    S::Role{"onTertiary", &S::onTertiary, &P::tertiary, 20},
    S::Role{"tertiaryContainer", &S::tertiaryContainer, &P::tertiary, 30},
    S::Role{"onTertiaryContainer", &S::onTertiaryContainer, &P::tertiary, 90},
    S::Role{"error", &S::error, &P::error, 80},
    S::Role{"onError", &S::onError, &P::error, 20},
    S::Role{"errorContainer", &S::errorContainer, &P::error, 30},
    S::Role{"onErrorContainer", &S::onErrorContainer, &P::error, 90},
    S::Role{"background", &S::background, &P::neutral, 6},
    S::Role{"onBackground", &S::onBackground, &P::neutral, 90},
    S::Role{"surface", &S::surface, &P::neutral, 6},
    S::Role{"onSurface", &S::onSurface, &P::neutral, 90},
    S::Role{"surfaceVariant", &S::surfaceVariant, &P::neutralVariant, 30},
    S::Role{"onSurfaceVariant", &S::onSurfaceVariant, &P::neutralVariant, 80},
    S::Role{"surfaceDim", &S::surfaceDim, &P::neutral, 6},
    S::Role{"surfaceBright", &S::surfaceBright, &P::neutral, 24},
    S::Role{"surfaceContainerLowest", &S::surfaceContainerLowest, &P::neutral, 4},
    S::Role{"surfaceContainerLow", &S::surfaceContainerLow, &P::neutral, 10},
    S::Role{"surfaceContainer", &S::surfaceContainer, &P::neutral, 12},
    S::Role{"surfaceContainerHigh", &S::surfaceContainerHigh, &P::neutral, 17},
    S::Role{"surfaceContainerHighest", &S::surfaceContainerHighest, &P::neutral, 22},
    S::Role{"surfaceTint", &S::surfaceTint, &P::primary, 80},
    S::Role{"inverseSurface", &S::inverseSurface, &P::neutral, 90},
    S::Role{"onInverseSurface", &S::onInverseSurface, &P::neutral, 20},
    S::Role{"outline", &S::outline, &P::neutralVariant, 60},
    S::Role{"outlineVariant", &S::outlineVariant, &P::neutralVariant, 30},
    S::Role{"shadow", &S::shadow, &P::neutral, 0},
    S::Role{"scrim", &S::scrim, &P::neutral, 0},
};

} // namespace

TonalPalette TonalPalette::fromHueAndChroma(double hue, double chroma) {
    return TonalPalette(hue, chroma);
}

TonalPalette TonalPalette::fromArgb(uint32_t argb) {
    const Hct hct = Hct::fromArgb(argb);
    return TonalPalette(hct.hue, hct.chroma);
}

uint32_t TonalPalette::tone(int tone) const {
    if (tone == 99 && isYellow(m_hue))
        return averageArgb(this->tone(98), this->tone(100));
    return Hct::toArgb(m_hue, m_chroma, tone);
}

CorePalette CorePalette::of(uint32_t seed) {
    const Hct hct = Hct::fromArgb(seed);
    return {
        TonalPalette::fromHueAndChroma(hct.hue, 36.0),
        TonalPalette::fromHueAndChroma(hct.hue, 16.0),
        TonalPalette::fromHueAndChroma(detail::sanitizeDegrees(hct.hue + 60.0), 24.0),
        TonalPalette::fromHueAndChroma(hct.hue, 6.0),
        TonalPalette::fromHueAndChroma(hct.hue, 8.0),
        TonalPalette::fromHueAndChroma(25.0, 84.0),
    };
}

DarkScheme DarkScheme::fromSeed(uint32_t seed) {
    return fromCorePalette(CorePalette::of(seed));
}

DarkScheme DarkScheme::fromCorePalette(const CorePalette& palettes) {
    DarkScheme scheme;
    for (const Role& role : kRoles)
        scheme.*role.value = (palettes.*role.palette).tone(role.tone);
    return scheme;
}

std::span<const DarkScheme::Role> DarkScheme::roles() {
    return kRoles;
}

} // namespace orvel::color
