// dfu-util (0.11, packed with the utility) as the flashing tool: its program, its command lines
// for the Orvel, its progress lines and its words for a refused device.
#pragma once

#include "core/flashing_tool.h"

#include <QString>
#include <optional>

namespace orvel {

// The percentage in one line of the tool's output, as a fraction: the first run of digits
// directly followed by "%", divided by 100 and not clamped.
std::optional<double> progressInLine(const QString& line);

// Reads the tool's progress lines as one bar for the whole write: the erase is its first part
// and the write the rest, so that the bar reaches its end only once the last block is written.
// (The tool counts each phase from 0 % to 100 %.) A read-back ("Upload") is the bar's last part.
class WriteProgress {
public:
    // The bar's fraction after this line, or none when the line shows no progress.
    std::optional<double> read(const QString& line) const;
    // Where each phase's 0 % and 100 % fall on the bar.
    static constexpr double kEraseEnd = 0.10;
    static constexpr double kWriteEnd = 0.90;
};

// Which devices dfu-util may pick: the Orvel's two USB identities ("0x16D0:0x0CC4,0x0483:0xdf11").
QString dfuUtilDeviceFilter();

class DfuUtil final : public FlashingTool {
public:
    // "dfu-util-linux", "dfu-util-mac" or "dfu-util.exe"; empty elsewhere.
    QString toolName() const override;
    // The Windows build's libusb; other systems' builds may not pack it.
    QStringList companionFiles() const override;

    // A raw image at the flash's start ("-s 0x08000000"). With a USB port path, dfu-util takes
    // only the device plugged in there ("-p"): a second board in its bootloader is never
    // written. The read-back goes into a new file (the tool refuses to overwrite one).
    QStringList writeArguments(const QString& firmwarePath,
                               const QString& devicePath) const override;
    QStringList readBackArguments(qint64 length, const QString& outputPath,
                                  const QString& devicePath) const override;
    QStringList leaveArguments(const QString& devicePath) const override;

    // The file without its DFU suffix. (A file with a vendor prefix, which dfu-util would strip
    // too, never gets this far: FirmwareCheck refuses it.)
    QByteArray writtenImage(const QByteArray& firmwareFile) const override;
    // WriteProgress.
    std::optional<double> progress(const QString& line) const override;
    // "Erase   [===  ] 40%".
    bool isEraseLine(const QString& line) const override;
    bool wasRefusedAccess(const QByteArray& standardError) const override;
    bool readWasRefused(const QByteArray& standardError) const override;
};

} // namespace orvel
