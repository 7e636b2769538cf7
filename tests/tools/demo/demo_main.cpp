// The utility as shipped, pointed at the demo's local HTTPS host: the host's address and CA
// come from the environment. Only the demo builds this; the product has no such switch.
// ORVEL_DEMO_TIME_SCALE, when set, shortens the update sequence's waits by that factor (0.01
// turns the 32-second wait for a bootloader that never shows into a third of a second).
// ORVEL_DEMO_SILENCE_MS, when set, is how long the flashing tool may be silent before the
// hint (the command line's; the product waits 30 s).
// ORVEL_DEMO_RESCAN=1 makes --list --watch rescan every second, as where udevd does not run.
// ORVEL_DEMO_LOCK_DIR is the folder of the update locks; without it, the virtual Orvel's own
// folder (VIRTUAL_ORVEL_DIR), which stands for the machine the virtual Orvel is plugged into, so
// that every run at one virtual Orvel sees every other and tests side by side see none.
#include "app/application.h"
#include "app/window.h"
#include "platform/clock.h"

#include <QCoroTimer>
#include <QtGlobal>

namespace {

class ScaledClock final : public orvel::Clock {
public:
    explicit ScaledClock(double scale) : m_scale(scale) {}
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
        co_await QCoro::sleepFor(
            std::chrono::milliseconds(qRound64(double(duration.count()) * m_scale)));
    }

private:
    double m_scale;
};

} // namespace

int main(int argc, char** argv) {
    orvel::LaunchOptions options;
    options.webAuthorityOverride = qEnvironmentVariable("ORVEL_DEMO_WEB_AUTHORITY");
    options.extraCaFile = qEnvironmentVariable("ORVEL_DEMO_CA_FILE");
    bool scaled = false;
    const double scale = qEnvironmentVariable("ORVEL_DEMO_TIME_SCALE").toDouble(&scaled);
    ScaledClock clock(scaled && scale >= 0 ? scale : 1.0);
    if (scaled && scale >= 0)
        options.clock = &clock;
    bool silenceGiven = false;
    const int silence = qEnvironmentVariableIntValue("ORVEL_DEMO_SILENCE_MS", &silenceGiven);
    if (silenceGiven && silence > 0)
        options.toolSilenceLimit = std::chrono::milliseconds(silence);
    options.rescanDevices = qEnvironmentVariable("ORVEL_DEMO_RESCAN") == QLatin1String("1");
    options.runLockDirectory = qEnvironmentVariable("ORVEL_DEMO_LOCK_DIR");
    if (options.runLockDirectory.isEmpty())
        options.runLockDirectory = qEnvironmentVariable("VIRTUAL_ORVEL_DIR");
    return orvel::runApplication(argc, argv, orvel::runWindow, options);
}
