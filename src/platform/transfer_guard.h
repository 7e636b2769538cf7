// Limits every transfer of ours shares, so that a silent or dripping host ends in a failure
// instead of keeping a spinner up for ever.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

class QNetworkReply;

namespace orvel {

struct TransferLimits {
    // No byte at all for this long ends the transfer (Qt's own transfer timeout).
    std::chrono::milliseconds stall{30000};
    // Fewer than floorBytes within any window of this length ends it too: a host that sends a
    // byte every few seconds never stalls, but it never finishes either.
    std::chrono::milliseconds window{30000};
    qint64 floorBytes = 4096;
    // A body larger than this is refused as it arrives (0: no cap).
    qint64 maxBytes = 0;
};

// Watches one reply against the limits and aborts it when one is broken; reason() then says
// which. Tied to the reply's life: construct it right after the request is sent.
class TransferGuard final : public QObject {
    Q_OBJECT

public:
    TransferGuard(QNetworkReply* reply, const TransferLimits& limits);

    // Empty while no limit was broken.
    QString reason() const { return m_reason; }

private:
    void received(qint64 total, qint64 announced);
    void endOfWindow();
    void abort(const QString& reason);

    QNetworkReply* m_reply;
    TransferLimits m_limits;
    QTimer m_window;
    qint64 m_total = 0;
    qint64 m_atWindowStart = 0;
    QString m_reason;
};

} // namespace orvel
