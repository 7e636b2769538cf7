// TLS settings for every request: certificates are always verified, against the system's CAs;
// once a CA is added here (the tests' and the demo host's own), Qt no longer looks the system's
// up, and that CA is what the peer must chain to. Nothing turns verification off.
#pragma once

#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

namespace orvel {

void addTrustedCaCertificates(const QList<QSslCertificate>& certificates);
QSslConfiguration tlsConfiguration();

// A GET request as every fetch of ours makes it: verified TLS, and the body asked for as it
// is. Qt would otherwise ask for gzip and, when it decodes a body, drop Content-Length and
// take a connection closed midway for the end of it: a cut-off body would pass as whole.
QNetworkRequest httpsRequest(const QUrl& url);

} // namespace orvel
