// One HTTPS GET with its status, Content-Type and complete body; each request has its own client.
#pragma once

#include "platform/transfer_guard.h"

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

namespace orvel {

struct HttpResponse {
    int status = 0;
    QByteArray contentType; // raw header value, empty when missing
    QByteArray body;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Completes with any HTTP answer, error statuses included; throws NetworkError when
    // no answer could be had (no network, refused connection, failed TLS handshake, a
    // stalled or dripping host, a body over the size limit).
    virtual QCoro::Task<HttpResponse> get(QUrl url) = 0;
};

// What we fetch this way is a page of text: a larger body is not one, and holding it all in
// memory would freeze the window.
inline constexpr qint64 kMaxTextBody = 1024 * 1024;

class NetworkHttpClient final : public HttpClient {
public:
    explicit NetworkHttpClient(TransferLimits limits = textLimits()) : m_limits(limits) {}
    QCoro::Task<HttpResponse> get(QUrl url) override;

    static TransferLimits textLimits() {
        TransferLimits limits;
        limits.maxBytes = kMaxTextBody;
        return limits;
    }

private:
    TransferLimits m_limits;
};

} // namespace orvel
