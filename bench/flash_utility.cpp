// One whole update of a device already in its bootloader: the real seams (libserialport,
// libusb, Qt Network, the packed dfu-util, the private temporary directory) except the clock,
// which records the waits the sequence asks for instead of waiting them out.
//   bench_flash AUTHORITY CA_FILE BASE_DIR
// Prints the time from the "update-working" status to "update-complete", and the waits
// asked for in between (left out of that time); the split of that time by the three tool runs
// (write, read-back, leave): when each run's step began, and when the tool's first line came
// (its process started, its libraries loaded, its banner printed); and the look for the
// restart apart: from "update-complete" until the Orvel is seen running again.
#include "await.h"
#include "bench_clock.h"
#include "core/update_engine.h"
#include "fakes.h"
#include "hosted_services.h"

#include "platform/console.h"

#include <QCoreApplication>

#include <cstdio>
#include <map>
#include <string>

namespace {
// Passes every line on, and keeps when the first tool line after each step's start came.
class TimingConsole final : public orvel::Console {
public:
    explicit TimingConsole(orvel::Console* next) : m_next(next) {}
    void print(const QString& line) override {
        if (!m_awaitingLine.empty() && line.startsWith(QLatin1String("stdout: "))) {
            firstLines[m_awaitingLine] = orvel::bench::monotonicNs();
            m_awaitingLine.clear();
        }
        if (m_next)
            m_next->print(line);
    }
    void stepStarted(const std::string& step) { m_awaitingLine = step; }
    std::map<std::string, long long> firstLines;

private:
    orvel::Console* m_next;
    std::string m_awaitingLine;
};
} // namespace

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
    TimingConsole console(orvel::installConsole(nullptr));
    orvel::installConsole(&console);
    std::map<std::string, long long> steps;
    QObject::connect(&engine, &orvel::UpdateEngine::stepChanged, &application, [&] {
        static const std::map<orvel::DeviceStep, std::string> kRuns = {
            {orvel::DeviceStep::erasing, "write"},
            {orvel::DeviceStep::checking, "read-back"},
            {orvel::DeviceStep::leaving, "leave"},
        };
        if (const auto run = kRuns.find(engine.step());
            run != kRuns.end() && !steps.count(run->second)) {
            steps[run->second] = orvel::bench::monotonicNs();
            console.stepStarted(run->second);
        }
    });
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
    for (const char* run : {"write", "read-back", "leave"}) {
        if (!steps.count(run) || !console.firstLines.count(run)) {
            std::fprintf(stderr, "bench_flash: no start or first line seen for the %s run\n", run);
            return 1;
        }
        std::printf("run-ns %s %lld %lld\n", run, steps[run] - working,
                    console.firstLines[run] - working);
    }
    std::printf("flash-ns %lld\nlook-ns %lld\nwaits-ms %lld\n", complete - working,
                restarted - complete, waitedMs);
    std::fflush(stdout);
    return 0;
}
