// The release notes of the newest firmware, fetched from the maker's web host.
#pragma once

#include "core/state_holder.h"
#include "platform/services.h"

#include <QCoroTask>
#include <QString>

namespace orvel {

inline const QString kInitialReleaseNotes =
    QStringLiteral("Unable to get newest firmware version...");

// Decodes a text body by the charset that the Content-Type header names; when it names none
// or one we do not know, as UTF-8 if the body is valid UTF-8 and as Latin-1 otherwise. Throws
// OrvelError for a malformed header or a body that is not valid in its declared charset.
QString decodeTextBody(const QByteArray& contentType, const QByteArray& body);

class ReleaseNotes : public StateHolder<const QString> {
    Q_OBJECT
    Q_PROPERTY(QString value READ valueForQml NOTIFY changed)

public:
    // The services must outlive the holder.
    explicit ReleaseNotes(const Services& services, QObject* parent = nullptr);
    ReleaseNotes(Services&&, QObject* = nullptr) = delete;

    // True when the text was replaced, false when the server answered with an error status.
    QCoro::Task<bool> getReleaseNotes();
    Q_INVOKABLE void startGetReleaseNotes();

private:
    const Services& m_services;
    QString valueForQml() const { return *value(); }
};

} // namespace orvel
