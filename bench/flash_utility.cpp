// One whole update of a device already in its bootloader: the real seams (libserialport,
// libusb, Qt Network, the packed dfu-util, the private temporary directory) except the clock,
// which records the waits the sequence asks for instead of waiting them out.
//   bench_flash AUTHORITY CA_FILE BASE_DIR
// Prints the time from the "update-working" status until the Orvel is seen running again (the
// look for its restart ended on it), the look's own part of that time, and the waits the
// sequence asked for before "update-complete" (left out of that time).
#include "await.h"
#include "bench_clock.h"
#include "core/update_engine.h"
#include "fakes.h"
#include "hosted_services.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_flash AUTHORITY CA_FILE BASE_DIR\n");
        return 2;
    }
    // The utility's own services, except the clock.
    orvel::test::FakeClock clock;
    orvel::bench::HostedServices hosted(argv[1], argv[2], argv[3]);
    hosted.services().clock = &clock;
    orvel::UpdateEngine engine{hosted.services()};
    long long working = 0;
    long long complete = 0;
    long long restarted = 0;
    qsizetype waitsBeforeComplete = 0;
    engine.watch(&application, [&] {
        const std::optional<orvel::Stage>& stage = engine.value()->stage();
        if (!working && stage == orvel::Stage::Working)
            working = orvel::bench::monotonicNs();
        if (!complete && stage == orvel::Stage::Complete) {
            complete = orvel::bench::monotonicNs();
            waitsBeforeComplete = clock.sleeps.size();
        }
    });
    QObject::connect(&engine, &orvel::UpdateEngine::proofChanged, &application, [&] {
        if (!restarted && engine.restartOutcome() == orvel::RestartOutcome::restarted)
            restarted = orvel::bench::monotonicNs();
    });
    orvel::test::run(engine.updateOrvelDevice(nullptr));

    const orvel::UpdateStatus& status = *engine.value();
    if (status.reading() != orvel::StatusReading::Complete || !working || !complete) {
        std::fprintf(stderr, "bench_flash: the update did not complete (error %lld)\n",
                     static_cast<long long>(status.error().errorCode()));
        return 1;
    }
    if (!restarted) {
        std::fprintf(stderr, "bench_flash: the Orvel was not seen restarting\n");
        return 1;
    }
    // The look's own rescans are no wait of the sequence's.
    long long waitedMs = 0;
    for (const std::chrono::milliseconds wait : clock.sleeps.first(waitsBeforeComplete))
        waitedMs += wait.count();
    std::printf("flash-ns %lld\nlook-ns %lld\nwaits-ms %lld\n", restarted - working,
                restarted - complete, waitedMs);
    std::fflush(stdout);
    return 0;
}
