// Seam over the system's URL handler (the browser on a desktop).
#pragma once

#include <QCoroTask>
#include <QUrl>

namespace orvel {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // True when the platform accepted the URL.
    virtual QCoro::Task<bool> open(const QUrl& url) = 0;
};

} // namespace orvel
