/*
 * Derives the window library's path from the running executable's own location, loads it, looks up
 * the entry function by name and passes the call straight on. A failed load and a failed lookup
 * both end in cannotOpen, which prints the reason and supplies the exit code.
 */
#include "app/window_module.h"

#include "app/command_line.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <dlfcn.h>

#define ORVEL_STRINGIFY_(x) #x
// Two steps, because # does not expand its argument: the outer macro lets ORVEL_WINDOW_ENTRY
// expand first, so dlsym gets the name it stands for.
#define ORVEL_STRINGIFY(x) ORVEL_STRINGIFY_(x)

namespace orvel {

namespace {

QString executablePath(char** argv) {
#ifdef Q_OS_LINUX
    // This link names the running file even when argv[0] is a bare name found through PATH, which
    // the fallback below would look up in the current directory.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!self.isEmpty())
        return self;
#endif
    return QFileInfo(QString::fromLocal8Bit(argv[0])).canonicalFilePath();
}

int cannotOpen(const QString& reason) {
    std::fprintf(stderr, "%s\n", qPrintable(cli::windowUnavailableText(reason)));
    return cli::otherFailure;
}

} // namespace

QString windowModulePath(const QString& executablePath) {
    return QDir::cleanPath(QFileInfo(executablePath).absolutePath() + QLatin1Char('/') +
                           QStringLiteral(ORVEL_WINDOW_MODULE));
}

int runWindowModule(int argc, char** argv, const LaunchOptions& options) {
    const QString path = windowModulePath(executablePath(argv));
    // Bound at once, as the executable is (-z now): a missing symbol fails here, not mid-run.
    // Never unloaded: the window's objects live until the process ends.
    void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_GLOBAL);
    if (!module)
        return cannotOpen(QString::fromLocal8Bit(::dlerror()));
    const auto entry =
        reinterpret_cast<OrvelWindowMain>(::dlsym(module, ORVEL_STRINGIFY(ORVEL_WINDOW_ENTRY)));
    if (!entry)
        return cannotOpen(QStringLiteral("%1 is not the window of orvel-updater %2")
                              .arg(path, QStringLiteral(ORVEL_VERSION)));
    return entry(argc, argv, &options);
}

} // namespace orvel
