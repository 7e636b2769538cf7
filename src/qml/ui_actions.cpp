#include "qml/ui_actions.h"

#include "core/console_lines.h"
#include "core/detached.h"
#include "core/device_list.h"
#include "core/device_pin.h"
#include "core/error_catalogue.h"
#include "core/exit_guard.h"
#include "core/selected_port.h"
#include "core/update_engine.h"
#include "core/updater_core.h"
#include "platform/run_log.h"
#include "platform/services.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <cmath>

namespace orvel {

namespace {
// The views' actions serve the one core the application opened.
UpdaterCore& core() {
    return UpdaterCore::current();
}
} // namespace

ErrorMessage UiActions::messageFor(const UpdateStatus& status) const {
    return *errorMessageFor(status);
}

ErrorMessage UiActions::noDevicesMessage() const {
    return *orvel::noDevicesMessage();
}

bool UiActions::offersTryAgain(const UpdateStatus& status) {
    return status.failureKind() != ErrorType::FirmwareRefused &&
           status.failureKind() != ErrorType::Busy && status.failureKind() != ErrorType::Unplugged;
}

QString UiActions::percentLabel(double progress) {
    // Adding 0.0 turns a negative zero (from -0.004, say) into a plain 0.
    const double whole = std::trunc(progress * 100.0) + 0.0;
    return QString::number(whole, 'f', 0) + QLatin1Char('%');
}

double UiActions::barFraction(double progress) {
    if (std::isnan(progress))
        return 0.0;
    return std::clamp(progress, 0.0, 1.0);
}

QString UiActions::labelled(const QString& label, const QVariant& text) {
    return label + (text.isValid() && !text.isNull() ? text.toString() : QStringLiteral("null"));
}

QString UiActions::breakableLink(const QString& link) {
    constexpr QChar kBreak(0x200B); // ZERO WIDTH SPACE
    const auto separator = [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('.') || c == QLatin1Char('-');
    };
    QString text;
    text.reserve(link.size() + link.size() / 4);
    for (qsizetype i = 0; i < link.size(); ++i) {
        text.append(link[i]);
        // After the last separator of a run ("//" stays whole), and never at the very end.
        if (separator(link[i]) && i + 1 < link.size() && !separator(link[i + 1]))
            text.append(kBreak);
    }
    return text;
}

QString UiActions::tileDetail(const QVariant& port) {
    const PortHandlePtr handle = Port::fromVariant(port);
    if (!handle)
        return {};
    const QString name = QString::fromLocal8Bit(handle->name());
    const std::optional<QString>& serial = handle->usbSerial();
    if (!serial || serial->isEmpty())
        return name;
    return name + QStringLiteral(" · ") + *serial;
}

void UiActions::printPortList(const QVariantList& ports) const {
    QStringList entries;
    for (const QVariant& port : ports)
        entries.append(port.value<Port>().description());
    printLine(QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']'));
}

void UiActions::printPrepScreenRendered() const {
    printLine(lines::prepScreenRendered());
}
void UiActions::printCancelUpdate() const {
    printLine(lines::cancelUpdate());
}

namespace {
// A run started from the window. The owner's firmware file is kept for "Try again" until a run
// has written it: then it is let go, and the next tap downloads again.
QCoro::Task<> runFromWindow(PortHandlePtr port,
                            UpdateEngine::Start start = UpdateEngine::Start::plain) {
    UpdateEngine& engine = core().updateEngine();
    co_await engine.updateOrvelDevice(std::move(port), start);
    if (engine.value()->reading() == StatusReading::Complete)
        engine.setFirmwareFile(QString());
}
} // namespace

void UiActions::confirmUpdate(const QVariant& port) const {
    core().selectedPort().select(port);
    startDetached(runFromWindow(Port::fromVariant(port)));
}

