// What the update engine needs to know of a flashing tool: which packed program it is, the
// arguments of its three steps, and how to read its output and its failures. The engine runs
// the steps (ToolRun) and keeps the sequence; everything particular to one tool lives in its
// implementation of this interface.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvel {

class FlashingTool {
public:
    virtual ~FlashingTool() = default;

    // The packed program's file name on this system (under assets/util/), empty where none is
    // packed.
    virtual QString toolName() const = 0;
    // Files packed for the program to load at run time, written beside it when this build packs
    // them (on Windows each one must be packed).
    virtual QStringList companionFiles() const { return {}; }

    // The three steps, each its own run: the write (the firmware file's image at the flash's
    // start, the device left in its bootloader), the read-back of `length` bytes from there into
    // outputPath, a new file, and the leave into the new firmware. With a USB port path, a step
    // reaches only the device plugged in there; empty, the device is found by its identities.
    virtual QStringList writeArguments(const QString& firmwarePath,
                                       const QString& devicePath) const = 0;
    virtual QStringList readBackArguments(qint64 length, const QString& outputPath,
                                          const QString& devicePath) const = 0;
    virtual QStringList leaveArguments(const QString& devicePath) const = 0;

    // What the write puts at the flash's start for this firmware file: what the read-back must
    // give back.
    virtual QByteArray writtenImage(const QByteArray& firmwareFile) const = 0;

    // The progress bar's fraction for the whole update after this line of standard output, or
    // none when the line shows no progress.
    virtual std::optional<double> progress(const QString& line) const = 0;
    // Whether a progress line of the write step tells of the erase that comes before the write
    // itself (a tool that does not say: none does).
    virtual bool isEraseLine(const QString& line) const {
        Q_UNUSED(line);
        return false;
    }

    // Whether a failed step's standard error says the system refused it the device.
    virtual bool wasRefusedAccess(const QByteArray& standardError) const = 0;
    // Whether a failed read-back's standard error says the device refused a read request, as
    // read-out protection does with the first one. The engine takes it for read-out protection
    // only when nothing came back: a device that refuses part way gave bytes, and those are
    // compared.
    virtual bool readWasRefused(const QByteArray& standardError) const = 0;
};

// The flashing tool this build packs and every update engine runs unless handed another.
const FlashingTool& packedFlashingTool();

} // namespace orvel
