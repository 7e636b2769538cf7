/*
 * Aborts a network reply that outgrows a size cap or brings too few bytes in a time window.
 * Progress signals update a running total, a repeating timer compares it with the total at the
 * previous tick, and both checks end in abort().
 */
#include "platform/transfer_guard.h"

#include <QNetworkReply>
#include <algorithm>

namespace orvel {

TransferGuard::TransferGuard(QNetworkReply* reply, const TransferLimits& limits)
    : QObject(reply), m_reply(reply), m_limits(limits) {
    connect(reply, &QNetworkReply::downloadProgress, this, &TransferGuard::received);
    connect(reply, &QNetworkReply::finished, &m_window, &QTimer::stop);
    m_window.setInterval(limits.window);
    connect(&m_window, &QTimer::timeout, this, &TransferGuard::endOfWindow);
    m_window.start();
}

void TransferGuard::received(qint64 total, qint64 announced) {
    m_total = total;
    if (m_limits.maxBytes <= 0 || !m_reason.isEmpty())
        return;
    // An announced length over the cap is refused before its body is read.
    const qint64 size = std::max(total, announced);
    if (size > m_limits.maxBytes)
        abort(QStringLiteral("the answer is larger than %1 bytes").arg(m_limits.maxBytes));
}

// With the default limits, a total that goes from 10000 to 13000 in one window gives 3000, below
// 4096, and ends the transfer.
void TransferGuard::endOfWindow() {
    const qint64 inWindow = m_total - m_atWindowStart;
    if (inWindow < m_limits.floorBytes) {
        abort(QStringLiteral("the host sent only %1 bytes in %2 s")
                  .arg(inWindow)
                  .arg(double(m_limits.window.count()) / 1000.0));
        return;
    }
    m_atWindowStart = m_total;
}

void TransferGuard::abort(const QString& reason) {
    // Set before the reply is aborted: that makes it emit finished(), whose handlers may read
    // reason().
    m_reason = reason;
    m_window.stop();
    m_reply->abort();
}

} // namespace orvel
