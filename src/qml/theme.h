// The single visual theme: the dark Material 3 scheme of the seed colour, with a black
// background, and the five text roles the views use.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace orvel {

// A text role: font (family, size, weight, letter spacing), line height in pixels, colour.
class TextRole {
    Q_GADGET
    QML_VALUE_TYPE(textRole)
    Q_PROPERTY(QFont font MEMBER font CONSTANT)
    Q_PROPERTY(QColor color MEMBER color CONSTANT)
    Q_PROPERTY(qreal lineHeight MEMBER lineHeight CONSTANT)

public:
    QFont font;
    QColor color;
    qreal lineHeight = 0;
};

class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Colour scheme roles.
    Q_PROPERTY(QColor primary MEMBER m_primary CONSTANT)
    Q_PROPERTY(QColor onPrimary MEMBER m_onPrimary CONSTANT)
    Q_PROPERTY(QColor primaryContainer MEMBER m_primaryContainer CONSTANT)
    Q_PROPERTY(QColor onPrimaryContainer MEMBER m_onPrimaryContainer CONSTANT)
    Q_PROPERTY(QColor secondaryContainer MEMBER m_secondaryContainer CONSTANT)
    Q_PROPERTY(QColor onSecondaryContainer MEMBER m_onSecondaryContainer CONSTANT)
    Q_PROPERTY(QColor background MEMBER m_background CONSTANT)
    Q_PROPERTY(QColor onBackground MEMBER m_onBackground CONSTANT)
    Q_PROPERTY(QColor surface MEMBER m_surface CONSTANT)
    Q_PROPERTY(QColor onSurface MEMBER m_onSurface CONSTANT)
    Q_PROPERTY(QColor surfaceVariant MEMBER m_surfaceVariant CONSTANT)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER m_onSurfaceVariant CONSTANT)
    Q_PROPERTY(QColor surfaceContainerLow MEMBER m_surfaceContainerLow CONSTANT)
    Q_PROPERTY(QColor surfaceContainerHigh MEMBER m_surfaceContainerHigh CONSTANT)
    Q_PROPERTY(QColor surfaceContainerHighest MEMBER m_surfaceContainerHighest CONSTANT)
    Q_PROPERTY(QColor outline MEMBER m_outline CONSTANT)
    Q_PROPERTY(QColor error MEMBER m_error CONSTANT)
    Q_PROPERTY(QColor scrim MEMBER m_scrim CONSTANT)
    // The theme's dark primary colour.
    Q_PROPERTY(QColor primaryDark MEMBER m_primaryDark CONSTANT)
    // Text roles.
    Q_PROPERTY(orvel::TextRole titleLarge MEMBER m_titleLarge CONSTANT)
    Q_PROPERTY(orvel::TextRole titleMedium MEMBER m_titleMedium CONSTANT)
    Q_PROPERTY(orvel::TextRole titleSmall MEMBER m_titleSmall CONSTANT)
    Q_PROPERTY(orvel::TextRole bodyLarge MEMBER m_bodyLarge CONSTANT)
    Q_PROPERTY(orvel::TextRole bodyMedium MEMBER m_bodyMedium CONSTANT)
    Q_PROPERTY(orvel::TextRole labelLarge MEMBER m_labelLarge CONSTANT)

public:
    static constexpr quint32 kSeed = 0xFF453C31;

    // The one theme, created on first use and kept for the life of the process.
    static Theme* instance();
    static Theme* create(QQmlEngine*, QJSEngine*);

    const TextRole& titleLarge() const { return m_titleLarge; }
    const TextRole& titleMedium() const { return m_titleMedium; }
    const TextRole& titleSmall() const { return m_titleSmall; }
    const TextRole& bodyLarge() const { return m_bodyLarge; }
    const TextRole& bodyMedium() const { return m_bodyMedium; }
    QColor primary() const { return m_primary; }
    QColor background() const { return m_background; }
    QColor onBackground() const { return m_onBackground; }
    QColor error() const { return m_error; }
    QColor primaryDark() const { return m_primaryDark; }

private:
    // Private, so that QML takes the one theme through create().
    Theme();

    QColor m_primary, m_onPrimary, m_primaryContainer, m_onPrimaryContainer;
    QColor m_secondaryContainer, m_onSecondaryContainer;
    QColor m_background, m_onBackground, m_surface, m_onSurface, m_surfaceVariant,
        m_onSurfaceVariant, m_surfaceContainerLow, m_surfaceContainerHigh,
        m_surfaceContainerHighest, m_outline, m_error, m_scrim, m_primaryDark;
    TextRole m_titleLarge, m_titleMedium, m_titleSmall, m_bodyLarge, m_bodyMedium, m_labelLarge;
};

} // namespace orvel
