// Compiled into both start-up benches (the utility's and the blank window's), so that both are
// measured by the same code: it prints the monotonic time of the first window's first frame,
// then the process's resident memory two seconds later, and ends the process. On the way it
// prints when the application object was made and when the window was first exposed.
// With BENCH_WAIT_FOR_ITEM=NAME in the environment it also prints when the first frame that
// holds a visible item of that object name was swapped (the utility's first device tile), and
// reports the memory two seconds after that frame instead.
//
// The runner reads the monotonic clock just before it starts the process, so the difference
// covers everything a user waits for: exec, dynamic linking, static initialisers, main.
#include "bench_clock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

using orvel::bench::monotonicNs;

namespace {

long residentKib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Resident memory by what it holds, from /proc/self/smaps, to show where a difference sits.
void reportResidentParts() {
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return;
    static const std::pair<const char*, const char*> kParts[] = {
        {"libLLVM", "shader-compiler"},
        {"swrast_dri", "gl-driver"},
        {"libGLX_mesa", "gl-driver"},
        {"libglapi", "gl-driver"},
        {"libQt6", "qt-libraries"},
        {".ttf", "fonts"},
        {".otf", "fonts"},
        {".woff", "fonts"},
        {"SYSV", "window-buffer"},
        {"[heap]", "heap"},
    };
    std::map<std::string, long> parts;
    std::string part = "other";
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !line.endsWith(':')) {
            const QByteArray path = fields.size() >= 6 ? fields[5] : QByteArray();
            part = path.isEmpty() ? "heap" : "other-libraries";
            for (const auto& [needle, name] : kParts) {
                if (path.contains(needle)) {
                    part = name;
                    break;
                }
            }
        } else if (fields.value(0) == "Rss:") {
            parts[part] += fields.value(1).toLong();
        }
    }
    for (const auto& [name, kib] : parts)
        std::printf("rss-part %s %ld\n", name.c_str(), kib);
}

void reportResidentAndQuit() {
    std::printf("rss-kib %ld\n", residentKib());
    reportResidentParts();
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

bool holdsVisibleItem(const QQuickItem* item, const QString& name) {
    if (!item || !item->isVisible())
        return false;
    if (item->objectName() == name)
        return true;
    for (const QQuickItem* child : item->childItems()) {
        if (holdsVisibleItem(child, name))
            return true;
    }
    return false;
}

void reportAfterFrame(const char* key, long long at) {
    std::printf("%s %lld\n", key, at);
    std::fflush(stdout);
    QTimer::singleShot(2000, Qt::PreciseTimer, &reportResidentAndQuit);
}

// Sees every event until the first Qt Quick window is exposed (its QML is built and it is on
// screen), which comes before that window renders anything; from then on only the window's
// frame signal is watched. The times in between show where start-up goes.
class FirstFrameWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QQuickWindow*>(watched);
        if (!window || event->type() != QEvent::Expose)
            return QObject::eventFilter(watched, event);
        QCoreApplication::instance()->removeEventFilter(this);
        std::printf("expose-ns %lld\n", monotonicNs());
        // frameSwapped comes from the render thread: take the time there, report on the GUI thread.
        const QString item = qEnvironmentVariable("BENCH_WAIT_FOR_ITEM");
        connect(
            window, &QQuickWindow::frameSwapped, this,
            [this, waits = !item.isEmpty()] {
                static std::atomic<bool> seen{false};
                if (seen.exchange(true))
                    return;
                const long long at = monotonicNs();
                QMetaObject::invokeMethod(
                    this,
                    [at, waits] {
                        if (waits) {
                            std::printf("first-frame-ns %lld\n", at);
                            std::fflush(stdout);
                        } else {
                            reportAfterFrame("first-frame-ns", at);
                        }
                    },
                    Qt::QueuedConnection);
            },
            Qt::DirectConnection);
        if (!item.isEmpty()) {
            // The item is looked for on the GUI thread as each frame is prepared; the first
            // frame prepared with it visible is the one whose swap counts.
            connect(
                window, &QQuickWindow::afterAnimating, this,
                [this, window, item] {
                    if (m_itemFrame || !holdsVisibleItem(window->contentItem(), item))
                        return;
                    m_itemFrame = true;
                    connect(
                        window, &QQuickWindow::frameSwapped, this,
                        [this] {
                            static std::atomic<bool> seen{false};
                            if (seen.exchange(true))
                                return;
                            const long long at = monotonicNs();
                            QMetaObject::invokeMethod(
                                this, [at] { reportAfterFrame("item-frame-ns", at); },
                                Qt::QueuedConnection);
                        },
                        Qt::DirectConnection);
                },
                Qt::DirectConnection);
        }
        return false;
    }

private:
    bool m_itemFrame = false;
};

void installFirstFrameWatch() {
    if (QCoreApplication::arguments().contains(QStringLiteral("--no-probe")))
        return;
    std::printf("application-ns %lld\n", monotonicNs());
    QCoreApplication* application = QCoreApplication::instance();
    application->installEventFilter(new FirstFrameWatch(application));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installFirstFrameWatch)
