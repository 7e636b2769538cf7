#include "app/service_registration.h"

#include "platform/console_lines.h"
#include "platform/errors.h"
#include "platform/services.h"

#include <QStandardPaths>

namespace orvel {

void registerPlatformServices(const QList<ServiceRegistration>& registrations) {
    for (const ServiceRegistration& registration : registrations) {
        try {
            registration.registerService();
        } catch (const std::exception& e) {
            printLine(lines::serviceRegistrationFailed(registration.name, QString::fromUtf8(e.what())));
        } catch (...) {
            printLine(lines::serviceRegistrationFailed(registration.name, QStringLiteral("unknown error")));
        }
    }
}

QList<ServiceRegistration> platformServiceRegistrations() {
    return {
        {QStringLiteral("temporary directory lookup"),
         [] {
             if (QStandardPaths::writableLocation(QStandardPaths::TempLocation).isEmpty())
                 throw OrvelError(QStringLiteral("the system names no temporary directory"));
             static PrivateTempDir tempDir;
             services().tempDir = &tempDir;
         }},
        {QStringLiteral("URL opener"),
         [] {
             static DesktopUrlOpener opener;
             services().urlOpener = &opener;
         }},
    };
}

} // namespace orvel
