// The utility's own services for a bench against the local HTTPS host: the private temporary
// directory under BASE_DIR, the host's address and its CA trusted through the code's own seams
// (what the demo launcher does for its local host; the product trusts only the system's CAs).
// The benches take AUTHORITY CA_FILE BASE_DIR as their three arguments.
#pragma once

#include "app/wiring.h"
#include "core/web_host.h"
#include "platform/temp_dir.h"
#include "platform/tls.h"

#include <QSslCertificate>
#include <QString>

namespace orvel::bench {

class HostedServices {
public:
    HostedServices(const char* authority, const char* caFile, const char* baseDir)
        : m_tempDir(QString::fromLocal8Bit(baseDir), QString(), QString()),
          m_services(productionServices()) {
        m_services.tempDir = &m_tempDir;
        webhost::overrideAuthorityForTesting(QString::fromLocal8Bit(authority));
        addTrustedCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(caFile)));
    }
    HostedServices(const HostedServices&) = delete;
    HostedServices& operator=(const HostedServices&) = delete;

    Services& services() { return m_services; }

private:
    PrivateTempDir m_tempDir;
    Services m_services;
};

} // namespace orvel::bench
