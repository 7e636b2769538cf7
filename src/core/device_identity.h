// The Orvel's identities, as data: a USB serial port in normal mode, a DfuSe device in its
// bootloader, and the firmware's own USB IDs. The scan, the bootloader probe, the firmware check
// and the flashing tool's device filter all read these tables: a new ID is one line here.
#pragma once

#include <QString>
#include <QtGlobal>
#include <cstdint>

namespace orvel::identity {

struct UsbId {
    uint16_t vendor;
    uint16_t product;
};

struct PortStrings {
    QString product;
    QString manufacturer;
};

// The Orvel in normal mode, a USB serial port, by its USB strings: compared exactly (whole
// string, case-sensitive, no trimming).
inline const PortStrings serialPorts[] = {
    {QStringLiteral("Orvel"), QStringLiteral("Brindle Ltd")},
};

// The USB IDs the Orvel's firmware runs under: what a firmware file's DFU suffix may name.
inline constexpr UsbId firmware[] = {
    {0x16D0, 0x0CC4},
};

// The Orvel's bootloader on USB. Other boards built on the same chip share these IDs.
inline constexpr UsbId bootloaders[] = {
    {0x0483, 0xDF11},
};

// The Orvel's flash, where its firmware is written: 1 MiB from 0x08000000. A firmware body
// larger than this cannot be Orvel firmware.
inline constexpr uint32_t flashStart = 0x08000000;
inline constexpr qint64 flashSize = 1024 * 1024;

} // namespace orvel::identity
