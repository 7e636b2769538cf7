#include "core/tool_run.h"

#include "core/state_relay.h"
#include "platform/failures.h"
#include "platform/run_lock.h"

#include <QCoroTimer>
#include <QStringDecoder>

#ifdef Q_OS_UNIX
#include <array>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <linux/close_range.h>
#include <sys/syscall.h>
#endif
#endif

namespace orvel {

namespace {
// The most of the tool's output taken in one turn of the event loop. A tool can print far
// faster than the views take statuses; in slices, the window still draws between them.
constexpr qint64 kOutputSlice = 4096;
} // namespace

QList<QByteArray> LineSplitter::feed(QByteArrayView bytes) {
    QList<QByteArray> lines;
    for (const char byte : bytes) {
        if (byte == '\r' || byte == '\n') {
            if (!m_pending.isEmpty())
                lines.append(std::exchange(m_pending, {}));
        } else {
            m_pending.append(byte);
        }
    }
    return lines;
}

QList<QByteArray> LineSplitter::finish() {
    if (m_pending.isEmpty())
        return {};
    return {std::exchange(m_pending, {})};
}

int64_t toolExitCode(const QProcess& process) {
    if (process.exitStatus() == QProcess::CrashExit)
        return process.exitCode() != 0 ? 128 + process.exitCode() : -1;
    return process.exitCode();
}

ToolRun::ToolRun(QString program, QStringList arguments, QObject* parent) : QObject(parent) {
    m_process.setProgram(std::move(program));
    m_process.setArguments(std::move(arguments));
    QObject::connect(&m_process, &QProcess::readyReadStandardError, this,
                     &ToolRun::readStandardError);
    // Silence: no output for the limit makes the tool silent; any output ends that.
    m_silence.setSingleShot(true);
    m_silence.setInterval(kSilenceLimit);
    QObject::connect(&m_silence, &QTimer::timeout, this, [this] { setSilent(true); });
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, this, &ToolRun::heard);
    QObject::connect(&m_process, &QProcess::readyReadStandardError, this, &ToolRun::heard);
    // Every line is reported, but a slice at a time: a tool that floods its output would
    // otherwise keep the window from drawing until the whole flood is read.
    m_slicer.setSingleShot(true);
    m_slicer.setInterval(0);
    QObject::connect(&m_slicer, &QTimer::timeout, this, [this] {
        reportLines(m_splitter.feed(m_process.read(kOutputSlice)));
        if (m_process.bytesAvailable() > 0)
            m_slicer.start();
    });
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
        if (!m_slicer.isActive())
            m_slicer.start();
    });
}

ToolRun::~ToolRun() {
    // The process goes last and may still signal while it does; this object is half gone.
    QObject::disconnect(&m_process, nullptr, this, nullptr);
}

void ToolRun::reportLines(const QList<QByteArray>& lines) {
    for (const QByteArray& bytes : lines) {
        QStringDecoder decoder(QStringDecoder::System, QStringDecoder::Flag::Stateless);
        const QString line = decoder.decode(bytes);
        if (decoder.hasError())
            continue;
        emit outputLine(line);
    }
}

void ToolRun::readStandardError() {
    // Output read so far comes first, so that the two streams interleave as the tool wrote
    // them even while standard output is taken in slices.
    reportLines(m_splitter.feed(m_process.readAllStandardOutput()));
    const QByteArray chunk = m_process.readAllStandardError();
    // Kept to tell the cause of a failure.
    if (m_standardError.size() < kKeptErrorBytes)
        m_standardError += chunk;
    emit errorOutput(chunk);
}

void ToolRun::heard() {
    m_silence.start();
    setSilent(false);
}

void ToolRun::setSilent(bool silent) {
    if (m_silent == silent)
        return;
    m_silent = silent;
    emit silentChanged();
}

void ToolRun::signalTool(bool hard) {
    if (m_pid <= 0)
        return;
#ifdef Q_OS_UNIX
    ::kill(-pid_t(m_pid), hard ? SIGKILL : SIGTERM);
#else
    hard ? m_process.kill() : m_process.terminate();
#endif
}

void ToolRun::stop() {
    if (!isRunning())
        return;
    signalTool(false);
    // The timer goes with the run: a tool that is gone gets no SIGKILL.
    QTimer::singleShot(m_endGrace, this, [this] {
        if (isRunning())
            signalTool(true);
    });
}

