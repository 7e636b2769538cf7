// The platform services the core reaches the outside through. Production wiring lives in
// src/app; tests install fakes. A service that is missing raises a clear error where used.
#pragma once

#include "platform/assets.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/downloader.h"
#include "platform/http_client.h"
#include "platform/serial_ports.h"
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
};

Services& services();

// Accessors that fail loudly when a service was never registered.
Console& console();
SerialPorts& serialPorts();
UsbBus& usbBus();
Clock& clock();
Downloader& downloader();
HttpClient& httpClient();
Assets& assets();
TempDirLookup& tempDirLookup();
UrlOpener& urlOpener();

// Prints a diagnostic line.
void printLine(const QString& line);

} // namespace orvel
