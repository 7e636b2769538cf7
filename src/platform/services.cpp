/*
 * Keeps one process-wide set of service pointers; the accessors look their pointer up on each call
 * and throw OrvelError while it is null.
 */
#include "platform/services.h"

#include "platform/failures.h"
#include "platform/run_log.h"

namespace orvel {

Services& services() {
    // Built on the first call with every pointer null; callers share this one object, so an
    // assignment through the reference shows in later lookups.
    static Services instance;
    return instance;
}

namespace {
template <typename T> T& require(T* service, const char* name) {
    if (!service)
        throw OrvelError(QStringLiteral("The %1 service is not available").arg(QLatin1String(name)));
    return *service;
}
} // namespace

Console& console() { return require(services().console, "console"); }
SerialPorts& serialPorts() { return require(services().serial, "serial port"); }
UsbBus& usbBus() { return require(services().usb, "USB"); }
Clock& clock() { return require(services().clock, "clock"); }
Downloader& downloader() { return require(services().downloader, "downloader"); }
HttpClient& httpClient() { return require(services().http, "HTTP client"); }
Assets& assets() { return require(services().assets, "asset"); }
TempDirLookup& tempDirLookup() { return require(services().tempDir, "temporary directory lookup"); }
UrlOpener& urlOpener() { return require(services().urlOpener, "URL opener"); }

void printLine(const QString& line) {
    // Tested here because console() would throw: without a console the line still reaches the log.
    if (services().console)
        services().console->print(line);
    // Dropped unless a run is recording, between begin() and end().
    runLog().append(line);
}

} // namespace orvel
