// Seam over the application's temporary directory, where the firmware and the tool are written.
#pragma once

#include <QString>

namespace orvel {

class TempDirLookup {
public:
    virtual ~TempDirLookup() = default;
    // The directory's path, created if needed; throws OrvelError when none can be had.
    virtual QString path() = 0;
};

// A per-user private directory below the system's temporary directory. A fixed name in a
// shared /tmp would let another local user plant the program that we later execute, so the
// directory is created with mode 0700 and refused unless it is a real directory that we own
// and nobody else can write. It is stable across runs, so a later run replaces earlier files.
class PrivateTempDir final : public TempDirLookup {
public:
    // base: the parent directory; empty means the system's temporary directory.
    explicit PrivateTempDir(QString base = {});
    QString path() override;

private:
    QString m_base;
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
