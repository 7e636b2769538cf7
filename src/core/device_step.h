// Where one device's update stands, in the words every face uses: a token for JSON and the
// tray's rows, a sentence for people.
#pragma once

#include <QString>

namespace orvel {

enum class DeviceStep {
    queued,               // its turn has not come
    switching,            // preparing, then the switch into the bootloader
    waitingForBootloader, // switched (or already there): the bootloader is looked for
    erasing,              // the tool has started: from here the write is finished
    writing,
    checking, // the read-back
    leaving,  // read back and accepted: the request to restart
    // Ends.
    updated,
    failed,
    notStarted,
};

// "queued", "waiting-for-bootloader", "not-started" …
QString stepToken(DeviceStep step);
// "Waiting for its turn", "Erasing…"; for failed, "Failed: " and the reason.
QString stepSentence(DeviceStep step, const QString& reason = {});
// Whether the step is one of the ends.
bool isEnd(DeviceStep step);

} // namespace orvel
