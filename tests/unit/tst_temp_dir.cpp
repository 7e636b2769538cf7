// The private temporary directory: nothing that someone else planted in it is ever written
// through, and the tool still runs when the directory's file system forbids programs.
#include "await.h"
#include "fakes.h"
#include "platform/failures.h"
#include "core/updater_core.h"
#include "core/update_engine.h"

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

QString privateName(const QString& base) {
    return base + QStringLiteral("/orvel-updater-") + QString::number(::getuid());
}

// A flashing tool that reports where it ran from, and succeeds.
QByteArray toolScript() {
    return "#!/bin/sh\necho \"ran from $(dirname \"$0\")\"\necho 'Download [=====] 100%'\n";
}

// A whole run with every seam faked but the temporary directory, which is the real one.
struct Run {
    QTemporaryDir base;
    QTemporaryDir cache;
    test::FakeServices fakes;
    std::unique_ptr<PrivateTempDir> temp;
    UpdaterCore scope{fakes.services};

    explicit Run(const QString& tempBase = {}) {
        temp = std::make_unique<PrivateTempDir>(tempBase.isEmpty() ? base.path() : tempBase, cache.path());
        scope.services().tempDir = temp.get();
        fakes.assets.files[QStringLiteral("assets/util/dfu-util-linux")] = toolScript();
        fakes.usb.listings = {{test::orvelBootloader()}};
        fakes.downloader.body = kFirmware;
    }
    QString dir() const { return privateName(base.path()); }
    UpdateStatus start() {
        test::run(scope.updateEngine().updateOrvelDevice(nullptr));
        return *scope.updateEngine().value();
    }
};

const UpdateStatus kComplete(UpdateError{}, 1.0, Stage::Complete);
} // namespace

class TestTempDir : public QObject {
    Q_OBJECT

private slots:
    // What another local user could leave behind while the directory was open to them, or
    // what stands at a name we write: the run replaces it and never writes through it.
    void plantedEntriesAreNeverWrittenThrough_data() {
        QTest::addColumn<int>("mode");    // the directory's mode as found
        QTest::addColumn<QString>("name"); // where the plant stands
        QTest::addColumn<QString>("kind"); // "link", "dir" or "fifo"
        QTest::newRow("open directory, link at the firmware") << 0777 << "Orvel.dfu" << "link";
        QTest::newRow("open directory, link at the tool") << 0777 << "dfu-util-linux" << "link";
        QTest::newRow("group-writable directory, link at the firmware") << 0770 << "Orvel.dfu" << "link";
        QTest::newRow("private directory, link at the firmware") << 0700 << "Orvel.dfu" << "link";
        QTest::newRow("private directory, link at the tool") << 0700 << "dfu-util-linux" << "link";
        QTest::newRow("private directory, a folder at the firmware") << 0700 << "Orvel.dfu" << "dir";
        QTest::newRow("private directory, a pipe at the tool") << 0700 << "dfu-util-linux" << "fifo";
    }

    void plantedEntriesAreNeverWrittenThrough() {
        QFETCH(int, mode);
        QFETCH(QString, name);
        QFETCH(QString, kind);
        Run run;
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim"));
        QVERIFY(writeFile(victim, kVictim));
        QVERIFY(QDir().mkdir(run.dir()));
        QCOMPARE(::chmod(QFile::encodeName(run.dir()).constData(), mode_t(mode)), 0);
        const QString planted = run.dir() + QLatin1Char('/') + name;
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(victim, planted));
        } else if (kind == QLatin1String("dir")) {
            QVERIFY(QDir().mkdir(planted));
            QVERIFY(QFile::link(victim, planted + QStringLiteral("/inside")));
        } else {
            QCOMPARE(::mkfifo(QFile::encodeName(planted).constData(), 0600), 0);
        }

        QCOMPARE(run.start(), kComplete);

        QCOMPARE(readFile(victim), kVictim);
        QCOMPARE(modeOf(run.dir()), mode_t(0700));
        // The tool ran from where it was written, as a regular file.
        const QFileInfo tool(run.dir() + QStringLiteral("/dfu-util-linux"));
        QVERIFY(tool.isFile() && !tool.isSymLink());
        QVERIFY(run.fakes.console.lines.contains(QStringLiteral("stdout: ran from ") + run.dir()));
    }

    // The directory is stable across runs: an earlier run's files stay until replaced, unless
    // the directory was open to others, when nothing in it can be trusted.
    void ownFilesAreKeptOnlyInAPrivateDirectory_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("kept");
        QTest::newRow("private") << 0700 << true;
        QTest::newRow("open to others") << 0777 << false;
        QTest::newRow("readable by the group only") << 0740 << false;
    }

    void ownFilesAreKeptOnlyInAPrivateDirectory() {
        QFETCH(int, mode);
        QFETCH(bool, kept);
        QTemporaryDir base;
        const QString dir = privateName(base.path());
        QVERIFY(QDir().mkdir(dir));
        QVERIFY(writeFile(dir + QStringLiteral("/left-by-an-earlier-run"), "x"));
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), mode_t(mode)), 0);

        PrivateTempDir temp(base.path());
        QCOMPARE(temp.path(), dir);
        QCOMPARE(QFile::exists(dir + QStringLiteral("/left-by-an-earlier-run")), kept);
        QCOMPARE(modeOf(dir), mode_t(0700));
    }

    void aLinkInPlaceOfTheDirectoryIsRefused() {
        QTemporaryDir base;
        QTemporaryDir target;
        QVERIFY(QFile::link(target.path(), privateName(base.path())));
        PrivateTempDir temp(base.path());
        QVERIFY_THROWS_EXCEPTION(OrvelError, temp.path());
        QVERIFY(QDir(target.path()).isEmpty());
    }

    // Hardened systems mount the temporary directory noexec; the tool then runs from a
    // private directory in the user's cache. Needs a noexec mount, which
    // run_in_noexec_mount.sh makes in a private mount namespace and names here.
    void aNoexecTemporaryDirectoryStillRunsTheTool() {
        const QString noexec = qEnvironmentVariable("ORVEL_NOEXEC_DIR");
        if (noexec.isEmpty())
            QSKIP("no noexec mount given (ORVEL_NOEXEC_DIR)");
        Run run(noexec);
        const QString cacheDir = run.cache.path() + QStringLiteral("/orvel-updater");

        QCOMPARE(run.start(), kComplete);

        QVERIFY2(run.fakes.console.lines.contains(QStringLiteral("stdout: ran from ") + cacheDir),
                 qPrintable(run.fakes.console.lines.join('\n')));
        QCOMPARE(modeOf(cacheDir), mode_t(0700));
        // The firmware still went to the temporary directory, and was removed after the write.
        QVERIFY(run.fakes.console.lines.contains(
            QStringLiteral("Saved to \"%1/Orvel.dfu\"").arg(privateName(noexec))));
    }
};

QTEST_GUILESS_MAIN(TestTempDir)
#include "tst_temp_dir.moc"
