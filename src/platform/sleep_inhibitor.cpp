#include "platform/sleep_inhibitor.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QScopeGuard>

namespace orvel {

namespace {
// logind answers at once; a bus that does not must not hold up the write for long.
constexpr int kCallTimeoutMs = 3000;
} // namespace

struct LogindInhibitor::Held {
    QDBusUnixFileDescriptor descriptor;
};

LogindInhibitor::LogindInhibitor(QString busAddress) : m_busAddress(std::move(busAddress)) {}
LogindInhibitor::~LogindInhibitor() = default;

QCoro::Task<> LogindInhibitor::take(QString why) {
    // Runs side by side (several devices) share one lock: the first take asks for it, the last
    // release drops it, so that no run's end lets sleep cut another run's write.
    if (m_users++ > 0)
        co_return;
    QDBusConnection bus =
        m_busAddress.isEmpty()
            ? QDBusConnection::systemBus()
            : QDBusConnection::connectToBus(m_busAddress,
                                            QStringLiteral("orvel-inhibitor ") + m_busAddress);
    if (!bus.isConnected())
        co_return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:shutdown") << QCoreApplication::applicationName() << why
         << QStringLiteral("block");
    // Deleted from the event loop: the coroutine may end while the watcher still emits.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs));
    const auto later = qScopeGuard([watcher] { watcher->deleteLater(); });
    if (!watcher->isFinished())
        co_await qCoro(watcher, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    if (m_users == 0 || reply.isError() || !reply.value().isValid())
        co_return; // released meanwhile, or no logind here: nothing to hold
    m_held = std::make_unique<Held>(Held{reply.value()});
}

void LogindInhibitor::release() {
    if (m_users > 0 && --m_users == 0)
        m_held.reset();
}

bool LogindInhibitor::isHeld() const {
    return m_held != nullptr;
}

} // namespace orvel
