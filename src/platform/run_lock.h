// One update at a time for a user, across every process of the utility: an exclusive lock on a
// file in the user's state folder, held for the whole run. The kernel releases it when the last
// process holding it ends, so a flashing tool that inherited it keeps the next run out until its
// write is over.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <variant>

namespace orvel {

// Who holds the lock, as its holder recorded it.
struct RunLockHolder {
    qint64 pid = 0;
    QString kind;      // "window" or "command line", or empty when unknown
    qint64 toolPid = 0; // the flashing tool it started, or 0
    // A text for the owner: "a window of this utility (process 1234)" and the like.
    QString describe() const;
};

// A lock that is held; released when this object goes.
class HeldRunLock {
public:
    virtual ~HeldRunLock() = default;
    // The descriptor a child process keeps open to go on holding the lock (-1: none).
    virtual int descriptor() const = 0;
    // Records the flashing tool's process for a run refused while it still writes.
    virtual void recordTool(qint64 pid) = 0;
};

using RunLockResult = std::variant<std::unique_ptr<HeldRunLock>, RunLockHolder>;

class RunLocks {
public:
    virtual ~RunLocks() = default;
    // Takes the lock at once, or says who holds it. kind: "window" or "command line".
    // Throws OrvelError when the lock file cannot be had at all.
    virtual RunLockResult take(const QString& kind) = 0;
};

// flock(2) on DIR/update.lock. The lock file is never removed: removing it would let a second
// run lock a new file while the first still holds the old one.
class FileRunLocks final : public RunLocks {
public:
    // directory: empty means the user's state folder ($XDG_STATE_HOME/orvel-updater).
    explicit FileRunLocks(QString directory = {});
    RunLockResult take(const QString& kind) override;
    QString lockPath() const;

private:
    QString m_directory;
};

// The user's state folder for the utility: $XDG_STATE_HOME/orvel-updater, or
// ~/.local/state/orvel-updater when that is unset or not an absolute path. Every process of
// the user finds the same one, a desktop window and a cron job alike.
QString userStateDirectory();

} // namespace orvel
