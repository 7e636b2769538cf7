/*
 * Fetches one address into memory and separates an HTTP answer, which is returned whatever its
 * status, from a transfer that failed, which throws.
 */
#include "platform/http_client.h"

#include "platform/failures.h"
#include "platform/tls.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <memory>

namespace orvel {

QCoro::Task<HttpResponse> NetworkHttpClient::get(QUrl url) {
    // Declared before the reply so that it is destroyed after it; the manager would otherwise
    // delete its child reply first and the unique_ptr would delete it again.
    QNetworkAccessManager manager;
    QNetworkRequest request = httpsRequest(url);
    request.setTransferTimeout(int(m_limits.stall.count()));
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    const TransferGuard* guard = new TransferGuard(reply.get(), m_limits);
    co_await qCoro(reply.get()).waitForFinished();

    // Tested first, so the guard's own reason is reported even when the reply also holds an error.
    if (!guard->reason().isEmpty())
        throw OrvelError(QStringLiteral("NetworkError: %1").arg(guard->reason()));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Connection-level errors (codes below 200) can also strike after the status line
    // arrived; the body is then incomplete.
    const bool connectionError = reply->error() != QNetworkReply::NoError &&
                                 reply->error() < QNetworkReply::ContentAccessDenied;
    // A 404 sets an error above this range and is returned as a response; a connection closed by
    // the host falls below it and throws.
    if (!status.isValid() || connectionError)
        throw OrvelError(QStringLiteral("NetworkError: %1").arg(reply->errorString()));
    HttpResponse response;
    response.status = status.toInt();
    response.contentType = reply->rawHeader("Content-Type");
    response.body = reply->readAll();
    co_return response;
}

} // namespace orvel
