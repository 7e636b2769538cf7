// What the views ask of the core: the handlers of their buttons, the texts they compute and
// the console lines they print. Views hold layout and bindings only.
#pragma once

#include "core/device_list.h"
#include "core/error_message.h"
#include "core/port_handle.h"
#include "core/update_status.h"

#include <QCoroTask>
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace orvel {

class UiActions : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Actions)
    QML_SINGLETON

public:
    using QObject::QObject;

    // The message for a status that reads as a failure.
    Q_INVOKABLE orvel::ErrorMessage messageFor(const orvel::UpdateStatus& status) const;
    Q_INVOKABLE orvel::ErrorMessage noDevicesMessage() const;
    // Whether the error page offers "Try again": not for a refused firmware file, which would
    // only be refused again, nor while another update runs, nor for an Orvel no longer
    // connected (Refresh, after "Go back", finds it again); "Go back" leads on.
    Q_INVOKABLE static bool offersTryAgain(const orvel::UpdateStatus& status);
    // The progress label: progress × 100 truncated toward zero, then "%".
    Q_INVOKABLE static QString percentLabel(double progress);
    // The fraction a bar is drawn at: below 0 empty, above 1 full.
    Q_INVOKABLE static double barFraction(double progress);
    // "Name: " and the string, or the word null when the port has none.
    Q_INVOKABLE static QString labelled(const QString& label, const QVariant& text);
    // A web address as the link card draws it: a zero-width break opportunity after each run
    // of "/", "." and "-", so that a narrow card wraps it between its parts, not inside a word.
    Q_INVOKABLE static QString breakableLink(const QString& link);

    // The device list's console line: the ports it shows.
    // A device tile's second line, which tells two Orvels apart: the port and its serial number
    // ("/dev/ttyACM0 · 3276385C3034"), the port alone when it has no serial number.
    Q_INVOKABLE static QString tileDetail(const QVariant& port);

    Q_INVOKABLE void printPortList(const QVariantList& ports) const;
    Q_INVOKABLE void printPrepScreenRendered() const;
    Q_INVOKABLE void printCancelUpdate() const;

    // "Yes, update!" in the confirmation dialog, after it closed and pushed the update screen.
    Q_INVOKABLE void confirmUpdate(const QVariant& port) const;
    // "Yes, update!" in the bootloader prompt, after it closed and pushed the update screen.
    Q_INVOKABLE void startFromBootloader() const;
    // Whether the last scan found more than one board in its bootloader: the prompt then offers
    // no update, since nothing tells which one is the Orvel.
    Q_INVOKABLE bool severalBootloaders() const;
    // The link card: print the line, hand the link to the system's URL handler.
    Q_INVOKABLE void openLink(const QString& link) const;
    // Rescans the ports; the number this returns comes back with the result in scanFinished,
    // so that a view acts on its own scan only.
    Q_INVOKABLE int findOrvelDevices();
    // "Try again": reset, rescan, then start again with the Orvel where the rescan finds it now
    // (looked up by its serial number, see findPortAgain), or with none when the rescan finds
    // it in its bootloader at the USB port path of the run before. A bootloader only elsewhere
    // (the Orvel plugged into another port) is the owner's to confirm: retryAsksAboutBootloader;
    // several Orvels that could be it: retryFoundSeveralOrvels, and nothing is touched. A rescan
    // that fails ends on the unknown failure's page.
    Q_INVOKABLE void tryAgain(const QVariant& port) const;
    QCoro::Task<> tryAgain(PortHandlePtr port) const;
    // "Go back" before the update screen closes; the owner's firmware file is forgotten.
    Q_INVOKABLE void goBack() const;
    // "Home" before the update screen closes; the owner's firmware file is forgotten.
    Q_INVOKABLE void goHome() const;

    // "Copy details" on an error page: the last run's console lines to the clipboard.
    Q_INVOKABLE void copyDetails() const;
    // The completion view's details as text, the hash whole, to the clipboard.
    Q_INVOKABLE void copyProof() const;
    // Closing the window needs no question: no update runs, or the session is ending.
    Q_INVOKABLE bool mayCloseNow() const;
    // "Close anyway": the utility ends; the running tool is ended on the way out.
    Q_INVOKABLE void closeAnyway() const;

signals:
    // The scan that findOrvelDevices returned `scan` for has ended with this result.
    void scanFinished(int scan, orvel::ScanResults::ScanResult result);
    // "Try again" found no bootloader where the run before left the Orvel, but one or more
    // elsewhere: the bootloader prompt asks (severalBootloaders tells which text it shows).
    void retryAsksAboutBootloader() const;
    // "Try again" found more than one Orvel that could be the one of the run before.
    void retryFoundSeveralOrvels() const;

private:
    int m_scans = 0;
};

} // namespace orvel
