// The error catalogue: the message the user reads for each kind of update failure.
#pragma once

#include "core/error_message.h"
#include "core/update_status.h"

#include <map>
#include <memory>

namespace orvel {

using ErrorMessagePtr = std::shared_ptr<const ErrorMessage>;

// Built once on first use, never changed; one entry for every ErrorType.
const std::map<ErrorType, ErrorMessagePtr>& errorContent();

// The message the update screen shows for a failure reading: the entry of the status's
// error kind, or the unknown entry when the kind has none or the stage is not known.
ErrorMessagePtr errorMessageFor(const UpdateStatus& status);

// "Could not save the update", with a step that names the directory (a generic name when empty).
ErrorMessagePtr cannotSaveMessage(const QString& directory);

// "Firmware file refused", with a step that names the reason (a generic one when empty).
ErrorMessagePtr firmwareRefusedMessage(const QString& reason);
// The page of a run refused because another process runs an update (holder: which), and what
// to do when there is more to it than letting it finish (another user's run, a lock file that
// is not the utility's).
ErrorMessagePtr busyMessage(const QString& holder, const QString& advice = {});

// The device list's own message for an empty scan result.
ErrorMessagePtr noDevicesMessage();

} // namespace orvel
