// The lines of the last update run, for the owner to share: kept for "Copy details" and
// written as they are printed to a file of the run's own in the user's state directory, which
// last-update.log names as well.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace orvel {

class RunLog {
public:
    // More than this is cut off, in memory and in the file.
    static constexpr qsizetype kLimit = 1024 * 1024;
    // How many runs' files are kept beside last-update.log.
    static constexpr qsizetype kKeptRuns = 5;

    RunLog() = default;
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // $XDG_STATE_HOME/orvel-updater/last-update.log, or ~/.local/state/... when that is unset
    // or not an absolute path.
    static QString defaultPath();

    // A log folder the run's file cannot be made in, and the system's reason.
    struct Unwritable {
        QString folder;
        QString reason;
    };
    // Starts a new run's log: drops the last one, starts a file of the run's own beside path
    // (default: defaultPath(), as "last-update.<time>-<pid>-<count>.log") and makes path name it. A
    // file that cannot be written leaves the in-memory log working, and is said.
    std::optional<Unwritable> begin(const QString& path = {});
    void append(const QString& line);
    // Stops taking lines; the text stays for "Copy details".
    void end();
    // A line from outside any run (a dropped file that was refused): added to the last run's
    // log, in memory and in its file, which it does not replace. During a run, a line as any.
    void note(const QString& line);

    bool isRecording() const { return m_recording; }
    // The lines, each ended by a newline.
    const QString& text() const { return m_text; }
    // The run's own file being written, or empty when there is none.
    const QString& filePath() const { return m_path; }

private:
    void closeFile();
    static void pruneOlderRuns(const QString& dir, const QString& baseName);
    // Takes the line into memory; its bytes to write, or none when the log is full.
    std::optional<QByteArray> keep(const QString& line);
    bool fits(qsizetype bytes);

    bool m_recording = false;
    bool m_full = false;
    QString m_text;
    qsizetype m_bytes = 0;
    QString m_path;
    int m_fd = -1;
};

// The application's one run log, fed by printLine.
RunLog& runLog();

} // namespace orvel
