// Accepts only whole Orvel firmware: a body that ends in a DFU suffix whose CRC matches and
// whose USB identity is one of the Orvel's. dfu-util only warns about a missing suffix or a
// CRC mismatch and then writes the whole file to the device, so the check has to happen here;
// a cut-off body or an error page served as 200 ends without a valid suffix.
#pragma once

#include "platform/downloader.h"

#include <QByteArray>
#include <cstdint>

namespace orvel {

class DfuSuffixCheck final : public BodyCheck {
public:
    void feed(QByteArrayView chunk) override;
    // None for whole Orvel firmware, otherwise what is wrong with the body.
    std::optional<QString> verdict() override;

    // Whether a suffix's USB vendor and product name the Orvel in either of its modes.
    static bool isForOrvel(uint16_t vendor, uint16_t product);

    // The DFU suffix's length: the tool writes the file without it.
    static constexpr qsizetype kSuffixLength = 16;

private:
    QByteArray m_tail;      // the last bytes seen, not yet part of the running CRC
    uint32_t m_crc = 0;     // CRC-32 (zlib's) of everything before m_tail
};

} // namespace orvel
