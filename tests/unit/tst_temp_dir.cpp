// The run's private folders: a new one for each run under a name nobody else can take first,
// nothing that someone else planted is ever written through, the folder is gone when the run
// ends, and the tool still runs when the folder's file system forbids programs.
#include "await.h"
#include "core/update_engine.h"
#include "core/updater_core.h"
#include "fakes.h"
#include "platform/failures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvel;

namespace {
const QByteArray kVictim = QByteArray(40016, 'v');
const QByteArray kFirmware = QByteArrayLiteral("downloaded firmware");

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A flashing tool that reports where it ran from, and succeeds.
QByteArray toolScript() {
    return test::fakeTool("echo \"ran from $(dirname \"$0\")\"\necho 'Download [=====] 100%'");
}

// The folder the tool said it ran from.
QString ranFrom(const QStringList& lines) {
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("stdout: ran from ")))
            return line.mid(17);
    return {};
}

// A whole run with every seam faked but the folders, which are the real ones.
struct Run {
    QTemporaryDir temp;
    QTemporaryDir runtime;
    QTemporaryDir cache;
    test::FakeServices fakes;
    std::unique_ptr<PrivateTempDir> folders;
    UpdaterCore core{fakes.services};

    // withRuntime: as from a desktop session ($XDG_RUNTIME_DIR), or not (cron, su).
    explicit Run(bool withRuntime, const QString& tempBase = {}) {
        folders = std::make_unique<PrivateTempDir>(tempBase.isEmpty() ? temp.path() : tempBase,
                                                   cache.path(),
                                                   withRuntime ? runtime.path() : QString());
        ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
        core.services().tempDir = folders.get();
        fakes.assets.files[QStringLiteral("assets/util/dfu-util-linux")] = toolScript();
        fakes.usb.listings = {{test::orvelBootloader()}};
        fakes.downloader.body = kFirmware;
    }
    QString runtimeFolder() const { return runtime.path() + QStringLiteral("/orvel-updater"); }
    UpdateStatus start() {
        test::run(core.updateEngine().updateOrvelDevice(nullptr));
        return *core.updateEngine().value();
    }
};

const UpdateStatus kComplete(UpdateError{}, 1.0, Stage::Complete);
} // namespace

class TestTempDir : public QObject {
    Q_OBJECT

private slots:
    // Each run gets a folder of its own, 0700, in the runtime folder when there is one, else
    // under a mkdtemp name in the temporary folder; the tool runs from it, and it is gone
    // when the run ends.
    void eachRunHasAPrivateFolder_data() {
        QTest::addColumn<bool>("withRuntime");
        QTest::newRow("runtime folder") << true;
        QTest::newRow("no runtime folder") << false;
    }
    void eachRunHasAPrivateFolder() {
        QFETCH(bool, withRuntime);
        Run run(withRuntime);
        const QString first = run.folders->newRunDirectory();
        const QString second = run.folders->newRunDirectory();
        QVERIFY(first != second);
        const QString parent = withRuntime ? run.runtimeFolder() : run.temp.path();
        for (const QString& folder : {first, second}) {
            QCOMPARE(QFileInfo(folder).absolutePath(), parent);
            QVERIFY2(
                QFileInfo(folder).fileName().startsWith(withRuntime ? "run-" : "orvel-updater-"),
                qPrintable(folder));
            QCOMPARE(modeOf(folder), mode_t(0700));
            TempDirLookup::removeRunDirectory(folder);
        }

        QCOMPARE(run.start(), kComplete);
        const QString folder = ranFrom(run.fakes.console.lines);
        QCOMPARE(QFileInfo(folder).absolutePath(), parent);
        QVERIFY2(!QFile::exists(folder), qPrintable(folder));
    }

