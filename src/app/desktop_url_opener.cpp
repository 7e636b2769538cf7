/*
 * Passes URLs to QDesktopServices; the registration, when run, points services at one static
 * opener, which outlives the call that stores it.
 */
#include "app/desktop_url_opener.h"

#include <QDesktopServices>

namespace orvel {

QCoro::Task<bool> DesktopUrlOpener::open(const QUrl& url) {
    co_return QDesktopServices::openUrl(url);
}

ServiceRegistration desktopUrlOpenerRegistration(Services& services) {
    return {QStringLiteral("URL opener"), [&services] {
                static DesktopUrlOpener opener;
                services.urlOpener = &opener;
            }};
}

} // namespace orvel
