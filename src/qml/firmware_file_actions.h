// A firmware file of the owner's, dropped onto the window or chosen with "Install from file…":
// kept for the next runs instead of the download, or refused with its reason on the error page.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class FirmwareFileActions : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(FirmwareFile)
    QML_SINGLETON

public:
    using QObject::QObject;

    // What became of a chosen file.
    enum class Choice {
        Accepted, // the next runs write it
        Refused,  // the update status says why, for the error page
        Busy,     // an update runs: nothing changes
    };
    Q_ENUM(Choice)

    // Whether a drag carries what could be one firmware file: exactly one URL. (Whether it is
    // a local file and firmware is judged on the drop, so that a wrong one gets its reason.)
    Q_INVOKABLE static bool acceptsDrop(const QList<QUrl>& urls);

    // Reads the file at url once and judges it as a download is judged; anything but a plain
    // file (a folder, a FIFO, a device) is refused at once, without being opened. Accepted: the
    // next runs write what was read (the confirmation, the bootloader prompt or the ready line
    // follows).
    Q_INVOKABLE Choice choose(const QUrl& url) const;

    // The chosen file is not wanted any more ("Clear", a cancelled dialog): runs download again.
    Q_INVOKABLE void forget() const;

    // The file chosen for the next runs, or empty.
    Q_INVOKABLE QString chosenFile() const;

    // The name a chosen file is shown by: its path's last part.
    Q_INVOKABLE static QString fileName(const QString& path);
};

} // namespace orvel
