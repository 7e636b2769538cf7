// ErrorMessage: a failure as the user reads it — title, description, remedy steps, optional link.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace orvel {

// A value type without setters: the texts are given at construction, and a different message means
// a new object. Q_GADGET lets QML read the properties without the cost of a QObject.
class ErrorMessage {
    Q_GADGET
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QStringList steps READ steps CONSTANT)
    Q_PROPERTY(QVariant link READ linkVariant CONSTANT)

public:
    ErrorMessage() = default;
    // The texts are taken by value and moved into place, so a caller's temporaries are not copied.
    ErrorMessage(QString title, QString description, QStringList steps,
                 std::optional<QString> link = std::nullopt)
        : m_title(std::move(title)), m_description(std::move(description)),
          m_steps(std::move(steps)), m_link(std::move(link)) {}

    const QString& title() const { return m_title; }
    const QString& description() const { return m_description; }
    const QStringList& steps() const { return m_steps; }
    const std::optional<QString>& link() const { return m_link; }

    // Compares all four fields, so separately built messages with the same content are equal.
    bool operator==(const ErrorMessage&) const = default;

private:
    // QML has no use for a std::optional, so a missing link becomes an invalid QVariant, which QML
    // sees as undefined.
    QVariant linkVariant() const { return m_link ? QVariant(*m_link) : QVariant(); }

    QString m_title;
    QString m_description;
    QStringList m_steps;
    std::optional<QString> m_link;
};

} // namespace orvel
