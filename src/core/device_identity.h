// The Orvel's two identities: a USB serial port in normal mode, a DfuSe device in its bootloader.
#pragma once

#include <QString>
#include <QtGlobal>
#include <cstdint>

namespace orvel::identity {

// Compared exactly: whole string, case-sensitive, no trimming.
inline const QString usbProduct = QStringLiteral("Orvel");
inline const QString usbManufacturer = QStringLiteral("Brindle Ltd");

inline constexpr uint16_t runtimeVendorId = 0x16D0;
inline constexpr uint16_t runtimeProductId = 0x0CC4;
inline constexpr uint16_t bootloaderVendorId = 0x0483;
inline constexpr uint16_t bootloaderProductId = 0xDF11;

// The Orvel's flash, where its firmware is written: 1 MiB from 0x08000000. A firmware body
// larger than this cannot be Orvel firmware.
inline constexpr uint32_t flashStart = 0x08000000;
inline constexpr qint64 flashSize = 1024 * 1024;

} // namespace orvel::identity
