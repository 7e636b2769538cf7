#include "core/dfu_util.h"

#include "core/device_identity.h"
#include "core/firmware_check.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace orvel {

std::optional<double> progressInLine(const QString& line) {
    static const QRegularExpression percentage(QStringLiteral("(\\d{1,})(?=%)"));
    const QRegularExpressionMatch match = percentage.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble() / 100.0;
}

std::optional<double> WriteProgress::read(const QString& line) const {
    const std::optional<double> fraction = progressInLine(line);
    if (!fraction)
        return std::nullopt;
    // In whole thousandths, so that equal readings give equal numbers.
    const int percent = std::clamp(int(std::lround(*fraction * 100.0)), 0, 100);
    const int eraseEnd = int(std::lround(kEraseEnd * 1000)),
              writeEnd = int(std::lround(kWriteEnd * 1000));
    const QString phase = line.trimmed();
    int thousandths;
    if (phase.startsWith(QLatin1String("Erase")))
        thousandths = percent * eraseEnd / 100;
    else if (phase.startsWith(QLatin1String("Upload")))
        thousandths = writeEnd + percent * (1000 - writeEnd) / 100;
    else // "Download", and any other line with a percentage: the write itself.
        thousandths = eraseEnd + percent * (writeEnd - eraseEnd) / 100;
    return thousandths / 1000.0;
}

namespace {
QString hex4(uint16_t value, bool upper) {
    const QString digits = QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
    return upper ? digits.toUpper() : digits;
}
} // namespace

QString dfuUtilDeviceFilter() {
    // Both identities, so that dfu-util finds the device in either mode: the run-time pair as
    // the maker writes it, the bootloader's in dfu-util's own lower case. dfu-util takes one pair
    // of each: the first of each table.
    const identity::UsbId& firmware = identity::firmware[0];
    const identity::UsbId& bootloader = identity::bootloaders[0];
    return QStringLiteral("0x%1:0x%2,0x%3:0x%4")
        .arg(hex4(firmware.vendor, true), hex4(firmware.product, true),
             hex4(bootloader.vendor, false), hex4(bootloader.product, false));
}

namespace {
const QString kFlashStart =
    QStringLiteral("0x%1").arg(identity::flashStart, 8, 16, QLatin1Char('0'));

QStringList deviceArguments(const QString& devicePath) {
    QStringList arguments{QStringLiteral("-d"), dfuUtilDeviceFilter()};
    if (!devicePath.isEmpty())
        arguments += {QStringLiteral("-p"), devicePath};
    return arguments + QStringList{QStringLiteral("-a"), QStringLiteral("0")};
}
} // namespace

QString DfuUtil::toolName() const {
#if defined(Q_OS_LINUX)
    return QStringLiteral("dfu-util-linux");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("dfu-util-mac");
#elif defined(Q_OS_WIN)
    return QStringLiteral("dfu-util.exe");
#else
    return QString();
#endif
}

QStringList DfuUtil::companionFiles() const {
    return {QStringLiteral("libusb-1.0.dll")};
}

QStringList DfuUtil::writeArguments(const QString& firmwarePath, const QString& devicePath) const {
    return deviceArguments(devicePath) +
           QStringList{QStringLiteral("-s"), kFlashStart, QStringLiteral("-D"), firmwarePath};
}

QStringList DfuUtil::readBackArguments(qint64 length, const QString& outputPath,
                                       const QString& devicePath) const {
    return deviceArguments(devicePath) +
           QStringList{QStringLiteral("-s"),
                       kFlashStart + QLatin1Char(':') + QString::number(length),
                       QStringLiteral("-U"), outputPath};
}

QStringList DfuUtil::leaveArguments(const QString& devicePath) const {
    return deviceArguments(devicePath) +
           QStringList{QStringLiteral("-s"), kFlashStart + QStringLiteral(":leave")};
}

QByteArray DfuUtil::writtenImage(const QByteArray& firmwareFile) const {
    return firmwareFile.left(
        std::max<qsizetype>(0, firmwareFile.size() - FirmwareCheck::kSuffixLength));
}

std::optional<double> DfuUtil::progress(const QString& line) const {
    return WriteProgress().read(line);
}

bool DfuUtil::isEraseLine(const QString& line) const {
    return line.trimmed().startsWith(QLatin1String("Erase"));
}

// dfu-util's words for a device the user may not open (libusb's error name).
bool DfuUtil::wasRefusedAccess(const QByteArray& standardError) const {
    return standardError.contains("LIBUSB_ERROR_ACCESS");
}

bool DfuUtil::readWasRefused(const QByteArray& standardError) const {
    // libusb's name for a stalled control request. dfu-util 0.11 prints the same line
    // ("dfuse_upload: libusb_control_transfer returned -9 (LIBUSB_ERROR_PIPE)", exit 74) for a
    // stall at the first block and part way, keeping in its file the blocks that came.
    return standardError.contains("LIBUSB_ERROR_PIPE");
}

} // namespace orvel
