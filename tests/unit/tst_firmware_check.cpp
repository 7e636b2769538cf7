// The firmware check's reading of a file against the flashing tool's: a table of files, each
// accepted or refused with its reason, and the same table judged by dfu-util's own file loader
// (dfu-prefix -c loads a file exactly as dfu-util -D does: suffix, then vendor prefixes).
#include "core/firmware_check.h"
#include "core/local_firmware.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <zlib.h>

using namespace orvel;

namespace {

struct Suffix {
    quint16 vendor = 0x16D0;
    quint16 product = 0x0CC4;
    quint16 bcdDfu = 0x0100;
    quint8 length = 16;
    quint16 release = 0xFFFF; // bcdDevice
};

// body, then a suffix whose CRC matches the bytes before it (as dfu-suffix -a writes it).
QByteArray withSuffix(const QByteArray& body, Suffix s = {}) {
    QByteArray file = body;
    uchar head[12];
    qToLittleEndian<quint16>(s.release, head);
    qToLittleEndian<quint16>(s.product, head + 2);
    qToLittleEndian<quint16>(s.vendor, head + 4);
    qToLittleEndian<quint16>(s.bcdDfu, head + 6);
    head[8] = 'U';
    head[9] = 'F';
    head[10] = 'D';
    head[11] = s.length;
    file.append(reinterpret_cast<const char*>(head), sizeof head);
    const quint32 crc =
        quint32(::crc32(0, reinterpret_cast<const Bytef*>(file.constData()), uInt(file.size()))) ^
        0xFFFFFFFFu;
    uchar tail[4];
    qToLittleEndian<quint32>(crc, tail);
    file.append(reinterpret_cast<const char*>(tail), 4);
    return file;
}

// Seeded bytes that start like an STM32 image (a stack pointer in RAM), so no prefix by chance.
QByteArray image(qsizetype size, quint32 seed = 1) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        x = x * 1664525u + 1013904223u;
        byte = char(x >> 24);
    }
    const char start[] = {0x00, 0x00, 0x02, 0x20};
    for (qsizetype i = 0; i < std::min<qsizetype>(size, 4); ++i)
        bytes[i] = start[i];
    return bytes;
}

QByteArray startingWith(const QByteArray& start, qsizetype size) {
    QByteArray bytes = image(size);
    bytes.replace(0, start.size(), start);
    return bytes;
}

// A TI Stellaris prefix: 01 00, the address in KiB, the length of what follows it.
QByteArray stellaris(qsizetype payload, bool lengthMatches) {
    QByteArray prefix("\x01\x00\x00\x00", 4);
    uchar length[4];
    qToLittleEndian<quint32>(quint32(payload + (lengthMatches ? 0 : 1)), length);
    prefix.append(reinterpret_cast<const char*>(length), 4);
    return prefix + image(payload, 9);
}

// A DfuSe container as dfuse-pack.py writes one: its prefix and one target with one element.
QByteArray dfuseContainer() {
    const QByteArray element = image(2048, 5);
    QByteArray target("Target", 6);
    target.append(char(0)).append(QByteArray(4 + 255, '\0'));
    uchar sizes[8];
    qToLittleEndian<quint32>(quint32(8 + element.size()), sizes);
    qToLittleEndian<quint32>(1, sizes + 4);
    target.append(reinterpret_cast<const char*>(sizes), 8);
    uchar header[8];
    qToLittleEndian<quint32>(0x08000000, header);
    qToLittleEndian<quint32>(quint32(element.size()), header + 4);
    target.append(reinterpret_cast<const char*>(header), 8).append(element);
    QByteArray prefix("DfuSe\x01", 6);
    uchar imageSize[4];
    qToLittleEndian<quint32>(quint32(11 + target.size()), imageSize);
    prefix.append(reinterpret_cast<const char*>(imageSize), 4).append(char(1));
    return prefix + target;
}

struct Case {
    const char* name;
    QByteArray file;
    const char* refusal; // nullptr: accepted
};

