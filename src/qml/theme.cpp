#include "qml/theme.h"

#include "color/material_color.h"
#include "platform/startup_marks.h"

#include <QJSEngine>

namespace orvel {

namespace {
QColor argb(uint32_t value) {
    return QColor::fromRgba(value);
}

// The Material 3 type scale's role with a new size; weight, letter spacing and the line
// height's ratio to the size stay as the scale gives them.
TextRole role(int baseSize, int baseLineHeight, QFont::Weight weight, qreal tracking, int size,
              QColor color) {
    TextRole role;
    role.font.setFamily(QStringLiteral("Roboto"));
    role.font.setPixelSize(size);
    role.font.setWeight(weight);
    role.font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    role.font.setCapitalization(QFont::MixedCase);
    role.lineHeight = qRound(qreal(size) * baseLineHeight / baseSize);
    role.color = color;
    return role;
}
} // namespace

Theme::Theme() {
    markStartup("theme");
    const color::DarkScheme scheme = color::DarkScheme::fromSeed(kSeed);
    m_primary = argb(scheme.primary);
    m_onPrimary = argb(scheme.onPrimary);
    m_primaryContainer = argb(scheme.primaryContainer);
    m_onPrimaryContainer = argb(scheme.onPrimaryContainer);
    m_secondaryContainer = argb(scheme.secondaryContainer);
    m_onSecondaryContainer = argb(scheme.onSecondaryContainer);
    m_onBackground = argb(scheme.onBackground);
    m_surface = argb(scheme.surface);
    m_onSurface = argb(scheme.onSurface);
    m_surfaceVariant = argb(scheme.surfaceVariant);
    m_onSurfaceVariant = argb(scheme.onSurfaceVariant);
    m_outline = argb(scheme.outline);
    m_error = argb(scheme.error);
    m_scrim = argb(scheme.scrim);
    m_surfaceContainerLow = argb(scheme.surfaceContainerLow);
    m_surfaceContainerHigh = argb(scheme.surfaceContainerHigh);
    m_surfaceContainerHighest = argb(scheme.surfaceContainerHighest);
    // The scheme is dark, so the background is overridden to black and the derived dark
    // primary colour is black too.
    m_background = QColor(0xFF000000u);
    m_primaryDark = QColor(0xFF000000u);

    const QColor light = m_onSurface;
    const QColor grey(0xFF9E9E9Eu); // Material grey 500
    m_titleLarge = role(22, 28, QFont::Normal, 0.0, 58, light);
    m_titleMedium = role(16, 24, QFont::Medium, 0.15, 38, light);
    m_titleSmall = role(14, 20, QFont::Medium, 0.1, 24, light);
    m_bodyLarge = role(16, 24, QFont::Normal, 0.5, 22, grey);
    m_bodyMedium = role(14, 20, QFont::Normal, 0.25, 20, grey);
    m_labelLarge = role(14, 20, QFont::Medium, 0.1, 14, m_primary);
    markStartup("theme-end");
}

Theme* Theme::instance() {
    static Theme* theme = new Theme;
    return theme;
}

Theme* Theme::create(QQmlEngine*, QJSEngine*) {
    Theme* theme = instance();
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

} // namespace orvel
