// One findOrvelDevices, repeated: the scan the home screen runs, with the real libserialport
// seam (under the virtual Orvel when the runner preloads it).
//   bench_scan SCANS
// Prints the median time of one scan and how many Orvel ports it found.
#include "app/wiring.h"
#include "bench_clock.h"
#include "core/device_list.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using orvel::bench::monotonicNs;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int scans = argc > 1 ? std::atoi(argv[1]) : 0;
    if (scans < 1) {
        std::fprintf(stderr, "usage: bench_scan SCANS\n");
        return 2;
    }
    const orvel::Services services = orvel::productionServices();
    orvel::DeviceList devices{services};
    std::vector<long long> times;
    // The first scan only warms up (first touches of the library and the state files).
    for (int i = 0; i <= scans; ++i) {
        const long long start = monotonicNs();
        QCoro::Task<orvel::ScanResult> scan = devices.findOrvelDevices();
        const long long end = monotonicNs();
        // With an Orvel port listed the scan never waits; a scan that did would have gone on
        // to probe USB, which is not what this figure measures.
        if (!scan.isReady() || devices.value()->size() != 1) {
            std::fprintf(stderr, "bench_scan: the scan did not find exactly one Orvel port\n");
            return 1;
        }
        if (i > 0)
            times.push_back(end - start);
    }
    std::sort(times.begin(), times.end());
    std::printf("scan-ns %lld\nfound %lld\n", times[times.size() / 2],
                static_cast<long long>(devices.value()->size()));
    std::fflush(stdout);
    return 0;
}
