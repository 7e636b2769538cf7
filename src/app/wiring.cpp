/*
 * Builds the process's services on the first call to productionServices() and returns a copy of
 * the same set from then on. The concrete services are function-local statics and Services takes
 * their addresses, so a copy stays usable after the building lambda has returned. The console is
 * installed before the registrations run, because a registration that throws is reported through
 * printLine.
 */
#include "app/wiring.h"

#include "core/console_lines.h"
#include "platform/assets.h"
#include "platform/failures.h"

namespace orvel {

void registerPlatformServices(const QList<ServiceRegistration>& registrations) {
    for (const ServiceRegistration& registration : registrations) {
        try {
            registration.registerService();
        } catch (const std::exception& e) {
            printLine(
                lines::serviceRegistrationFailed(registration.name, QString::fromUtf8(e.what())));
        } catch (...) {
            // Something thrown that is not a std::exception carries no what() text, so a fixed
            // phrase fills its place.
            printLine(lines::serviceRegistrationFailed(registration.name,
                                                       QStringLiteral("unknown error")));
        }
    }
}

QList<ServiceRegistration> platformServiceRegistrations(Services& services) {
    // The lambda keeps a reference to services, so the list must be run while that object is
    // alive.
    return {
        // A temporary folder that is missing or cannot be written is found out by the run,
        // which names it on "Could not save the update" before the Orvel is touched.
        {QStringLiteral("temporary directory lookup"),
         [&services] {
             // Constructed when the registration runs, not when the list is built, so a throwing
             // constructor reaches the catch in registerPlatformServices and tempDir keeps its
             // earlier value.
             static PrivateTempDir tempDir;
             services.tempDir = &tempDir;
         }},
    };
}

Services productionServices() {
    static const Services wired = [] {
        static StdoutConsole console;
        static LibSerialPorts serial;
        static LibUsbBus usb;
        static TimerClock clock;
        static NetworkDownloader downloader;
        static NetworkHttpClient http;
        static ResourceAssets assets;
        // Constructed in either case, but deviceEvents is null when udevRuns() says no.
        static UdevMonitor udevMonitor;
        static FileRunLocks runLocks;
        static LogindInhibitor inhibitor;
        // The temporary directory comes from the registrations below.
        Services services{.console = &console,
                          .serial = &serial,
                          .usb = &usb,
                          .clock = &clock,
                          .downloader = &downloader,
                          .http = &http,
                          .assets = &assets,
                          .deviceEvents = udevRuns() ? &udevMonitor : nullptr,
                          .runLocks = &runLocks,
                          .inhibitor = &inhibitor};
        installConsole(&console);
        registerPlatformServices(platformServiceRegistrations(services));
        return services;
    }();
    return wired;
}

} // namespace orvel
