// The flashing tool's output: how standard output is split into lines, how each line's
// percentage becomes the progress of the whole write, and how standard error is echoed.
#include "await.h"
#include "core/update_engine.h"
#include "core/updater_core.h"
#include "engine_status.h"
#include "fakes.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>

using namespace orvel;

namespace {
// A shell script that writes exactly these bytes to standard output (octal escapes), then
// to standard error, and exits.
QByteArray script(const QByteArray& out, const QByteArray& err = {}, int code = 0) {
    const auto escaped = [](const QByteArray& bytes) {
        QByteArray result;
        for (const char c : bytes)
            result += '\\' + QByteArray::number(uchar(c), 8).rightJustified(3, '0');
        return result;
    };
    QByteArray text = "#!/bin/sh\nprintf '" + escaped(out) + "'\n";
    if (!err.isEmpty())
        text += "printf '" + escaped(err) + "' >&2\n";
    return text + "exit " + QByteArray::number(code) + "\n";
}

struct ToolRun {
    QStringList stdoutLines;
    QStringList stderrLines;
    QList<double> progress;
    int statuses = 0;
    int exitCode = -1;
};

ToolRun runTool(const QByteArray& toolBytes, double startProgress = 0.0) {
    QTemporaryDir dir;
    test::FakeServices fakes(dir.path());
    fakes.assets.files[QStringLiteral("assets/util/dfu-util-linux")] = toolBytes;
    UpdaterCore scope{fakes.services};
    UpdateEngine* notifier = &scope.updateEngine();
    test::EngineStatus::set(*notifier, UpdateStatus(UpdateError{}, startProgress, Stage::Working));
    ToolRun result;
    notifier->watch(notifier, [&] {
        ++result.statuses;
        result.progress.append(notifier->value()->progress());
        QCOMPARE(notifier->value()->stage(), Stage::Working);
    });
    const QString tool = test::run(notifier->copyFilesToTempDir());
    const auto process =
        test::run(notifier->executeDfuUtil(tool, dfuUtilWriteArguments(dir.path() + "/Orvel.dfu")));
    result.exitCode = process->exitCode();
    for (const QString& line : fakes.console.lines) {
        if (line.startsWith("stdout: "))
            result.stdoutLines.append(line.mid(8));
        else if (line.startsWith("stderr: "))
            result.stderrLines.append(line.mid(8));
    }
    return result;
}
} // namespace

using Doubles = QList<double>;