QList<Case> cases() {
    const qint64 flash = identity::flashSize;
    QByteArray badCrc = withSuffix(image(40000));
    badCrc[123] = char(badCrc[123] ^ 0x10);
    return {
        {"a raw image", withSuffix(image(40000)), nullptr},
        {"a whole flash", withSuffix(image(flash)), nullptr},
        {"one byte", withSuffix(QByteArray(1, '\0')), nullptr},
        {"for the bootloader's IDs", withSuffix(image(3000), {0x0483, 0xDF11}), nullptr},
        {"for any device", withSuffix(image(3000), {0xFFFF, 0xFFFF}), nullptr},
        {"01 00 without the prefix's length", withSuffix(stellaris(3000, false)), nullptr},
        {"1A under mask 3F, but not 3F", withSuffix(startingWith("\x1a\x3e", 3000)), nullptr},

        {"empty", QByteArray(), "too short"},
        {"no suffix", image(40000), "does not end in a DFU suffix"},
        {"suffix CRC wrong", badCrc, "CRC does not match"},
        {"another device", withSuffix(image(3000), {0x1234, 0x5678}),
         "for another device (USB 1234:5678)"},
        {"only a suffix", withSuffix({}), "holds no firmware"},
        {"NXP LPC prefix 1A 3F", withSuffix(startingWith("\x1a\x3f", 40000)),
         "NXP LPC DFU prefix (1a 3f)"},
        {"NXP LPC prefix by mask, DA FF", withSuffix(startingWith("\xda\xff", 40000)),
         "NXP LPC DFU prefix (da ff)"},
        {"a one-byte body that the suffix turns into a prefix", withSuffix(QByteArray(1, '\x1a')),
         "NXP LPC"},
        {"TI Stellaris prefix", withSuffix(stellaris(3000, true)), "TI Stellaris DFU prefix"},
        {"DfuSe container with a plain suffix", withSuffix(dfuseContainer()), "DfuSe container"},
        {"DfuSe container with its own suffix",
         withSuffix(dfuseContainer(), {0x0483, 0xDF11, 0x011a}), "DfuSe file"},
        {"a raw image marked DfuSe", withSuffix(image(3000), {0x16D0, 0x0CC4, 0x011a}),
         "DfuSe file"},
        {"suffix longer than 16", withSuffix(image(3000), {0x16D0, 0x0CC4, 0x0100, 20}),
         "own length as 20 bytes"},
        {"suffix shorter than 16", withSuffix(image(3000), {0x16D0, 0x0CC4, 0x0100, 15}),
         "own length as 15 bytes"},
        {"one byte over the flash", withSuffix(image(flash + 1)), "too large"},
    };
}

std::optional<QString> checked(const QByteArray& file, qsizetype chunk) {
    FirmwareCheck check;
    for (qsizetype at = 0; at < file.size(); at += chunk)
        check.feed(QByteArrayView(file).sliced(at, std::min(chunk, file.size() - at)));
    return check.verdict();
}

// What dfu-util's loader makes of a file: whether it writes the body before a 16-byte suffix
// unchanged (no prefix stripped, no warning, no refusal), and the suffix's fields it read.
struct Judgement {
    bool bodyAsIs = false;
    QString bcdDfu, vendor, product;
    QString output;
};

Judgement judge(const QString& tool, const QString& path) {
    QProcess process;
    process.start(tool, {QStringLiteral("-c"), path});
    process.waitForFinished(30000);
    Judgement j;
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    j.output = out + err;
    const auto field = [&](const char* name) {
        const QRegularExpressionMatch m =
            QRegularExpression(QLatin1String(name) + QStringLiteral(":\\s*(\\S+)")).match(out);
        return m.hasMatch() ? m.captured(1) : QString();
    };
    j.bcdDfu = field("BCD DFU");
    j.vendor = field("Vendor ID");
    j.product = field("Product ID");
    j.bodyAsIs = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
                 !out.contains(QRegularExpression(QStringLiteral("contains an? [^\n]*prefix"))) &&
                 field("Length") == QStringLiteral("16") &&
                 !err.contains(QStringLiteral("Warning"));
    return j;
}

// What sha256sum prints for bytes: the 64 hex digits.
QByteArray sha256sum(const QByteArray& bytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bytes"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    out.close();
    QProcess sum;
    sum.start(QStringLiteral("sha256sum"), {path});
    if (!sum.waitForFinished(30000) || sum.exitCode() != 0)
        return {};
    return sum.readAllStandardOutput().left(64);
}

// Fed in chunks of this size, what the check says the file writes.
WrittenFirmware writtenIn(const QByteArray& file, qsizetype chunk) {
    FirmwareCheck check;
    for (qsizetype at = 0; at < file.size(); at += chunk)
        check.feed(QByteArrayView(file).sliced(at, std::min(chunk, file.size() - at)));
    if (check.verdict())
        qFatal("refused");
    return check.written();
}
} // namespace