    // A fixed name in a shared temporary folder could be taken first by another local user
    // (a file, a folder of theirs, a link): no name of ours is fixed there, so nothing is
    // blocked and nothing is written through.
    void namesTakenFirstBlockNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a file") << "file";
        QTest::newRow("a folder") << "dir";
        QTest::newRow("a link") << "link";
    }
    void namesTakenFirstBlockNothing() {
        QFETCH(QString, kind);
        Run run(false);
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim"));
        QVERIFY(writeFile(victim, kVictim));
        for (const QString& name : {QStringLiteral("orvel-updater-%1").arg(::getuid()),
                                    QStringLiteral("orvel-updater")}) {
            const QString taken = run.temp.filePath(name);
            if (kind == "file")
                QVERIFY(writeFile(taken, "x"));
            else if (kind == "dir")
                QVERIFY(QDir().mkdir(taken));
            else
                QVERIFY(QFile::link(victim, taken));
        }
        QCOMPARE(run.start(), kComplete);
        QCOMPARE(readFile(victim), kVictim);
    }

    // A runtime folder that is not the user's own private one is not used.
    void anUnfitRuntimeFolderIsPassedBy_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("link");
        QTest::newRow("open to others") << 0777 << false;
        QTest::newRow("a link") << 0700 << true;
    }
    void anUnfitRuntimeFolderIsPassedBy() {
        QFETCH(int, mode);
        QFETCH(bool, link);
        QTemporaryDir temp, runtime;
        QString given = runtime.path();
        ::chmod(QFile::encodeName(given).constData(), mode_t(mode));
        if (link) {
            given = temp.filePath(QStringLiteral("runtime-link"));
            QVERIFY(QFile::link(runtime.path(), given));
        }
        PrivateTempDir folders(temp.path(), QString(), given);
        const QString folder = folders.newRunDirectory();
        QCOMPARE(QFileInfo(folder).absolutePath(), temp.path());
        QVERIFY(!QFile::exists(runtime.path() + QStringLiteral("/orvel-updater")));
    }

    // The runtime folder's orvel-updater folder, found open to others: anything in it may have
    // been planted, so it is emptied (links removed, never followed) and closed again.
    void anOpenedFolderIsEmptiedBeforeUse() {
        Run run(true);
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim"));
        QVERIFY(writeFile(victim, kVictim));
        QVERIFY(QDir().mkdir(run.runtimeFolder()));
        QCOMPARE(::chmod(QFile::encodeName(run.runtimeFolder()).constData(), 0777), 0);
        QVERIFY(QFile::link(victim, run.runtimeFolder() + QStringLiteral("/planted")));
        QVERIFY(QDir().mkdir(run.runtimeFolder() + QStringLiteral("/run-planted")));

        QCOMPARE(run.start(), kComplete);

        QCOMPARE(readFile(victim), kVictim);
        QCOMPARE(modeOf(run.runtimeFolder()), mode_t(0700));
        QVERIFY(
            QDir(run.runtimeFolder())
                .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden));
    }

    void aLinkInPlaceOfTheFolderIsRefused() {
        Run run(true);
        QTemporaryDir target;
        QVERIFY(QFile::link(target.path(), run.runtimeFolder()));
        QVERIFY_THROWS_EXCEPTION(SaveError, run.folders->newRunDirectory());
        QVERIFY(QDir(target.path()).isEmpty());
    }

    // No folder to be had (a missing or read-only temporary folder): "Could not save the
    // update", naming the place.
    void noFolderEndsOnCannotSaveNamingIt() {
        QTemporaryDir temp;
        const QString missing = temp.filePath(QStringLiteral("missing"));
        Run run(false, missing);
        const UpdateStatus status = run.start();
        QCOMPARE(status.error(), UpdateError(1, ErrorType::CannotSave, missing));
    }

    // Hardened systems mount the temporary folder noexec; the tool then runs from a private
    // folder in the user's cache. Needs a noexec mount, which run_in_noexec_mount.sh makes in a
    // private mount namespace and names here.
    void aNoexecTemporaryDirectoryStillRunsTheTool() {
        const QString noexec = qEnvironmentVariable("ORVEL_NOEXEC_DIR");
        if (noexec.isEmpty())
            QSKIP("no noexec mount given (ORVEL_NOEXEC_DIR)");
        Run run(false, noexec);
        const QString cacheDir = run.cache.path() + QStringLiteral("/orvel-updater");

        QCOMPARE(run.start(), kComplete);

        const QString folder = ranFrom(run.fakes.console.lines);
        QVERIFY2(QFileInfo(folder).absolutePath() == cacheDir,
                 qPrintable(run.fakes.console.lines.join('\n')));
        QCOMPARE(modeOf(cacheDir), mode_t(0700));
        QVERIFY(!QFile::exists(folder));
        // The firmware still went to the temporary folder, and is gone with the run.
        const QString saved = run.fakes.console.lines.filter(QStringLiteral("Saved to ")).value(0);
        QVERIFY2(saved.startsWith(QStringLiteral("Saved to \"%1/orvel-updater-").arg(noexec)),
                 qPrintable(saved));
        QCOMPARE(QDir(noexec).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestTempDir)
#include "tst_temp_dir.moc"
