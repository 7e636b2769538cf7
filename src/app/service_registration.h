// Registration of the platform services that the shell sets up before the UI starts.
#pragma once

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

// The production registrations: the temporary-directory lookup, then the URL opener.
QList<ServiceRegistration> platformServiceRegistrations();

} // namespace orvel
