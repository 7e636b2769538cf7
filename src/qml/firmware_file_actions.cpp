#include "qml/firmware_file_actions.h"

#include "core/console_lines.h"
#include "core/local_firmware.h"
#include "core/updater_core.h"
#include "platform/run_log.h"

#include <QFileInfo>

namespace orvel {

namespace {
UpdateEngine& engine() {
    return UpdaterCore::current().updateEngine();
}
} // namespace

bool FirmwareFileActions::acceptsDrop(const QList<QUrl>& urls) {
    return urls.size() == 1;
}

FirmwareFileActions::Choice FirmwareFileActions::choose(const QUrl& url) const {
    if (engine().isRunning()) {
        printLine(lines::updateAlreadyRunning());
        return Choice::Busy;
    }
    // Read once, now: every run writes these bytes, whatever happens to the file afterwards.
    QByteArray copy;
    const std::optional<QString> refusal =
        url.isLocalFile()
            ? readCheckedFirmware(url.toLocalFile(), copy)
            : QStringLiteral("only a file on this computer can be written to the Orvel, not %1")
                  .arg(url.toDisplayString());
    if (refusal) {
        engine().setFirmwareFile(QString());
        // A short entry in the last update's log, which the owner may still want to copy.
        printLine(lines::firmwareFileRefused(*refusal));
        runLog().note(lines::firmwareFileRefused(*refusal));
        engine().refuseFirmwareFile(*refusal);
        return Choice::Refused;
    }
    engine().setFirmwareFile(url.toLocalFile(), std::move(copy));
    return Choice::Accepted;
}

void FirmwareFileActions::forget() const {
    engine().setFirmwareFile(QString());
}

QString FirmwareFileActions::chosenFile() const {
    return engine().firmwareFile();
}

QString FirmwareFileActions::fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

} // namespace orvel
