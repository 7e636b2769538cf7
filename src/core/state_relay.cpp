/*
 * Awaits one change, then clears the relay's queued calls before the caller continues.
 */
#include "core/state_relay.h"

#include <QCoreApplication>
#include <QCoroSignal>

namespace orvel {

QCoro::Task<> nextChange(StateRelay& relay) {
    co_await qCoro(&relay, &StateRelay::changed);
    QCoreApplication::removePostedEvents(&relay, QEvent::MetaCall);
}

} // namespace orvel