void ToolRun::endNow() {
    if (!isRunning())
        return;
    signalTool(false);
    if (!m_process.waitForFinished(int(m_endGrace.count()))) {
        signalTool(true);
        m_process.waitForFinished(int(m_endGrace.count()));
    }
    // Whatever the tool started and left behind in its group.
    signalTool(true);
    m_pid = 0;
}

QCoro::Task<> ToolRun::run() {
#ifdef Q_OS_UNIX
    // Runs in the child between fork and exec: async-signal-safe calls only.
    // At most two: every device's lock and this device's.
    std::array<int, 2> lockDescriptors{-1, -1};
    if (m_lock) {
        const QList<int> held = m_lock->descriptors();
        for (qsizetype i = 0; i < held.size() && i < qsizetype(lockDescriptors.size()); ++i)
            lockDescriptors[size_t(i)] = held[i];
    }
    // Where the system has no close_range, every descriptor up to the limit is marked instead.
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    const int lastDescriptor =
        openMax > 0 && openMax < (1 << 20) ? int(openMax) - 1 : (1 << 20) - 1;
    m_process.setChildProcessModifier([lockDescriptors, lastDescriptor] {
        // A group of its own: ending it reaches whatever it starts, and a Ctrl+C in the
        // terminal reaches us alone, so that we decide what happens to the write.
        ::setpgid(0, 0);
        // Should the utility die mid-write (a crash, SIGKILL, a closed terminal), the tool
        // finishes the write: its output then goes to a pipe nobody reads, which must not end
        // it. (Qt sets SIGPIPE back to the default in the child before this runs.)
        ::signal(SIGPIPE, SIG_IGN);
        // Nothing of ours but the lock reaches the tool: a library's descriptor opened without
        // close-on-exec (libserialport's of the Orvel's serial port) would keep the port open
        // in every tool, and in a tool left writing after the utility ended.
#ifdef Q_OS_LINUX
        if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
#endif
        {
            for (int descriptor = 3; descriptor <= lastDescriptor; ++descriptor)
                ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
        }
        // The tool holds the update lock too, so that no new run starts while it still writes.
        for (const int descriptor : lockDescriptors) {
            if (descriptor >= 0)
                ::fcntl(descriptor, F_SETFD, 0);
        }
    });
#endif
    m_pid = 0;
    m_standardError.clear();

    // A start that fails ends in NotRunning without a started signal, so follow the state.
    // (Awaited through a relay: QProcess's own signal carries a private tag argument.) Queued:
    // the run resumes on the event loop, never inside a wait for the process (endNow), which
    // would have the process deleted under it.
    StateRelay relay;
    QObject::connect(&m_process, &QProcess::stateChanged, &relay, &StateRelay::changed,
                     Qt::QueuedConnection);
    m_process.start(QIODevice::ReadOnly);
    // Recorded in the same step that starts it: a signal handled on the next turn of the event
    // loop already finds it. start() has forked by now.
    m_pid = m_process.processId();
    if (m_pid > 0) {
#ifdef Q_OS_UNIX
        // The child makes its own group too; whichever runs first, the group exists before
        // anything is sent to it.
        ::setpgid(pid_t(m_pid), pid_t(m_pid));
#endif
        if (m_lock)
            m_lock->recordTool(m_pid);
    }
    while (m_process.state() == QProcess::Starting)
        co_await nextChange(relay);
    if (m_process.state() != QProcess::Running && m_process.error() == QProcess::FailedToStart) {
        m_pid = 0;
        throw OrvelError(QStringLiteral("Cannot start %1: %2")
                             .arg(m_process.program(), m_process.errorString()));
    }
    if (m_process.state() == QProcess::Running)
        m_silence.start();
    // No time limit on the tool; the run waits until its output ends and it exits.
    while (m_process.state() != QProcess::NotRunning)
        co_await nextChange(relay);
    m_silence.stop();
    setSilent(false);
    m_pid = 0;
    // What is left of the output, in the same slices.
    m_slicer.stop();
    while (m_process.bytesAvailable() > 0) {
        reportLines(m_splitter.feed(m_process.read(kOutputSlice)));
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    reportLines(m_splitter.finish());
}

} // namespace orvel
