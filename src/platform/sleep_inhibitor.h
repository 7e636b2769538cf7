// Seam over the system's sleep and shutdown: held while the flashing tool writes, so that a
// suspend or a shutdown does not cut a write in half. (Logging out cannot be held this way.)
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>

namespace orvel {

class SleepInhibitor {
public:
    virtual ~SleepInhibitor() = default;
    // Asks the system to hold sleep and shutdown until release(); takes and releases pair up, and
    // the hold lasts until every take has been released. A system that cannot be asked (no
    // logind, no system bus) is no failure: the run goes on without.
    virtual QCoro::Task<> take(QString why) = 0;
    virtual void release() = 0;
};

// systemd-logind's Inhibit("sleep:shutdown", …, "block") over the system bus: the lock lasts
// as long as the descriptor it returns is open.
class LogindInhibitor final : public SleepInhibitor {
public:
    // busAddress: the bus logind is on; empty means the system bus.
    explicit LogindInhibitor(QString busAddress = {});
    ~LogindInhibitor() override;
    QCoro::Task<> take(QString why) override;
    void release() override;
    // Whether a lock is held now.
    bool isHeld() const;

private:
    struct Held;
    QString m_busAddress;
    std::unique_ptr<Held> m_held;
    int m_users = 0; // takes not yet released
};

} // namespace orvel
