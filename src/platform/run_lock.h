// One update at a time for each device, across every process of the user: an exclusive lock on
// a file in the user's state folder named after the device's USB port path, held for the whole
// run. A run that cannot name its device (the system tells no paths) locks out every other run,
// and is locked out by any. The kernel releases a lock when the last process holding it ends, so
// a flashing tool that inherited it keeps the next run out until its write is over.
#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <variant>

namespace orvel {

// Who holds the lock, as its holder recorded it.
struct RunLockHolder {
    qint64 pid = 0;
    QString kind;       // "window" or "command line", or empty when unknown
    qint64 toolPid = 0; // the flashing tool it started, or 0
    // A text for the owner: "a window of this utility (process 1234)" and the like.
    QString describe() const;
};

// A lock that is held; released when this object goes.
class HeldRunLock {
public:
    virtual ~HeldRunLock() = default;
    // The descriptors a child process keeps open to go on holding the lock.
    virtual QList<int> descriptors() const = 0;
    // Records the flashing tool's process for a run refused while it still writes.
    virtual void recordTool(qint64 pid) = 0;
};

using RunLockResult = std::variant<std::unique_ptr<HeldRunLock>, RunLockHolder>;

class RunLocks {
public:
    virtual ~RunLocks() = default;
    // Takes the lock of the device at the USB port path `device` at once, or says who holds it.
    // kind: "window" or "command line". An empty device stands for every device.
    // Throws OrvelError when the lock file cannot be had at all.
    virtual RunLockResult take(const QString& kind, const QString& device) = 0;
};

// flock(2): a shared lock on DIR/update.lock and an exclusive one on DIR/update-PATH.lock for a
// device; an exclusive lock on DIR/update.lock for a run that names none. Lock files are never
// removed: removing one would let a second run lock a new file while the first still holds the
// old one.
class FileRunLocks final : public RunLocks {
public:
    // directory: empty means the user's state folder ($XDG_STATE_HOME/orvel-updater).
    explicit FileRunLocks(QString directory = {});
    RunLockResult take(const QString& kind, const QString& device) override;
    // The lock file of the device at that path; of every device when it is empty.
    QString lockPath(const QString& device = {}) const;

private:
    QString m_directory;
};

// The user's state folder for the utility: $XDG_STATE_HOME/orvel-updater, or
// ~/.local/state/orvel-updater when that is unset or not an absolute path. Every process of
// the user finds the same one, a desktop window and a cron job alike.
QString userStateDirectory();

} // namespace orvel
