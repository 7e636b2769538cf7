#include "platform/sleep_inhibitor.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QCoreApplication>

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
    release();
    QDBusConnection bus = m_busAddress.isEmpty()
                              ? QDBusConnection::systemBus()
                              : QDBusConnection::connectToBus(m_busAddress, QStringLiteral("orvel-inhibitor ") + m_busAddress);
    if (!bus.isConnected())
        co_return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:shutdown") << QCoreApplication::applicationName() << why
         << QStringLiteral("block");
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, kCallTimeoutMs));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = watcher;
    if (reply.isError() || !reply.value().isValid())
        co_return; // no logind here: nothing to hold
    m_held = std::make_unique<Held>(Held{reply.value()});
}

void LogindInhibitor::release() { m_held.reset(); }

bool LogindInhibitor::isHeld() const { return m_held != nullptr; }

} // namespace orvel
