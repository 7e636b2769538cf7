// dfu-util as the flashing tool: how each line of its output becomes the progress of the whole
// write, its command lines, what it writes of a firmware file, and its words for a refusal.
#include "core/dfu_util.h"

#include <QTest>
#include <cmath>

using namespace orvel;

using Progress = std::optional<double>;
Q_DECLARE_METATYPE(Progress)

class TestDfuUtil : public QObject {
    Q_OBJECT

private slots:
    void progressOfALine_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Progress>("progress"); // none: the line shows no progress

        // The bar: the erase from 0 to 10 %, the write from 10 to 90 %, a read-back the rest.
        QTest::newRow("percentage after blanks and a bar")
            << "Download\t[=========                ]  37%        14800 bytes" << Progress(0.396);
        QTest::newRow("two percentages: the first counts") << "10% then 50%" << Progress(0.18);
        QTest::newRow("a bare percentage is the write") << "12%" << Progress(0.196);
        QTest::newRow("another") << "25%" << Progress(0.3);
        QTest::newRow("small") << "5%" << Progress(0.14);
        QTest::newRow("no percent sign") << "Device ID 0483:df11" << Progress();
        QTest::newRow("an opening line") << "Opening DFU capable USB device..." << Progress();
        // dfu-util counts each phase from 0 to 100 %: the erase's 100 % is not the bar's.
        QTest::newRow("the erase starts the bar") << "Erase   \t[ ]   0%" << Progress(0.0);
        QTest::newRow("the erase is the bar's first part") << "Erase   \t[=] 100%" << Progress(0.1);
        QTest::newRow("the erase's end") << "Erase    done." << Progress();
        QTest::newRow("the write starts after the erase") << "Download\t[ ]   0%" << Progress(0.1);
        QTest::newRow("the write's end") << "Download\t[=] 100%" << Progress(0.9);
        QTest::newRow("a read-back is the bar's last part") << "Upload\t[ ]   0%" << Progress(0.9);
        QTest::newRow("half a read-back") << "Upload\t[==] 50%" << Progress(0.95);
        QTest::newRow("a whole read-back") << "Upload\t[====] 100%" << Progress(1.0);
        QTest::newRow("the read-back's end") << "Upload done." << Progress();
        QTest::newRow("clamped to its phase") << "150%" << Progress(0.9);
        QTest::newRow("percent without digits") << "100 %" << Progress();
        QTest::newRow("ok 1%") << "ok 1%" << Progress(0.108);
        QTest::newRow("ok 3%") << "ok 3%" << Progress(0.124);
        QTest::newRow("done") << "Done!" << Progress();
        QTest::newRow("a state line") << "DFU state(7) = dfuMANIFEST" << Progress();
        QTest::newRow("decoded text") << QStringLiteral("\u00e9t\u00e9 9%") << Progress(0.172);
    }

    void progressOfALine() {
        QFETCH(QString, line);
        QFETCH(Progress, progress);
        const Progress read = DfuUtil().progress(line);
        QCOMPARE(read, progress);
        QCOMPARE(WriteProgress().read(line), progress);
        // Equal readings give equal numbers: the bar's value is a whole number of thousandths.
        if (read)
            QCOMPARE(std::round(*read * 1000) / 1000, *read);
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

    // Every step is pinned: the write, the read-back and the leave.
    void theToolIsPinnedWithItsPathSyntax() {
        const DfuUtil tool;
        const QStringList pinned{"-d", "0x16D0:0x0CC4,0x0483:0xdf11", "-p", "2-4.3", "-a", "0",
                                 "-s"};
        QCOMPARE(tool.writeArguments(QStringLiteral("/f.dfu"), QStringLiteral("2-4.3")),
                 (pinned + QStringList{"0x08000000", "-D", "/f.dfu"}));
        QCOMPARE(tool.readBackArguments(1000, QStringLiteral("/r.bin"), QStringLiteral("2-4.3")),
                 (pinned + QStringList{"0x08000000:1000", "-U", "/r.bin"}));
        QCOMPARE(tool.leaveArguments(QStringLiteral("2-4.3")),
                 (pinned + QStringList{"0x08000000:leave"}));
        // Where the system tells no path, dfu-util picks by IDs alone, as before.
        QCOMPARE(tool.writeArguments(QStringLiteral("/f.dfu"), QString()),
                 (QStringList{"-d", "0x16D0:0x0CC4,0x0483:0xdf11", "-a", "0", "-s", "0x08000000",
                              "-D", "/f.dfu"}));
    }

    // dfu-util writes the file without its 16-byte DFU suffix; that is what comes back.
    void theImageIsTheFileWithoutItsSuffix_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("image");
        QTest::newRow("a body and a suffix")
            << QByteArray("body") + QByteArray(16, 's') << QByteArray("body");
        QTest::newRow("a suffix alone") << QByteArray(16, 's') << QByteArray();
        QTest::newRow("shorter than a suffix") << QByteArray("short") << QByteArray();
    }

    void theImageIsTheFileWithoutItsSuffix() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, image);
        QCOMPARE(DfuUtil().writtenImage(file), image);
    }

    // libusb's error names in dfu-util's complaints: a refused device, a stalled read.
    void refusals_data() {
        QTest::addColumn<QByteArray>("standardError");
        QTest::addColumn<bool>("access");
        QTest::addColumn<bool>("read");
        QTest::newRow("access") << QByteArray("dfu-util: Cannot open DFU device 0483:df11 found "
                                              "on devnum 7 (LIBUSB_ERROR_ACCESS)\n")
                                << true << false;
        QTest::newRow("stalled upload") << QByteArray("dfu-util: dfuse_upload: "
                                                      "libusb_control_transfer returned -9 "
                                                      "(LIBUSB_ERROR_PIPE)\n")
                                        << false << true;
        QTest::newRow("gone") << QByteArray("dfu-util: Cannot open DFU device 0483:df11 found on "
                                            "devnum 7 (LIBUSB_ERROR_NO_DEVICE)\n")
                              << false << false;
    }

    void refusals() {
        QFETCH(QByteArray, standardError);
        QFETCH(bool, access);
        QFETCH(bool, read);
        QCOMPARE(DfuUtil().wasRefusedAccess(standardError), access);
        QCOMPARE(DfuUtil().readWasRefused(standardError), read);
    }
};

QTEST_GUILESS_MAIN(TestDfuUtil)
#include "tst_dfu_util.moc"
