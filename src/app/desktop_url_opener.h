// The system's URL handler (the browser on a desktop): needs a GUI application.
#pragma once

#include "app/wiring.h"
#include "platform/url_opener.h"

namespace orvel {

class DesktopUrlOpener final : public UrlOpener {
public:
    QCoro::Task<bool> open(const QUrl& url) override;
};

// The window's registration of the one desktop URL opener into services.
ServiceRegistration desktopUrlOpenerRegistration(Services& services);

} // namespace orvel
