// One HTTPS GET with its status, Content-Type and complete body; each request has its own client.
#pragma once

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
    // no answer could be had (no network, refused connection, failed TLS handshake).
    virtual QCoro::Task<HttpResponse> get(QUrl url) = 0;
};

class NetworkHttpClient final : public HttpClient {
public:
    QCoro::Task<HttpResponse> get(QUrl url) override;
};

} // namespace orvel
