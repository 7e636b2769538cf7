// The system's URL handler (the browser on a desktop): needs a GUI application.
#pragma once

#include "platform/url_opener.h"

namespace orvel {

class DesktopUrlOpener final : public UrlOpener {
public:
    QCoro::Task<bool> open(const QUrl& url) override;
};

} // namespace orvel
