// The one wiring place: the real services the utility reaches the outside through, built once
// and handed to the core. Tests, the demo and the benchmarks take these, or the same
// constructors with fakes, and change only the seams they replace.
#pragma once

#include "platform/services.h"

#include <QList>
#include <QString>
#include <functional>

namespace orvel {

struct ServiceRegistration {
    QString name;
    std::function<void()> registerService; // throws when the service cannot be had
};

// Tries each registration on its own, in order. A failure prints one console line that
// names the service and the error, and start-up goes on with the next one.
void registerPlatformServices(const QList<ServiceRegistration>& registrations);

// The registrations that may fail, each filling its seam in services: the temporary-directory
// lookup. The window adds the URL opener (app/desktop_url_opener.h), which needs a desktop.
QList<ServiceRegistration> platformServiceRegistrations(Services& services);

// libserialport, libusb, timers, Qt Network, the packed assets and standard output as the
// console (installed for printLine), then the registrations above. Built on the first call;
// every call returns the same services. No URL opener: the command line opens no links.
Services productionServices();

} // namespace orvel
