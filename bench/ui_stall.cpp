// The update screen in a real window while a fake flashing tool prints its progress lines as
// fast as it can. The update engine, the holders, the console and the views are the real
// ones; the device, the download and the waits are faked, so that the tool's output is the
// only load on the window.
//   bench_ui_stall FAKE_TOOL [--frames]
// Prints the longest gap between two frames from "update-working" to "update-complete", how
// many of the tool's lines became statuses with the right progress, and whether the engine then
// filled the bar (one status more); with --frames also
// the time of every frame and of the run's start and end, for finding where a stall sits.
#include "app/lean_start.h"
#include "await.h"
#include "bench_clock.h"
#include "core/dfu_util.h"
#include "core/updater_core.h"
#include "fake_tool_lines.h"
#include "fakes.h"

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <vector>

Q_IMPORT_QML_PLUGIN(Orvel_CorePlugin)
Q_IMPORT_QML_PLUGIN(OrvelPlugin)

using orvel::bench::monotonicNs;

namespace {

// The heartbeat asks for a frame at every vsync, as any running animation does, so that a
// late frame means a busy GUI thread rather than a window with nothing to draw.
const char* const kWindow = R"(
import QtQuick
import Orvel
import Orvel.Core

Window {
    width: 1100
    height: 820
    visible: true
    color: Theme.background

    UpdateScreen {
        anchors.fill: parent
    }
    Rectangle {
        width: 4
        height: 4
        color: Theme.outline
        NumberAnimation on x { from: 0; to: 100; duration: 1000; loops: Animation.Infinite }
    }
}
)";

// Frame times, written by the render thread.
class FrameLog {
public:
    FrameLog() : m_times(1 << 20) {}
    void add(long long at) {
        const int index = m_count.fetch_add(1);
        if (index < int(m_times.size()))
            m_times[size_t(index)] = at;
    }
    std::vector<long long> snapshot() const {
        const int count = std::min(m_count.load(), int(m_times.size()));
        return {m_times.begin(), m_times.begin() + count};
    }

private:
    std::vector<long long> m_times;
    std::atomic<int> m_count{0};
};

struct SeenStatus {
    double progress;
    std::optional<orvel::Stage> stage;
};

struct Gaps {
    long long longest = 0;
    long long frames = 0;
};

