// Seam over the folders an update writes its firmware file and its copy of the flashing tool
// into: a new private folder for each run, removed when the run ends.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace orvel {

class TempDirLookup {
public:
    virtual ~TempDirLookup() = default;
    // A new folder for one run, mode 0700, under a name nobody else can take first. Throws
    // SaveError naming the place when none can be made there.
    virtual QString newRunDirectory() = 0;
    // Where the run's flashing tool is written and started from: the run's folder, unless its
    // file system does not let programs run; then a new private folder elsewhere.
    virtual QString toolDirectory(const QString& runDirectory) { return runDirectory; }
    // Removes what newRunDirectory and toolDirectory made for a run.
    static void removeRunDirectory(const QString& directory);
};

// The real folders. With a per-user runtime folder ($XDG_RUNTIME_DIR, which only the user may
// enter) a run's folder is made in its orvel-updater folder; without one (cron, su, ssh), it is
// a mkdtemp name right in the system's temporary folder, since any fixed name there could be
// taken first by another local user.
class PrivateTempDir final : public TempDirLookup {
public:
    // tempBase: the temporary folder; empty means the system's ($TMPDIR or /tmp).
    // cacheBase: the parent of the tool's folder when the run's file system forbids running
    // programs (noexec); empty means the user's cache folder.
    // runtimeBase: the per-user runtime folder; none means $XDG_RUNTIME_DIR, empty means none.
    explicit PrivateTempDir(QString tempBase = {}, QString cacheBase = {},
                            std::optional<QString> runtimeBase = std::nullopt);
    QString newRunDirectory() override;
    QString toolDirectory(const QString& runDirectory) override;

private:
    QString m_tempBase;
    QString m_cacheBase;
    std::optional<QString> m_runtimeBase;
};

// Runs' folders below one fixed folder (tests).
class FixedTempDir final : public TempDirLookup {
public:
    explicit FixedTempDir(QString path) : m_path(std::move(path)) {}
    QString newRunDirectory() override;
    const QString& path() const { return m_path; }
    // The folders made so far, oldest first.
    const QStringList& made() const { return m_made; }

private:
    QString m_path;
    QStringList m_made;
};

} // namespace orvel
