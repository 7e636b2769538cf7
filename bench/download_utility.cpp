// One getLatestFirmware against the local HTTPS host: the utility's real downloader, TLS
// configuration, DFU suffix check and temporary directory, timed from the call to its result.
//   bench_download AUTHORITY CA_FILE BASE_DIR
// Prints the time, the saved file's path and its size.
#include "await.h"
#include "bench_clock.h"
#include "core/web_host.h"
#include "app/wiring.h"
#include "platform/temp_dir.h"
#include "platform/tls.h"
#include "core/update_engine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSslCertificate>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_download AUTHORITY CA_FILE BASE_DIR\n");
        return 2;
    }
    // The utility's own services, with the temporary directory under BASE_DIR.
    orvel::PrivateTempDir tempDir(QString::fromLocal8Bit(argv[3]));
    orvel::Services services = orvel::productionServices();
    services.tempDir = &tempDir;
    // What the demo launcher does for its local host; the product trusts only the system's CAs.
    orvel::webhost::overrideAuthorityForTesting(QString::fromLocal8Bit(argv[1]));
    orvel::addTrustedCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2])));

    orvel::UpdateEngine notifier{services};
    const long long start = orvel::bench::monotonicNs();
    const QString path = orvel::test::run(notifier.getLatestFirmware()).value_or(QString());
    const long long end = orvel::bench::monotonicNs();
    const QFileInfo saved(path);
    if (!saved.isFile()) {
        std::fprintf(stderr, "bench_download: no firmware was saved (%s)\n", qPrintable(path));
        return 1;
    }
    std::printf("download-ns %lld\npath %s\nbytes %lld\n", end - start, qPrintable(path),
                static_cast<long long>(saved.size()));
    std::fflush(stdout);
    return 0;
}
