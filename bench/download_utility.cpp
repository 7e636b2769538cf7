// One getLatestFirmware against the local HTTPS host: the utility's real downloader, TLS
// configuration, DFU suffix check and temporary directory, timed from the call to its result.
//   bench_download AUTHORITY CA_FILE BASE_DIR
// Prints the time, the saved file's path and its size.
#include "await.h"
#include "bench_clock.h"
#include "core/update_engine.h"
#include "hosted_services.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_download AUTHORITY CA_FILE BASE_DIR\n");
        return 2;
    }
    orvel::bench::HostedServices hosted(argv[1], argv[2], argv[3]);
    orvel::UpdateEngine engine{hosted.services()};
    const long long start = orvel::bench::monotonicNs();
    const QString path = orvel::test::run(engine.getLatestFirmware(QString::fromLocal8Bit(argv[3])))
                             .value_or(QString());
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
