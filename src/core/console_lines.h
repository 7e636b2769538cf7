// Every diagnostic line the utility prints, in one place; tests compare them exactly.
#pragma once

#include <QString>
#include <QStringList>

namespace orvel::lines {

// Differs from detectedBootloaderProbe() only in its capitals; the two stay separate because the
// exact text tells which way the bootloader was found.
inline QString detectedBootloaderScan() {
    return QStringLiteral("Orvel has been detected to be in BOOTLOADER MODE!");
}
inline QString detectedBootloaderProbe() {
    return QStringLiteral("Orvel has been detected to be in bootloader mode!");
}
inline QString firmwareLocation(const QString& path) {
    return QStringLiteral("Firmware location: \"%1\"").arg(path);
}
// The 5 seconds are fixed text, not an argument: a change to the length of the wait must be made
// here too.
inline QString waitingForBootloader() {
    return QStringLiteral("waiting 5 more seconds for bootloader to appear...");
}
inline QString updateUtilDone() {
    return QStringLiteral("Update util done!");
}
// What the write put on the Orvel: the body's full hash, and the file's as a maker publishes it.
inline QString firmwareWritten(qint64 bytes, const QString& sha256, const QString& fileSha256,
                               const QString& release) {
    // The bracket opened here is closed by the return, so it balances with or without a release:
    // 28672 bytes and release 1.05 give "Written: 28672 bytes, SHA-256 … (file SHA-256 …, USB
    // release 1.05)". A plain %1 ignores the locale, so the count has no thousands separators.
    QString line = QStringLiteral("Written: %1 bytes, SHA-256 %2 (file SHA-256 %3")
                       .arg(bytes)
                       .arg(sha256, fileSha256);
    // An empty release leaves out the whole clause rather than printing a label with nothing after
    // it.
    if (!release.isEmpty())
        line += QStringLiteral(", USB release %1").arg(release);
    return line + QLatin1Char(')');
}
inline QString writeVerified() {
    return QStringLiteral("Read back and compared: the firmware was written correctly");
}
// The write itself is reported as done here; only the comparison is missing. Keep it distinct from
// readBackCutShort(), where a read-back began and ended early.
inline QString writeNotVerified() {
    return QStringLiteral(
        "Written; this Orvel does not allow reading back, so the write was not verified");
}
// Both counts are qint64, so swapping them compiles without complaint: the bytes read come first,
// then the bytes written, as in 4096 of 28672.
inline QString readBackCutShort(qint64 read, qint64 written) {
    return QStringLiteral("The read-back stopped after %1 of %2 bytes: the write is not verified "
                          "and the Orvel stays in its bootloader")
        .arg(read)
        .arg(written);
}
inline QString writeDiffers(qint64 offset) {
    return QStringLiteral("Read back and compared: the Orvel's flash differs from the firmware "
                          "from byte %1 on")
        .arg(offset);
}
// The look after the request to restart: one line for its outcome.
inline QString orvelRestarted(const QString& port, const QString& serial, qint64 ms) {
    // The division is done in double to keep the fraction, then cut to one decimal: 4720 ms prints
    // as "4.7 s", where integer division would give 4.
    const QString after = QString::number(double(ms) / 1000.0, 'f', 1);
    // A device without a serial number is named by its port alone. The longer form puts the serial
    // first, so its arguments are in a different order from the function's parameters.
    if (serial.isEmpty())
        return QStringLiteral("Your Orvel restarted (%1) after %2 s").arg(port, after);
    return QStringLiteral("Your Orvel restarted (serial %1, %2) after %3 s")
        .arg(serial, port, after);
}
// Claims only that no restart was seen, which is not yet a failure; orvelStillInBootloader() is
// the line for a device known to have stayed behind.
inline QString orvelNotSeenRestarting() {
    return QStringLiteral("Not seen restarting yet. If your Orvel does not start, unplug it and "
                          "plug it in again.");
}
inline QString orvelStillInBootloader() {
    return QStringLiteral("the new firmware did not start: the Orvel is still in its bootloader");
}
// Fits only after a read-back that matched, since it tells the owner that the firmware is already
// in place.
inline QString leaveFailedAfterVerifiedWrite() {
    return QStringLiteral("The request to restart did not complete; the firmware is already "
                          "written and read back");
}
inline QString updateUtilFailed() {
    return QStringLiteral("Failed to complete update util");
}
inline QString downloadSuccess() {
    return QStringLiteral("Success!");
}
inline QString savedTo(const QString& path) {
    return QStringLiteral("Saved to \"%1\"").arg(path);
}
inline QString downloadFailed() {
    return QStringLiteral("Download not successful");
}
inline QString toolStdout(const QString& line) {
    return QStringLiteral("stdout: ") + line;
}
// The prefix is put once before the whole chunk, so if the chunk spans several lines only the
// first of them is marked.
inline QString toolStderr(const QString& chunk) {
    return QStringLiteral("stderr: ") + chunk;
}
inline QString prepScreenRendered() {
    return QStringLiteral("Finished rendering prep screen");
}
inline QString cancelUpdate() {
    return QStringLiteral("Cancel update");
}
inline QString startingFromBootloader() {
    return QStringLiteral("Starting update from boot loader mode!");
}
inline QString sendingTo(const QString& link) {
    return QStringLiteral("Sending to ") + link;
}

// Lines of our own, for failures that would otherwise go unreported.
inline QString serviceRegistrationFailed(const QString& service, const QString& error) {
    // The error is followed by a full stop, so it should come without one. Both catch branches of
    // registerPlatformServices() use this line.
    return QStringLiteral(
               "Could not register the %1 service: %2. The utility may not work as expected.")
        .arg(service, error);
}
inline QString uncaughtError(const QString& error) {
    return QStringLiteral("Unhandled error: %1").arg(error);
}
inline QString updateAlreadyRunning() {
    return QStringLiteral("An update is already in progress; the new request was ignored.");
}
inline QString updateStopped(const QString& error) {
    return QStringLiteral("Update stopped: %1").arg(error);
}
// For a download turned down for a reason, where downloadFailedBecause() is for one that failed;
// the wording keeps the two cases apart in the output.
inline QString downloadRejected(const QString& reason) {
    return QStringLiteral("Download rejected: %1").arg(reason);
}
inline QString downloadFailedBecause(const QString& reason) {
    return QStringLiteral("Download failed: %1").arg(reason);
}
inline QString orvelNoLongerConnected(const QString& port, const QString& usbPath) {
    // Without a USB path there is no place to name, so the text says that no bootloader is on USB
    // at all. With one, it speaks only of that port, because a bootloader elsewhere may be another
    // device.
    if (usbPath.isEmpty())
        return QStringLiteral("%1 is no longer connected and no bootloader is on USB: nothing was "
                              "touched")
            .arg(port);
    // Both values go in through one arg() call, which replaces in a single pass: a "%2" inside the
    // port name would stay as it is instead of taking the USB path.
    return QStringLiteral("%1 is no longer connected and no bootloader is at its USB port %2: "
                          "nothing was touched")
        .arg(port, usbPath);
}
// Not an end to the run: only the switch to the bootloader is left out.
inline QString notAnOrvelPort(const QString& port) {
    return QStringLiteral("%1 is not an Orvel: it is left alone and the update goes on without the "
                          "switch to the bootloader")
        .arg(port);
}
inline QString stoppingTool() {
    return QStringLiteral("Stop pressed: ending the flashing tool");
}
inline QString endingToolForExit() {
    return QStringLiteral("The utility is closing: ending the flashing tool");
}
// Printed by the window's aboutToQuit handler when the session ends during a write. It takes the
// place of ending the run, so it must not suggest that the tool is stopped.
inline QString sessionEndLeavesTool() {
    return QStringLiteral("The session is ending: the flashing tool finishes the write on its own");
}
inline QString closingSignal(const QString& name) {
    return QStringLiteral("Received %1: closing").arg(name);
}
inline QString closeAnyway() {
    return QStringLiteral("Close anyway: closing during an update");
}
inline QString usingFirmwareFile(const QString& path) {
    return QStringLiteral("Firmware file: \"%1\"").arg(path);
}
inline QString firmwareFileRefused(const QString& reason) {
    return QStringLiteral("Firmware file refused: %1").arg(reason);
}
// The paths are joined with commas inside the brackets: "1-2" and "1-3" give "(at 1-2, 1-3)". The
// list should not be empty, or the brackets hold nothing after "at".
inline QString severalBootloaders(const QStringList& paths) {
    return QStringLiteral("More than one bootloader is on USB (at %1) and nothing names the "
                          "Orvel's: none is written")
        .arg(paths.join(QStringLiteral(", ")));
}
// The holder is read after "in", so it has to be a phrase that fits there; updateLockRefused()
// takes a holder that stands as a clause of its own.
inline QString anotherUpdateRunning(const QString& holder) {
    return QStringLiteral("Another update is running, in %1: this one was not started").arg(holder);
}
// The run goes on without its log file; the owner learns where it could not be written.
inline QString runLogUnwritable(const QString& folder, const QString& reason) {
    // The reason sits in brackets in mid-sentence, so it should be a short phrase without a
    // closing full stop.
    return QStringLiteral("The log of this update cannot be written in %1 (%2): check that you "
                          "may write to that folder. The update goes on")
        .arg(folder, reason);
}
// Another user's run, or a lock file the utility cannot use: what holds it and what to do.
inline QString updateLockRefused(const QString& holder, const QString& advice) {
    // Holder and advice are fragments set between a colon, a semicolon and a colon; a full stop at
    // the end of either would break the sentence.
    return QStringLiteral("Another update is running: %1; %2: this one was not started")
        .arg(holder, advice);
}
// A request to close during the write waits for it.
inline QString finishingWriteFirst() {
    return QStringLiteral("Finishing the write first. The utility closes when it is done.");
}
// Names a key, so it helps only someone at a terminal; nothing here checks for one, and the caller
// has to decide.
inline QString pressCtrlCAgain() {
    return QStringLiteral(
        "Press Ctrl+C again to stop the write now (the Orvel may not start until updated again).");
}
// Here the utility itself closes, while toolSilentEnding() reports that only the tool of one Orvel
// is ended.
inline QString toolSilentClosingNow() {
    return QStringLiteral("The flashing tool has not answered for a while: closing now");
}
inline QString qmlWarning(const QString& warning) {
    return QStringLiteral("QML warning: %1").arg(warning);
}
inline QString selectedPortUnavailable(const QString& error) {
    return QStringLiteral("Could not read the serial ports: %1").arg(error);
}

// A tray of devices: each device's silence is its own.
inline QString toolSilentEnding() {
    // Warns that the device may not start because the tool is ended before the write is known to
    // be complete.
    return QStringLiteral("The flashing tool has not answered for a while: it is ended; this "
                          "Orvel may not start until updated again");
}
// A stop asked while other devices of the tray write: this one is left as it was.
inline QString stoppedBeforeTheSwitch() {
    // True only before the 1200-baud touch is sent: after it the Orvel has been asked to reset,
    // and "left as it was" would no longer hold.
    return QStringLiteral("A stop was asked before this Orvel was switched to update mode: it is "
                          "left as it was, not updated");
}
// Unlike toolSilentEnding(), this gives no warning about starting: the write has already been read
// back, so the owner needs only to replug the Orvel. It must not be used before that read-back has
// matched.
inline QString leaveSilentEnding() {
    return QStringLiteral("Written and read back; the Orvel has not answered the request to "
                          "restart for a while: the flashing tool is ended. Unplug the Orvel and "
                          "plug it in again.");
}

} // namespace orvel::lines