class TestToolOutput : public QObject {
    Q_OBJECT

private slots:
    // Two changes before the waiter has run: it wakes once, and the second change, queued for it
    // meanwhile, never reaches it after it is gone (AddressSanitizer tells when it does).
    void aWaitSurvivesChangesQueuedTogether() {
        StateRelay relay;
        QTimer::singleShot(0, &relay, [&relay] {
            emit relay.changed();
            emit relay.changed();
        });
        test::run(nextChange(relay));
        // Whatever is still queued is delivered now.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    void lines_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<Doubles>("progress");

        // The bar: the erase from 0 to 10 %, the write from 10 to 90 %, a read-back the rest.
        QTest::newRow("percentage after blanks and a bar")
            << QByteArray("Download\t[=========                ]  37%        14800 bytes\n")
            << QStringList{"Download\t[=========                ]  37%        14800 bytes"}
            << Doubles{0.396};
        QTest::newRow("two percentages: the first counts")
            << QByteArray("10% then 50%\n") << QStringList{"10% then 50%"} << Doubles{0.18};
        QTest::newRow("CR ends a line")
            << QByteArray("12%\r25%\r") << QStringList{"12%", "25%"} << Doubles{0.196, 0.3};
        QTest::newRow("CR LF is one line, no empty line")
            << QByteArray("Opening DFU capable USB device...\r\n\r\n\n5%\r\n")
            << QStringList{"Opening DFU capable USB device...", "5%"} << Doubles{0.5, 0.14};
        QTest::newRow("no percent sign keeps the progress")
            << QByteArray("Device ID 0483:df11\n") << QStringList{"Device ID 0483:df11"}
            << Doubles{0.5};
        // dfu-util counts each phase from 0 to 100 %: the erase's 100 % is not the bar's.
        QTest::newRow("the erase is the bar's first part")
            << QByteArray("Erase   \t[ ]   0%\rErase   \t[=] 100%\nErase    done.\nDownload\t[ ]   "
                          "0%\rDownload\t[=] 100%\n")
            << QStringList{"Erase   \t[ ]   0%", "Erase   \t[=] 100%", "Erase    done.",
                           "Download\t[ ]   0%", "Download\t[=] 100%"}
            << Doubles{0.0, 0.1, 0.1, 0.1, 0.9};
        QTest::newRow("a read-back is the bar's last part")
            << QByteArray("Upload\t[ ]   0%\rUpload\t[==] 50%\rUpload\t[====] 100%\nUpload done.\n")
            << QStringList{"Upload\t[ ]   0%", "Upload\t[==] 50%", "Upload\t[====] 100%",
                           "Upload done."}
            << Doubles{0.9, 0.95, 1.0, 1.0};
        QTest::newRow("clamped to its phase")
            << QByteArray("150%\n") << QStringList{"150%"} << Doubles{0.9};
        QTest::newRow("percent without digits")
            << QByteArray("100 %\n") << QStringList{"100 %"} << Doubles{0.5};
        QTest::newRow("line that is not UTF-8 is skipped")
            << QByteArray("ok 1%\nbad \xff\xfe 2%\nok 3%\n") << QStringList{"ok 1%", "ok 3%"}
            << Doubles{0.108, 0.124};
        QTest::newRow("last line without a line end")
            << QByteArray("Done!\nDFU state(7) = dfuMANIFEST")
            << QStringList{"Done!", "DFU state(7) = dfuMANIFEST"} << Doubles{0.5, 0.5};
        QTest::newRow("UTF-8 text is decoded")
            << QByteArray("\xc3\xa9t\xc3\xa9 9%\n")
            << QStringList{QStringLiteral("\u00e9t\u00e9 9%")} << Doubles{0.172};
    }

    void lines() {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, lines);
        QFETCH(Doubles, progress);
        const ToolRun run = runTool(script(output), 0.5);
        QCOMPARE(run.stdoutLines, lines);
        QCOMPARE(run.progress, progress);
        // Equal readings give equal numbers: the bar's value is a whole number of thousandths.
        for (const double value : run.progress)
            QCOMPARE(std::round(value * 1000) / 1000, value);
        QCOMPARE(run.statuses, int(lines.size()));
    }

    void standardErrorIsEchoedByteForByte() {
        const ToolRun run = runTool(script("", "dfu-util: Warning: \xe9\n", 74));
        // Each byte as the character with that code, the chunk as it came.
        QCOMPARE(run.stderrLines.join(QString()), QStringLiteral("dfu-util: Warning: \u00e9\n"));
        QCOMPARE(run.statuses, 0);
        QCOMPARE(run.exitCode, 74);
    }

    void progressInLine_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("expected");
        QTest::newRow("whole line") << "37%" << 0.37;
        QTest::newRow("leading zeros") << "007%" << 0.07;
        QTest::newRow("decimal point takes the digits before %") << "12.5%" << 0.05;
        QTest::newRow("large") << "12345%" << 123.45;
    }

    void progressInLine() {
        QFETCH(QString, line);
        QFETCH(double, expected);
        QCOMPARE(orvel::progressInLine(line).value(), expected);
        QVERIFY(!orvel::progressInLine(QStringLiteral("no percentage")).has_value());
    }
};

QTEST_GUILESS_MAIN(TestToolOutput)
#include "tst_tool_output.moc"