void UiActions::startFromBootloader() const {
    // A new start from the prompt: the bootloader found is the one, not an earlier run's device.
    core().updateEngine().setDevicePath(std::nullopt);
    startDetached(runFromWindow(nullptr, UpdateEngine::Start::fromBootloader));
}

bool UiActions::severalBootloaders() const {
    return core().deviceList().bootloadersFound() > 1;
}

void UiActions::openLink(const QString& link) const {
    printLine(lines::sendingTo(link));
    startDetached([](QString link) -> QCoro::Task<> {
        co_await require(core().services().urlOpener, "URL opener").open(QUrl(link));
    }(link));
}

void UiActions::tryAgain(const QVariant& port) const {
    startDetached(tryAgain(Port::fromVariant(port)));
}

QCoro::Task<> UiActions::tryAgain(PortHandlePtr port) const {
    // The page may be gone once the rescan ends: reach the holders through the providers.
    UpdateEngine& engine = core().updateEngine();
    engine.resetErrors();
    ScanResult result = ScanResult::Prepare;
    QList<UsbDeviceRecord> usb;
    try {
        result = co_await core().deviceList().findOrvelDevices();
        if (result == ScanResult::Bootloader)
            usb = require(core().services().usb, "USB").listDevices();
    } catch (const std::exception& e) {
        engine.failBeforeRun(QString::fromUtf8(e.what()));
        co_return;
    }
    if (result == ScanResult::Bootloader) {
        // Written at once only where the run before left the Orvel. One elsewhere may be the
        // Orvel plugged into another port, or another board on the same chip: the owner says.
        const std::optional<QString>& pinned = engine.devicePath();
        if (pinned && chooseBootloader(pinned, usb).kind != BootloaderChoice::found &&
            chooseBootloader(std::nullopt, usb).kind != BootloaderChoice::none) {
            emit retryAsksAboutBootloader();
            co_return;
        }
        startDetached(runFromWindow(nullptr));
        co_return;
    }
    if (port) {
        const PortFoundAgain again = findPortAgain(*port, *core().deviceList().value());
        if (again.kind == PortFoundAgain::several) {
            emit retryFoundSeveralOrvels();
            co_return;
        }
        if (again.kind == PortFoundAgain::found) {
            port = again.handle;
            core().selectedPort().setCurrent(port);
        }
    }
    startDetached(runFromWindow(std::move(port)));
}

void UiActions::goBack() const {
    core().updateEngine().resetErrors();
    core().updateEngine().setFirmwareFile(QString());
}

void UiActions::goHome() const {
    // The look for the restart is the engine's own; leaving the view ends it.
    core().updateEngine().endRestartLook();
    core().updateEngine().resetErrors();
    core().updateEngine().setFirmwareFile(QString());
    startDetached(core().deviceList().findOrvelDevices());
}

int UiActions::findOrvelDevices() {
    const int scan = ++m_scans;
    // Told on a later turn of the event loop: a scan can end before this returns, and the view
    // must have kept the number by then.
    core().deviceList().startFindOrvelDevices([self = QPointer(this), scan](ScanResult result) {
        if (self)
            QMetaObject::invokeMethod(
                self, [self, scan, result] { emit self->scanFinished(scan, result); },
                Qt::QueuedConnection);
    });
    return scan;
}

void UiActions::copyDetails() const {
    // Only a GUI application has a clipboard.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::clipboard()->setText(runLog().text());
}

bool UiActions::mayCloseNow() const {
    // The look for the restart is no write: a close ends it.
    return isSessionEnding() || !core().updateEngine().isRunning() ||
           core().updateEngine().isLookingForRestart();
}

void UiActions::copyProof() const {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::clipboard()->setText(
            proofLines(core().updateEngine().proofFacts(), true).join(QLatin1Char('\n')));
}

void UiActions::closeAnyway() const {
    printLine(lines::closeAnyway());
    // Not quit(): that asks the window to close first, and it would ask again.
    QCoreApplication::exit(0);
}

} // namespace orvel
