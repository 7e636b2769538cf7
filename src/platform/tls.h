// TLS settings for every request: certificates are always verified against the system's CAs,
// plus any CA added here (the tests' and the demo host's own). Nothing turns verification off.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace orvel {

void addTrustedCaCertificates(const QList<QSslCertificate>& certificates);
QSslConfiguration tlsConfiguration();

} // namespace orvel
