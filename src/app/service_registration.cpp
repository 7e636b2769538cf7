/*
 * Each set-up step runs inside its own try block, so an exception from one never reaches the
 * caller or stops the loop. The production steps store their results as pointers in the record
 * that services() returns, so they must run before anything reads tempDir or urlOpener from it.
 */
#include "app/service_registration.h"

#include "core/console_lines.h"
#include "platform/failures.h"
#include "platform/services.h"
#include "app/desktop_url_opener.h"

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
             // Static, because services() keeps only the pointer and the object must outlive this
             // lambda. It is built on the first run that gets past the check above.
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