class TestFirmwareCheck : public QObject {
    Q_OBJECT

private slots:
    // Fed at once, in small chunks and byte by byte (a download's chunks fall anywhere), and
    // read from a file: the same verdict.
    void eachFileIsJudgedAsTheToolWouldWriteIt_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("refusal");
        for (const Case& c : cases())
            QTest::newRow(c.name) << c.file
                                  << (c.refusal ? QString::fromUtf8(c.refusal) : QString());
    }
    void eachFileIsJudgedAsTheToolWouldWriteIt() {
        QFETCH(QByteArray, file);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fw.dfu"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
        out.close();
        const std::optional<QString> fromFile = checkFirmwareFile(path);
        if (refusal.isEmpty()) {
            QCOMPARE(fromFile, std::nullopt);
        } else {
            QVERIFY2(fromFile && fromFile->contains(refusal),
                     qPrintable(fromFile.value_or("accepted")));
        }
        if (file.size() > FirmwareCheck::kMaxFileBytes)
            return; // readers stop before the check sees it all
        const std::optional<QString> whole = checked(file, std::max<qsizetype>(file.size(), 1));
        QCOMPARE(whole, fromFile);
        QCOMPARE(checked(file, 7), whole);
        if (file.size() < 100000)
            QCOMPARE(checked(file, 1), whole);
    }

    // The check alone, without a reader's cap: a body over the flash is named as such.
    void aBodyLargerThanTheFlashIsRefused() {
        const std::optional<QString> verdict =
            checked(withSuffix(image(identity::flashSize + 1)), 64 * 1024);
        QVERIFY(verdict);
        QCOMPARE(
            *verdict,
            QStringLiteral(
                "the firmware is larger than the Orvel's flash (1048577 bytes, at most 1048576)"));
    }

    // Both hashes and the length, however the bytes arrive, against sha256sum of the body and of
    // the file; the suffix's release as it is read.
    void whatIsWrittenMatchesSha256sum_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("release");
        QTest::addColumn<QString>("shown");
        QTest::newRow("release 1.04") << image(40000) << 0x0104 << "1.04";
        QTest::newRow("no release given") << image(40000, 2) << 0xFFFF << "";
        QTest::newRow("release 12.30, a body of one byte")
            << QByteArray(1, '\x42') << 0x1230 << "12.30";
        QTest::newRow("a body of 17 bytes, release 0.00") << image(17, 3) << 0x0000 << "0.00";
    }
    void whatIsWrittenMatchesSha256sum() {
        QFETCH(QByteArray, body);
        QFETCH(int, release);
        QFETCH(QString, shown);
        const QByteArray file = withSuffix(body, {.release = quint16(release)});
        const QByteArray bodySum = sha256sum(body), fileSum = sha256sum(file);
        QVERIFY(!bodySum.isEmpty() && !fileSum.isEmpty());
        for (const qsizetype chunk : {file.size(), qsizetype(7), qsizetype(16), qsizetype(1)}) {
            const WrittenFirmware facts = writtenIn(file, chunk);
            QCOMPARE(facts.sha256.toHex(), bodySum);
            QCOMPARE(facts.fileSha256.toHex(), fileSum);
            QCOMPARE(facts.bytes, body.size());
            QCOMPARE(facts.release, quint16(release));
            QCOMPARE(releaseText(facts.release), shown);
        }
        QCOMPARE(FirmwareCheck::writtenBy(file), writtenIn(file, 4096));

        // Copied from a file: the same facts, from the reading that copies it.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fw.dfu"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
        out.close();
        WrittenFirmware copied;
        QCOMPARE(copyCheckedFirmware(path, dir.filePath(QStringLiteral("copy.dfu")), &copied),
                 std::nullopt);
        QCOMPARE(copied.sha256.toHex(), bodySum);
        QCOMPARE(copied.fileSha256.toHex(), fileSum);
    }

    // A refused file writes nothing.
    void aRefusedFileHasNoFacts() {
        QCOMPARE(FirmwareCheck::writtenBy(image(4000)), std::nullopt);
        QCOMPARE(FirmwareCheck::writtenBy(withSuffix(image(4000), {.vendor = 0x1234})),
                 std::nullopt);
    }

    // Release numbers as people read them; "not given" is nothing at all.
    void releaseNumbersAreShownAsWritten() {
        QCOMPARE(releaseText(0x0104), QStringLiteral("1.04"));
        QCOMPARE(releaseText(0x0210), QStringLiteral("2.10"));
        QCOMPARE(releaseText(0x9999), QStringLiteral("99.99"));
        QCOMPARE(releaseText(0xFFFF), QString());
    }

    // dfu-util's own loader as the judge: every file it would not write as checked is
    // refused, and every accepted file it writes unchanged, for the Orvel, as a raw image.
    void dfuUtilsLoaderAgrees_data() { eachFileIsJudgedAsTheToolWouldWriteIt_data(); }
    void dfuUtilsLoaderAgrees() {
        QFETCH(QByteArray, file);
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("dfu-prefix"));
        if (tool.isEmpty())
            QSKIP("dfu-prefix (from the dfu-util package) is not installed");
        if (file.size() > FirmwareCheck::kMaxFileBytes)
            QSKIP("refused by its size before any parsing");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fw.dfu"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
        out.close();
        const Judgement j = judge(tool, path);
        const bool accepted = !checked(file, 4096).has_value();
        if (!j.bodyAsIs)
            QVERIFY2(
                !accepted,
                qPrintable(QStringLiteral("accepted, but dfu-util would not write it as it is:\n") +
                           j.output));
        if (accepted) {
            QVERIFY2(j.bodyAsIs, qPrintable(j.output));
            QVERIFY2(j.bcdDfu != QStringLiteral("0x011A"), qPrintable(j.output));
            const bool vendorFits = j.vendor == QStringLiteral("0xFFFF") ||
                                    j.vendor == QStringLiteral("0x16D0") ||
                                    j.vendor == QStringLiteral("0x0483");
            QVERIFY2(vendorFits, qPrintable(j.output));
        }
    }
};

QTEST_GUILESS_MAIN(TestFirmwareCheck)
#include "tst_firmware_check.moc"
