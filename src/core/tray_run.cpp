/*
 * Starts a list of devices in order, a limited number at once, and turns their ends into one exit
 * code. run() fills free places and then sleeps on m_wake, which is emitted when a device ends,
 * when one begins looking for its restart and when a stop request comes. Device signals pass
 * through onDeviceChange(), which records what it saw in the slot and lets judgeSilence() deal
 * with a quiet tool. onSignal() sets m_stop, which the starting loop, the silence rule and the
 * codes all read.
 */
#include "core/tray_run.h"

#include "core/console_lines.h"
#include "core/detached.h"
#include "core/exit_guard.h"
#include "platform/console.h"

#include <QPointer>
#include <algorithm>

namespace orvel {

TrayRun::TrayRun(QList<TrayDevice*> devices, Options options, Actions actions, QObject* parent)
    : QObject(parent), m_options(options), m_actions(std::move(actions)) {
    for (TrayDevice* device : devices)
        m_slots.append(Slot{.device = device, .cutReason = {}});
}

void TrayRun::tell(int device, const QString& text) {
    if (m_actions.tell)
        m_actions.tell(device, text);
}

bool TrayRun::anyWriting() const {
    return std::any_of(m_slots.begin(), m_slots.end(), [](const Slot& slot) {
        return slot.state == State::running && slot.device->isWriting();
    });
}

int TrayRun::running() const {
    return int(std::count_if(m_slots.begin(), m_slots.end(),
                             [](const Slot& slot) { return slot.state == State::running; }));
}

// Differs from running() by the devices looking for their restart: with a limit of 1, the next
// device starts while the first still looks.
int TrayRun::holdingSlots() const {
    return int(std::count_if(m_slots.begin(), m_slots.end(), [](const Slot& slot) {
        return slot.state == State::running && !slot.device->isLookingForRestart();
    }));
}

void TrayRun::onSignal(int signal) {
    printLine(lines::closingSignal(QString::fromLatin1(quitSignalName(signal))));
    const bool interrupt = SecondInterrupt::isInterrupt(signal);
    const bool secondInterrupt = m_secondInterrupt.note(signal, m_options.terminal);
    // Only the first signal is kept, so SIGINT followed by SIGTERM still ends with 130 (128 + 2).
    if (m_stop == 0)
        m_stop = signal;
    // Before any tool starts nothing is lost by ending at once; the second Ctrl+C is the
    // owner's explicit choice.
    if (secondInterrupt || !anyWriting()) {
        stopNow();
        return;
    }
    if (!m_waitTold) {
        m_waitTold = true;
        tell(-1, lines::finishingWriteFirst());
    }
    if (interrupt && m_options.terminal)
        tell(-1, lines::pressCtrlCAgain());
    for (int i = 0; i < size(); ++i) {
        Slot& slot = m_slots[i];
        if (slot.state != State::running)
            continue;
        slot.device->setClosingAfterWrite(true);
        // A tool already silent for its limit before its write was accepted (its owner had the
        // hint) is judged again now that a stop was asked.
        if (!slot.written && !slot.cut) {
            // judgeSilence() returns at once for a silence it has already seen; clearing the mark
            // lets it take the branch for a stop, as m_stop is set by now.
            slot.silentSeen = false;
            judgeSilence(i);
        }
    }
    emit m_wake.changed();
}

void TrayRun::stopNow() {
    m_endedEarly = true;
    emit m_wake.changed();
}

void TrayRun::start(int index) {
    Slot& slot = m_slots[index];
    slot.state = State::running;
    connect(slot.device, &TrayDevice::changed, this, [this, index] { onDeviceChange(index); });
    if (m_stop != 0)
        slot.device->setClosingAfterWrite(true);
    // Takes in the device's present state without waiting for its first changed signal.
    onDeviceChange(index);
    QPointer<TrayRun> self(this);
    // The lambda captures nothing and takes its values as parameters: those are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension.
    startDetached([](TrayDevice* device, QPointer<TrayRun> self, int index) -> QCoro::Task<> {
        try {
            co_await device->run();
        } catch (...) {
            // Said as any uncaught error is; the device still ends, or the tray would wait
            // for it for ever.
            reportUncaught(std::current_exception());
            if (self)
                self->m_slots[index].threw = true;
        }
        // The tray may have ended first (a stop that did not wait).
        if (!self)
            co_return;
        Slot& slot = self->m_slots[index];
        // Read once more before the state leaves running, because onDeviceChange() ignores the
        // slot from then on.
        slot.written = slot.written || slot.device->isWritten();
        slot.state = slot.device->wasStoppedUntouched() ? State::notStarted : State::ended;
        emit self->deviceChanged(index);
        emit self->m_wake.changed();
    }(slot.device, self, index));
}

void TrayRun::onDeviceChange(int index) {
    Slot& slot = m_slots[index];
    if (slot.state != State::running)
        return;
    // Once true it stays true, so a later failure of the leave cannot take the write back.
    slot.written = slot.written || slot.device->isWritten();
    const DeviceStep now = slot.device->step();
    if (now != slot.shown) {
        slot.shown = now;
        emit deviceChanged(index);
    }
    // Its slot is free for the next device.
    if (slot.device->isLookingForRestart() && !slot.looking) {
        slot.looking = true;
        emit m_wake.changed();
    }
    judgeSilence(index);
}

// Acts once for each silence: silentSeen holds back repeats until the tool is heard again, and a
// cut device is not judged further.
void TrayRun::judgeSilence(int index) {
    Slot& slot = m_slots[index];
    if (!slot.device->isToolSilent()) {
        slot.silentSeen = false;
        return;
    }
    if (slot.silentSeen || slot.cut)
        return;
    slot.silentSeen = true;
    if (slot.written) {
        // The firmware is on the device: a leave that says nothing is ended without a stop
        // request, and the device counts as written.
        tell(index, lines::leaveSilentEnding());
        slot.device->stopTool();
    } else if (m_stop != 0) {
        // This device's own tool no longer writes; every other device goes on.
        tell(index, size() == 1 ? lines::toolSilentClosingNow() : lines::toolSilentEnding());
        // Makes code() answer with the signal's code, such as 143 after SIGTERM, instead of the
        // failure code the ended tool leaves behind.
        slot.cut = true;
        slot.cutReason = QStringLiteral("its flashing tool stopped answering and was ended");
        slot.device->stopTool();
    } else if (m_actions.silent) {
        m_actions.silent(index);
    }
}

QCoro::Task<int> TrayRun::run() {
    for (;;) {
        // With three devices and a limit of 2, the first two start here and the third follows once
        // holdingSlots() drops to 1.
        while (m_stop == 0 && !m_endedEarly && m_started < size() &&
               (m_options.jobs <= 0 || holdingSlots() < m_options.jobs))
            start(m_started++);
        // Counts running(), not holdingSlots(), so the run also waits for devices that are still
        // looking for their restart.
        if (m_endedEarly || running() == 0)
            break;
        co_await nextChange(m_wake);
    }
    for (int i = m_started; i < size(); ++i) {
        m_slots[i].state = State::notStarted;
        emit deviceChanged(i);
    }
    co_return combinedCode();
}

// A write outranks a cut, an exception and the device's own exit code, in that order of checks.
int TrayRun::code(int index) const {
    const Slot& slot = m_slots[index];
    const int interrupted = kInterruptedBase + m_stop;
    switch (slot.state) {
    case State::queued:
    case State::notStarted:
        return interrupted;
    case State::running:
        // Still running when the tray ended: its run is cut, unless it was written.
        return slot.written ? slot.device->writtenCode() : interrupted;
    case State::ended:
        if (slot.written)
            return slot.device->writtenCode();
        if (slot.cut)
            return interrupted;
        return slot.threw ? kOtherFailure : slot.device->exitCode();
    }
    return interrupted;
}

DeviceStep TrayRun::step(int index) const {
    const Slot& slot = m_slots[index];
    switch (slot.state) {
    case State::queued:
        return DeviceStep::queued;
    case State::notStarted:
        return DeviceStep::notStarted;
    case State::running:
        // After an early end the device's live step no longer counts: it is shown as updated if
        // written, otherwise as failed.
        if (!m_endedEarly)
            return slot.device->step();
        break;
    case State::ended:
        break;
    }
    return slot.written || code(index) == kUpdated ? DeviceStep::updated : DeviceStep::failed;
}

// Checks the cut before the exception, as code() does, so that the words match the code.
QString TrayRun::reason(int index) const {
    const Slot& slot = m_slots[index];
    if (step(index) != DeviceStep::failed)
        return {};
    if (slot.cut)
        return slot.cutReason;
    if (slot.state == State::running)
        return QStringLiteral("interrupted before the write was finished");
    if (slot.threw)
        return QStringLiteral("an unexpected error");
    return slot.device->failureReason();
}

// An interruption outranks failures: after SIGTERM, codes 0, 6 and 143 give 143. Without a stop, 0
// and 6 give 9, while a lone device's 6 is passed on as it is.
int TrayRun::combinedCode() const {
    bool interrupted = false, allUpdated = true;
    for (int i = 0; i < size(); ++i) {
        const int each = code(i);
        interrupted = interrupted || (m_stop != 0 && each == kInterruptedBase + m_stop);
        allUpdated = allUpdated && each == kUpdated;
    }
    if (interrupted)
        return kInterruptedBase + m_stop;
    if (!allUpdated)
        return size() == 1 ? code(0) : kSomeNotUpdated;
    return m_options.bootloadersLeft == 0 ? kUpdated : kSomeNotUpdated;
}

} // namespace orvel
