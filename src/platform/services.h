// The seams the core reaches the outside through, as one bundle. The application's wiring fills
// it with the real adapters and hands it to the core; tests hand it fakes. The bundle points at
// services it does not own: they outlive every holder made with it.
#pragma once

#include "platform/assets.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/device_events.h"
#include "platform/downloader.h"
#include "platform/failures.h"
#include "platform/http_client.h"
#include "platform/run_lock.h"
#include "platform/serial_ports.h"
#include "platform/sleep_inhibitor.h"
#include "platform/temp_dir.h"
#include "platform/url_opener.h"
#include "platform/usb_bus.h"

namespace orvel {

struct Services {
    Console* console = nullptr;
    SerialPorts* serial = nullptr;
    UsbBus* usb = nullptr;
    Clock* clock = nullptr;
    Downloader* downloader = nullptr;
    HttpClient* http = nullptr;
    Assets* assets = nullptr;
    TempDirLookup* tempDir = nullptr;
    UrlOpener* urlOpener = nullptr;
    // None where the system sends no device events: the watch then rescans every second.
    DeviceEventSource* deviceEvents = nullptr;
    RunLocks* runLocks = nullptr;
    SleepInhibitor* inhibitor = nullptr;
};

// The service, or a clear error where it is used when the wiring left it out (a registration
// that failed at start-up, a test that needs none).
template <typename T> T& require(T* service, const char* name) {
    if (!service)
        throw OrvelError(
            QStringLiteral("The %1 service is not available").arg(QLatin1String(name)));
    return *service;
}

} // namespace orvel
