/*
 * Builds the web addresses from one authority: the build setting, unless an override that is not
 * empty has been stored.
 */
#include "core/web_host.h"

#include <QHostAddress>

namespace orvel::webhost {

namespace {
QString& authorityOverride() {
    static QString value;
    return value;
}

QString authority() {
    return authorityOverride().isEmpty() ? host() : authorityOverride();
}

QUrl onHost(const QString& path) {
    // Joined without a separator, so the path must bring its own leading slash.
    return QUrl(QStringLiteral("https://") + authority() + path);
}
} // namespace

QString host() {
    return QStringLiteral(ORVEL_WEB_HOST);
}

void overrideAuthorityForTesting(const QString& authority) {
    authorityOverride() = authority;
}

QUrl firmwareUrl() {
    return onHost(QLatin1String(firmwarePath));
}

QUrl releaseNotesUrl() {
    return onHost(QStringLiteral("/") + QLatin1String(releaseNotesFile));
}

QString driverPackageLink() {
    QString name = authority();
    const QString bareHost = QUrl(QStringLiteral("https://") + name).host();
    // An address or a name that already is the www form stays as it is.
    if (!name.startsWith(QLatin1String("www.")) && QHostAddress(bareHost).isNull())
        name.prepend(QLatin1String("www."));
    return QStringLiteral("https://") + name + QLatin1String(driverPackagePath);
}

} // namespace orvel::webhost
