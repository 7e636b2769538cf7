// Reads a firmware file as the flashing tool (dfu-util 0.11) reads it when the utility runs it
// (a raw image written from the start of the flash, -s ADDRESS -D FILE), and accepts only a file
// that the tool writes exactly as checked: a body of 1 byte up to the flash's size, then a DFU
// suffix of 16 bytes whose CRC matches and whose USB identity is one of the Orvel's.
//
// Everything else is refused before the device is touched, because the tool would otherwise
// - write it whole, suffix included, after a mere warning (no suffix, a wrong CRC),
// - strip what it takes for a vendor prefix and write the shifted rest (TI Stellaris: 01 00 and
//   the length; NXP LPC: bytes matching 1A 3F under mask 3F), or a longer suffix than 16 bytes,
// - write a DfuSe container's headers as if they were code (the "DfuSe" signature), or
// - refuse it only after the device was switched over (a DfuSe suffix version 0x011a, a suffix
//   shorter than 16 bytes, another device's IDs, no body, a body larger than the flash).
// It streams: the download feeds it as the body arrives, a local file as it is copied.
#pragma once

#include "core/device_identity.h"
#include "platform/downloader.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <cstdint>
#include <optional>

namespace orvel {

// What a firmware file puts on the Orvel, as proof of what was written: the body reaches the flash,
// the whole file is what a maker publishes a checksum of.
struct WrittenFirmware {
    QByteArray sha256;     // of the body (the file without its DFU suffix), 32 bytes
    QByteArray fileSha256; // of the whole file as it was downloaded or given
    qint64 bytes = 0;      // the body's length
    // The suffix's bcdDevice: the file's USB release number; kReleaseNotGiven when it names none.
    uint16_t release = 0xFFFF;
    friend bool operator==(const WrittenFirmware&, const WrittenFirmware&) = default;
};

inline constexpr uint16_t kReleaseNotGiven = 0xFFFF;

// A USB release number (BCD) as people read it: 0x0104 is "1.04"; 0xFFFF, "not given", is
// empty, never "65535" or "FF.FF".
QString releaseText(uint16_t bcd);

class FirmwareCheck final : public BodyCheck {
public:
    static constexpr qsizetype kSuffixLength = 16;
    // The most bytes a firmware file can hold: a full flash and its suffix. Readers stop at the
    // first byte beyond it, so a huge file or an endless stream is never read to its end.
    static constexpr qint64 kMaxFileBytes = identity::flashSize + kSuffixLength;

    void feed(QByteArrayView chunk) override;
    // None for a file the tool writes exactly as checked, otherwise what is wrong with it.
    std::optional<QString> verdict() override;

    // All bytes fed so far.
    qint64 fileSize() const { return m_total; }
    // What the file writes, from the same reading: meaningful once verdict() accepted it.
    WrittenFirmware written() const;
    // The bytes as one whole, through the check: what they write, or none when refused.
    static std::optional<WrittenFirmware> writtenBy(QByteArrayView file);

    // Whether a suffix's USB vendor and product name the Orvel in either of its modes.
    static bool isForOrvel(uint16_t vendor, uint16_t product);

private:
    void settle(QByteArrayView bytes);

    static constexpr qsizetype kHeadLength = 16;
    QByteArray m_head;  // the file's first bytes, where prefixes and containers show
    QByteArray m_tail;  // the last bytes seen, not yet part of the running CRC
    uint32_t m_crc = 0; // CRC-32 (zlib's) of everything before m_tail
    // The body's hash runs over the same bytes as the CRC, the file's over every byte.
    QCryptographicHash m_bodyHash{QCryptographicHash::Sha256};
    QCryptographicHash m_fileHash{QCryptographicHash::Sha256};
    qint64 m_total = 0;
};

} // namespace orvel
