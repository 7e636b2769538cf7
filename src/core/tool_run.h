// One run of the flashing tool's process, from its start to its end: its own process group and
// the lock it inherits, its output split into lines a slice at a time, the silence timer, the
// stop, and the exit code it ended with. What the tool's arguments and output mean is the
// FlashingTool's business; this class knows only a child process.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>

namespace orvel {

class HeldRunLock;

// Splits the tool's standard output into lines: each CR and each LF ends a line and is not
// part of it; empty lines are dropped, so CR LF gives one line.
class LineSplitter {
public:
    QList<QByteArray> feed(QByteArrayView bytes);
    // What is left after the last line end, as a last line (none when empty).
    QList<QByteArray> finish();

private:
    QByteArray m_pending;
};

// The exit code a run is judged by. A tool killed by a signal reports exit code 0 through
// QProcess while its exit status says it crashed; that is a failure, never a success.
int64_t toolExitCode(const QProcess& process);

class ToolRun : public QObject {
    Q_OBJECT

public:
    // How long the tool may print nothing before it counts as silent, unless set otherwise.
    static constexpr std::chrono::milliseconds kSilenceLimit{30000};
    // How long a stopped tool has between SIGTERM and SIGKILL.
    static constexpr std::chrono::milliseconds kEndGrace{3000};
    // How much of standard error is kept to judge the run by; the tool's complaints are short.
    static constexpr qsizetype kKeptErrorBytes = 64 * 1024;

    ToolRun(QString program, QStringList arguments, QObject* parent = nullptr);
    ~ToolRun() override;

    // How long the tool may print nothing before it counts as silent.
    void setSilenceLimit(std::chrono::milliseconds limit) { m_silence.setInterval(limit); }
    // Tests shorten the time between SIGTERM and SIGKILL.
    void setEndGrace(std::chrono::milliseconds grace) { m_endGrace = grace; }
    // The update lock of the run: the tool inherits it, so that no new run starts while it
    // still writes, and its process is recorded in it. It must outlive the run.
    void setLock(HeldRunLock* lock) { m_lock = lock; }

    // Starts the tool and returns once it has exited and all its output has been reported.
    // Throws OrvelError when it cannot be started. Once only.
    QCoro::Task<> run();

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Running, and nothing printed for the silence limit.
    bool isSilent() const { return m_silent; }
    // The tool's process id while it runs (its process group's too); 0 otherwise.
    qint64 processId() const { return m_pid; }
    // Ends the tool and whatever it started: SIGTERM to its group, SIGKILL after the grace when
    // it is still there. The run then ends as it does when the tool exits by itself.
    void stop();
    // Ends the tool as stop() does, but waits for it here, without the event loop (the utility
    // is exiting); the run resumes only if the event loop turns again.
    void endNow();

    // Once the run is over: the exit code (toolExitCode) and the start of standard error.
    int64_t exitCode() const { return toolExitCode(m_process); }
    const QByteArray& standardError() const { return m_standardError; }

signals:
    // A line of standard output, decoded from the system's encoding; a line that is not valid
    // in it is dropped.
    void outputLine(const QString& line);
    // Standard error as it came, in chunks that need not end at a line's end.
    void errorOutput(const QByteArray& chunk);
    void silentChanged();

private:
    void reportLines(const QList<QByteArray>& lines);
    void readStandardError();
    void heard();
    void setSilent(bool silent);
    // SIGTERM, or SIGKILL when hard, to the tool's process group.
    void signalTool(bool hard);

    QProcess m_process;
    LineSplitter m_splitter;
    QTimer m_silence;
    QTimer m_slicer;
    QByteArray m_standardError;
    HeldRunLock* m_lock = nullptr;
    std::chrono::milliseconds m_endGrace = kEndGrace;
    qint64 m_pid = 0;
    bool m_silent = false;
};

} // namespace orvel