// The longest gap between frames that overlaps [from, to]: from the last frame before `from`
// to the first frame after `to`. None without a frame on each side.
std::optional<Gaps> gapsAround(const std::vector<long long>& times, long long from, long long to) {
    const auto begin = std::upper_bound(times.begin(), times.end(), from);
    const auto end = std::lower_bound(times.begin(), times.end(), to);
    if (begin == times.begin() || end == times.end())
        return std::nullopt;
    Gaps gaps;
    for (auto it = begin; it <= end; ++it) {
        gaps.longest = std::max(gaps.longest, *it - *(it - 1));
        ++gaps.frames;
    }
    return gaps;
}

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    // As runApplication sets up the utility.
    QGuiApplication application(argc, argv);
    QGuiApplication::setFont(QFont(QStringLiteral("Roboto")));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickWindow::setDefaultAlphaBuffer(false);
    orvel::preferSoftwareRendererOnSoftwareGl();
    const bool listFrames = argc == 3 && qstrcmp(argv[2], "--frames") == 0;
    if (argc != 2 && !listFrames) {
        std::fprintf(stderr, "usage: bench_ui_stall FAKE_TOOL [--frames]\n");
        return 2;
    }
    QFile tool(QString::fromLocal8Bit(argv[1]));
    if (!tool.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_ui_stall: cannot read %s\n", argv[1]);
        return 2;
    }

    // Declared before the window and the holders, so that they outlive both.
    FrameLog frames;
    std::vector<SeenStatus> seen;
    seen.reserve(FAKE_TOOL_LINES + 16);
    long long working = 0;
    long long complete = 0;

    QTemporaryDir tempDir;
    orvel::test::FakeServices fakes(tempDir.path());
    orvel::StdoutConsole console; // every tool line is printed, as in the utility
    fakes.services.console = &console;
    orvel::installConsole(&console);
    fakes.assets.files[QStringLiteral("assets/util/dfu-util-linux")] = tool.readAll();
    fakes.usb.listings = {{orvel::test::orvelBootloader()}};
    orvel::UpdaterCore scope{fakes.services};

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.loadData(kWindow);
    auto* window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) {
        std::fprintf(stderr, "bench_ui_stall: the window did not load\n");
        return 1;
    }
    const QMetaObject::Connection frameWatch = QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [&frames] { frames.add(monotonicNs()); },
        Qt::DirectConnection);
    // The window settles (first frames, fonts) before the run starts.
    for (int waited = 0; frames.snapshot().empty() && waited < 10000; waited += 10)
        spin(10);
    spin(500);
    // The same window with nothing but the heartbeat, for comparison: this machine's own
    // longest gap between frames.
    const long long idleStart = monotonicNs();
    spin(1000);
    const long long idleEnd = monotonicNs();

    orvel::UpdateEngine& updates = scope.updateEngine();
    const QMetaObject::Connection statusWatch = updates.watch(&application, [&] {
        const orvel::UpdateStatus& status = *updates.value();
        seen.push_back({status.progress(), status.stage()});
        if (!working && status.stage() == orvel::Stage::Working)
            working = monotonicNs();
        if (!complete && status.stage() == orvel::Stage::Complete)
            complete = monotonicNs();
    });
    orvel::test::run(updates.updateOrvelDevice(nullptr));
    // The frames that show the end of the run.
    spin(300);
    QObject::disconnect(frameWatch);
    QObject::disconnect(statusWatch);

    if (updates.value()->reading() != orvel::StatusReading::Complete || !working || !complete) {
        std::fprintf(stderr, "bench_ui_stall: the update did not complete\n");
        return 1;
    }

    // The tool's statuses are the ones between the stage changes to working and to complete,
    // but for the last one: the fake tool prints the write's lines only, which end at the
    // write's share of the bar, and once the tool's steps are over the engine fills the bar.
    const auto first = std::find_if(seen.begin(), seen.end(), [](const SeenStatus& s) {
        return s.stage == orvel::Stage::Working;
    });
    const auto last = std::find_if(
        first, seen.end(), [](const SeenStatus& s) { return s.stage == orvel::Stage::Complete; });
    auto linesEnd = last;
    long long filled = 0;
    if (first != seen.end() && last - first >= 3 && (last - 1)->progress == 1.0 &&
        (last - 2)->progress < 1.0) {
        linesEnd = last - 1;
        filled = 1;
    }
    const long long statuses = first == seen.end() ? 0 : (linesEnd - first) - 1;
    long long matching = 0;
    for (auto it = first == seen.end() ? linesEnd : first + 1; it < linesEnd; ++it) {
        const long long line = (it - first) - 1;
        if (line < FAKE_TOOL_LINES &&
            it->progress == orvel::WriteProgress().read(
                                QStringLiteral("Download %1%").arg(fake_tool_percent(int(line)))))
            ++matching;
    }

    const std::vector<long long> times = frames.snapshot();
    const std::optional<Gaps> run = gapsAround(times, working, complete);
    const std::optional<Gaps> idle = gapsAround(times, idleStart, idleEnd);
    if (!run || !idle) {
        std::fprintf(stderr, "bench_ui_stall: no frame before or after the run\n");
        return 1;
    }
    if (listFrames) {
        for (const long long at : times)
            std::printf("frame-ns %lld\n", at);
        std::printf("working-ns %lld\ncomplete-ns %lld\n", working, complete);
    }
    std::printf(
        "max-gap-ns %lld\nframes %lld\nrun-ns %lld\nidle-max-gap-ns %lld\nidle-frames %lld\n"
        "statuses %lld\nmatching %lld\nlines %d\nfilled %lld\n",
        run->longest, run->frames, complete - working, idle->longest, idle->frames, statuses,
        matching, FAKE_TOOL_LINES, filled);
    std::fflush(stdout);
    return 0;
}
