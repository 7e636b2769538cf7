/*
 * Turns an update step into its two texts and tells whether the step is final. The token is fixed
 * text for programs; the sentence is for people and carries the reason after a failure. The
 * functions keep no state, so a new enumerator needs a case in both switches, and a place in isEnd
 * if it is an end.
 */
#include "core/device_step.h"

namespace orvel {

QString stepToken(DeviceStep step) {
    switch (step) {
    case DeviceStep::queued:
        return QStringLiteral("queued");
    case DeviceStep::switching:
        return QStringLiteral("switching");
    case DeviceStep::waitingForBootloader:
        return QStringLiteral("waiting-for-bootloader");
    case DeviceStep::erasing:
        return QStringLiteral("erasing");
    case DeviceStep::writing:
        return QStringLiteral("writing");
    case DeviceStep::checking:
        return QStringLiteral("checking");
    case DeviceStep::leaving:
        return QStringLiteral("leaving");
    case DeviceStep::updated:
        return QStringLiteral("updated");
    case DeviceStep::failed:
        return QStringLiteral("failed");
    case DeviceStep::notStarted:
        return QStringLiteral("not-started");
    }
    // With no default case above, a compiler that warns about unhandled enumerators can point out
    // a missing one. Such a value gives an empty string.
    return {};
}

QString stepSentence(DeviceStep step, const QString& reason) {
    switch (step) {
    case DeviceStep::queued:
        return QStringLiteral("Waiting for its turn");
    case DeviceStep::switching:
        return QStringLiteral("Switching your Orvel to update mode…");
    case DeviceStep::waitingForBootloader:
        return QStringLiteral("Waiting for the bootloader…");
    case DeviceStep::erasing:
        return QStringLiteral("Erasing…");
    case DeviceStep::writing:
        return QStringLiteral("Writing…");
    case DeviceStep::checking:
        return QStringLiteral("Checking the write…");
    case DeviceStep::leaving:
        return QStringLiteral("Asking your Orvel to restart…");
    case DeviceStep::updated:
        return QStringLiteral("Updated");
    case DeviceStep::failed:
        // The reason is added as given: "no space" reads "Failed: no space". Other steps ignore
        // it.
        return QStringLiteral("Failed: ") + reason;
    case DeviceStep::notStarted:
        return QStringLiteral("Not started");
    }
    return {};
}

bool isEnd(DeviceStep step) {
    return step == DeviceStep::updated || step == DeviceStep::failed ||
           step == DeviceStep::notStarted;
}

} // namespace orvel
