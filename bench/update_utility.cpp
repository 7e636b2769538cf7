// One whole update as an owner waits for it: the Orvel in its normal mode, "Yes, update!"
// handled by the same action the confirmation's button calls (Actions.confirmUpdate), every
// real seam and the real clock: the 1200-baud touch, the download, the 2-second wait, the
// bootloader probe and the packed dfu-util.
//   bench_update AUTHORITY CA_FILE BASE_DIR
// Prints the time from the action until the Orvel is seen running again (the look for its
// restart ended on it), and where it went: up to "update-working" (the touch and the download),
// from there to the tool's first line, and the look's own part after "update-complete".
#include "bench_clock.h"
#include "core/device_list.h"
#include "core/update_engine.h"
#include "core/updater_core.h"
#include "hosted_services.h"
#include "qml/ui_actions.h"

#include <QGuiApplication>

#include <cstdio>

using orvel::bench::monotonicNs;

int main(int argc, char** argv) {
    // The window's kind of application and event loop; no window is needed for the road.
    QGuiApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_update AUTHORITY CA_FILE BASE_DIR\n");
        return 2;
    }
    orvel::bench::HostedServices hosted(argv[1], argv[2], argv[3]);
    orvel::UpdaterCore core{hosted.services()};

    // The home screen's scan, before the owner gets to the button; not timed.
    orvel::DeviceList& devices = core.deviceList();
    QCoro::Task<orvel::ScanResult> scan = devices.findOrvelDevices();
    if (!scan.isReady() || devices.value()->size() != 1) {
        std::fprintf(stderr, "bench_update: the scan did not find exactly one Orvel port\n");
        return 1;
    }
    const orvel::PortHandlePtr port = devices.value()->first();

    orvel::UpdateEngine& engine = core.updateEngine();
    long long start = 0, working = 0, progress = 0, complete = 0;
    engine.watch(&application, [&] {
        const orvel::UpdateStatus& status = *engine.value();
        const long long now = monotonicNs();
        if (!working && status.stage() == orvel::Stage::Working)
            working = now;
        if (working && !progress && status.progress() > 0.0)
            progress = now;
        if (!complete && status.stage() == orvel::Stage::Complete)
            complete = now;
    });
    long long restarted = 0;
    QObject::connect(&engine, &orvel::UpdateEngine::proofChanged, &application, [&] {
        if (!restarted && engine.restartOutcome() == orvel::RestartOutcome::restarted)
            restarted = monotonicNs();
    });
    // The run ends once the look for the restart has.
    QObject::connect(&engine, &orvel::UpdateEngine::runningChanged, &application, [&] {
        if (complete && !engine.isRunning())
            QCoreApplication::quit();
    });
    orvel::UiActions actions;
    QMetaObject::invokeMethod(
        &application,
        [&] {
            start = monotonicNs();
            actions.confirmUpdate(orvel::Port::toVariant(port));
        },
        Qt::QueuedConnection);
    QGuiApplication::exec();

    const orvel::UpdateStatus& status = *engine.value();
    if (status.reading() != orvel::StatusReading::Complete || !working || !progress || !complete) {
        std::fprintf(stderr, "bench_update: the update did not complete (error %lld)\n",
                     static_cast<long long>(status.error().errorCode()));
        return 1;
    }
    if (!restarted) {
        std::fprintf(stderr, "bench_update: the Orvel was not seen restarting\n");
        return 1;
    }
    std::printf("update-ns %lld\nworking-ns %lld\nfirst-progress-ns %lld\nlook-ns %lld\n",
                restarted - start, working - start, progress - working, restarted - complete);
    std::fflush(stdout);
    return 0;
}
