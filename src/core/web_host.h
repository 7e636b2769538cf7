// The maker's web host: one build setting, three fixed paths, https on the default port.
#pragma once

#include <QString>
#include <QUrl>

namespace orvel::webhost {

inline constexpr const char* firmwarePath = "/files/firmware/Orvel.dfu";
inline constexpr const char* releaseNotesFile = "files/firmware/Orvel_fw_releasenotes.txt";
inline constexpr const char* driverPackagePath = "/files/drivers/OrvelDriverPackage.zip";

// The host name from the build setting.
QString host();
// Points every address at another authority ("host:port"); for tests and the demo host only.
void overrideAuthorityForTesting(const QString& authority);

QUrl firmwareUrl();
QUrl releaseNotesUrl();
// The driver package on the same host, written in its www form, as a complete address.
QString driverPackageLink();

} // namespace orvel::webhost
