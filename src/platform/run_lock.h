// One update at a time for each device, across every process of the machine, whoever started
// it: an exclusive lock on a file named after the device's USB port path, in the machine's lock
// folder (/run/lock), held for the whole run. A run that cannot name its device (the system
// tells no paths) locks out every other run, and is locked out by any. The kernel releases a
// lock when the last process holding it ends, so a flashing tool that inherited it keeps the
// next run out until its write is over.
#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <variant>

namespace orvel {

// Who holds the lock, as its holder recorded it and as the system tells.
struct RunLockHolder {
    qint64 pid = 0;
    QString kind;       // "window" or "command line", or empty when unknown
    qint64 toolPid = 0; // the flashing tool it started, or 0
    // The holder's user when it is another user than this process's; -1 otherwise.
    qint64 uid = -1;
    // A lock file that this utility cannot use (another user's, not one it made): its path,
    // its owner and what is wrong with it. Empty path: none.
    QString plantedFile;
    qint64 plantedOwner = -1;
    QString plantedFault;
    // A text for the owner: "a window of this utility (process 1234)" and the like.
    QString describe() const;
    // What the owner can do when that is more than waiting for a run of their own: another
    // user's run, a lock file that is not ours. Empty otherwise.
    QString advice() const;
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
    // Throws SaveError naming the folder when no lock file can be had there at all.
    virtual RunLockResult take(const QString& kind, const QString& device) = 0;
};

// flock(2): a shared lock on DIR/orvel-updater.lock and an exclusive one on
// DIR/orvel-updater-PATH.lock for a device; an exclusive lock on DIR/orvel-updater.lock for a run
// that names none. The folder is the machine's: every user may create files in it and none may
// remove another's (sticky). Lock files are made readable and writable by every user whoever
// makes them, and are never removed: removing one would let a second run lock a new file while
// the first still holds the old one. A file there that is not such a lock file is refused as
// busy, naming its owner.
class FileRunLocks final : public RunLocks {
public:
    // directory: empty means the machine's lock folder (machineLockDirectory()).
    explicit FileRunLocks(QString directory = {});
    RunLockResult take(const QString& kind, const QString& device) override;
    // The lock file of the device at that path; of every device when it is empty.
    QString lockPath(const QString& device = {}) const;

private:
    QString m_directory;
};

// /run/lock: root's, writable by every user, sticky. The same for every user, session and
// service of the machine.
QString machineLockDirectory();

// The user's state folder for the utility (the run logs): $XDG_STATE_HOME/orvel-updater, or
// ~/.local/state/orvel-updater when that is unset or not an absolute path.
QString userStateDirectory();

} // namespace orvel
