/*
 * Builds the TLS settings and GET requests used for HTTPS fetches. Added CAs sit in one
 * process-wide list that tlsConfiguration() reads on each call, so a CA must be added before the
 * request that relies on it is built.
 */
#include "platform/tls.h"

namespace orvel {

namespace {
QList<QSslCertificate>& extraCas() {
    static QList<QSslCertificate> list;
    return list;
}
} // namespace

void addTrustedCaCertificates(const QList<QSslCertificate>& certificates) {
    extraCas().append(certificates);
}

QSslConfiguration tlsConfiguration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!extraCas().isEmpty())
        configuration.addCaCertificates(extraCas());
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

QNetworkRequest httpsRequest(const QUrl& url) {
    QNetworkRequest request(url);
    request.setSslConfiguration(tlsConfiguration());
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

} // namespace orvel
