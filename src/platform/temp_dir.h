// Seam over the application's temporary directory, where the firmware and the tool are written.
#pragma once

#include <QString>

namespace orvel {

class TempDirLookup {
public:
    virtual ~TempDirLookup() = default;
    // The directory's path, created if needed; throws OrvelError when none can be had.
    virtual QString path() = 0;
    // Where the flashing tool is written and started from: the same directory, unless its
    // file system does not let programs run.
    virtual QString toolDirectory() { return path(); }
};

// A per-user private directory below the system's temporary directory. A fixed name in a
// shared /tmp would let another local user plant the program that we later execute, so the
// directory is created with mode 0700 and refused unless it is a real directory that we own.
// It is stable across runs, so a later run replaces earlier files; but only regular files of
// ours are kept: anything else found in it (a symbolic link, a directory, a pipe), and
// everything when it had been open to others, is removed before it is used, so no write of
// ours ever goes through a link that someone planted.
class PrivateTempDir final : public TempDirLookup {
public:
    // base: the parent directory; empty means the system's temporary directory.
    // cacheBase: the parent of the tool's directory when the temporary directory's file system
    // forbids running programs (noexec); empty means the user's cache directory.
    explicit PrivateTempDir(QString base = {}, QString cacheBase = {});
    QString path() override;
    QString toolDirectory() override;

private:
    QString m_base;
    QString m_cacheBase;
};

// Any fixed directory (tests).
class FixedTempDir final : public TempDirLookup {
public:
    explicit FixedTempDir(QString path) : m_path(std::move(path)) {}
    QString path() override { return m_path; }

private:
    QString m_path;
};

} // namespace orvel
