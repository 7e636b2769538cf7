#include "core/flashing_tool.h"

#include "core/device_identity.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace orvel {

QString toolName() {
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

// dfu-util's words for a device the user may not open (libusb's error name).
bool toolWasRefusedAccess(const QByteArray& stderrText) {
    return stderrText.contains("LIBUSB_ERROR_ACCESS");
}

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
    // the maker writes it, the bootloader's in dfu-util's own lower case.
    return QStringLiteral("0x%1:0x%2,0x%3:0x%4")
        .arg(hex4(identity::runtimeVendorId, true), hex4(identity::runtimeProductId, true),
             hex4(identity::bootloaderVendorId, false), hex4(identity::bootloaderProductId, false));
}

namespace {
const QString kFlashStart =
    QStringLiteral("0x%1").arg(identity::flashStart, 8, 16, QLatin1Char('0'));

// With a USB port path, dfu-util takes only the device plugged in there ("-p"): a second board
// in its bootloader is never written.
QStringList deviceArguments(const QString& devicePath) {
    QStringList arguments{QStringLiteral("-d"), dfuUtilDeviceFilter()};
    if (!devicePath.isEmpty())
        arguments += {QStringLiteral("-p"), devicePath};
    return arguments + QStringList{QStringLiteral("-a"), QStringLiteral("0")};
}
} // namespace

QStringList dfuUtilWriteArguments(const QString& firmwarePath, const QString& devicePath) {
    return deviceArguments(devicePath) +
           QStringList{QStringLiteral("-s"), kFlashStart, QStringLiteral("-D"), firmwarePath};
}

QStringList dfuUtilReadBackArguments(qint64 length, const QString& outputPath,
                                     const QString& devicePath) {
    return deviceArguments(devicePath) +
           QStringList{QStringLiteral("-s"),
                       kFlashStart + QLatin1Char(':') + QString::number(length),
                       QStringLiteral("-U"), outputPath};
}

QStringList dfuUtilLeaveArguments(const QString& devicePath) {
    return deviceArguments(devicePath) +
           QStringList{QStringLiteral("-s"), kFlashStart + QStringLiteral(":leave")};
}

bool toolReadWasRefused(const QByteArray& stderrText) {
    // libusb's name for a stalled control request.
    return stderrText.contains("LIBUSB_ERROR_PIPE");
}

int64_t toolExitCode(const QProcess& process) {
    if (process.exitStatus() == QProcess::CrashExit)
        return process.exitCode() != 0 ? 128 + process.exitCode() : -1;
    return process.exitCode();
}

} // namespace orvel
