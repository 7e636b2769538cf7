// The one scheduler of updates, for one device or many: who starts when, what a stop request
// does to each device, and the code the whole run ends with.
#pragma once

#include "core/device_step.h"
#include "core/exit_guard.h"
#include "core/state_relay.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

namespace orvel {

// One device's update as the tray sees it: the command line's adapter over an UpdateEngine, or
// a test's fake.
class TrayDevice : public QObject {
    Q_OBJECT
public:
    // Its whole update, once.
    virtual QCoro::Task<> run() = 0;
    // Where its run stands while it runs.
    virtual DeviceStep step() const = 0;
    // Its tool has started: cutting the run may leave the device unable to start.
    virtual bool isWriting() const = 0;
    // Its tool runs and has printed nothing for its own silence limit.
    virtual bool isToolSilent() const = 0;
    // Its read-back was accepted: the firmware is on the device, whatever its leave does.
    virtual bool isWritten() const = 0;
    // Written and left, it looks for the device to start again: it takes no place among the
    // devices that run at once.
    virtual bool isLookingForRestart() const { return false; }
    // Its code once written: 0, or its own when more than the write was required of it.
    virtual int writtenCode() const { return 0; }
    // Ends its tool now; its run then ends as after the tool's failure.
    virtual void stopTool() = 0;
    // A stop request waits for this device's write; a device not yet switched to its
    // bootloader by then ends its run untouched.
    virtual void setClosingAfterWrite(bool closing) = 0;
    // Its run ended that way: for the tray, it was never started.
    virtual bool wasStoppedUntouched() const = 0;
    // After its run: its own exit code, and why it failed, in words.
    virtual int exitCode() const = 0;
    virtual QString failureReason() const = 0;

signals:
    // Any of the above may have changed.
    void changed();
};

class TrayRun : public QObject {
    Q_OBJECT
public:
    // The codes the combined result is made of (the command line's, which checks them).
    static constexpr int kUpdated = 0;
    static constexpr int kOtherFailure = 6;
    static constexpr int kSomeNotUpdated = 9;
    static constexpr int kInterruptedBase = 128;

    struct Options {
        // At most this many devices run at once; 0: all.
        int jobs = 0;
        // The owner can press Ctrl+C again (standard input is a terminal), and is told so.
        bool terminal = false;
        // Boards seen in a bootloader and not included: an otherwise clean run ends 9 all the
        // same. None for a single --update.
        int bootloadersLeft = 0;
    };
    struct Actions {
        // A line for the owner; device is its index, or -1 for the whole run.
        std::function<void(int device, const QString& text)> tell;
        // A device's tool has gone silent before its write was accepted, with no stop asked:
        // the owner is given the hint.
        std::function<void(int device)> silent;
    };

    // Where a device stands in the tray.
    enum class State { queued, running, ended, notStarted };

    TrayRun(QList<TrayDevice*> devices, Options options, Actions actions,
            QObject* parent = nullptr);

    // A stop request (SIGINT, SIGTERM, SIGHUP, SIGQUIT): no device starts after it. With no
    // device writing, or at the owner's second Ctrl+C on a terminal within 5 s, the run ends
    // now; otherwise each device writing is finished, read back and left.
    void onSignal(int signal);

    // Runs the devices until each started one has ended, or until a stop that does not wait;
    // the combined exit code.
    QCoro::Task<int> run();

    int size() const { return int(m_slots.size()); }
    State state(int device) const { return m_slots[device].state; }
    // Where a device stands: its run's step while it runs, else its end.
    DeviceStep step(int device) const;
    // A device's code: its own once ended, 0 once written, the signal's when its run was cut
    // or never started.
    int code(int device) const;
    // Why a failed device failed, in words.
    QString reason(int device) const;
    // The stop request's signal, or 0.
    int stopSignal() const { return m_stop; }
    // The run ended with devices still running: their tools are to be ended on the way out.
    bool endedEarly() const { return m_endedEarly; }
    // The combined code: the signal's when a device was not started or was cut; otherwise 0,
    // the one device's own code, or 9 (some failed, or boards were left in a bootloader).
    int combinedCode() const;

signals:
    // A device's step or end changed.
    void deviceChanged(int device);

private:
    struct Slot {
        TrayDevice* device = nullptr;
        State state = State::queued;
        DeviceStep shown = DeviceStep::queued;
        bool cut = false; // its tool was ended by the tray, before it was written
        bool silentSeen = false;
        bool written = false; // seen written while it ran
        bool threw = false;   // its run ended on an error of its own
        bool looking = false; // seen looking for its restart
        QString cutReason;
    };
    void start(int device);
    void onDeviceChange(int device);
    void judgeSilence(int device);
    void stopNow();
    bool anyWriting() const;
    int running() const;
    // The running devices that count against --jobs.
    int holdingSlots() const;
    void tell(int device, const QString& text);

    QList<Slot> m_slots;
    Options m_options;
    Actions m_actions;
    StateRelay m_wake;
    int m_started = 0;
    int m_stop = 0;
    bool m_waitTold = false;
    bool m_endedEarly = false;
    SecondInterrupt m_secondInterrupt;
};

} // namespace orvel
