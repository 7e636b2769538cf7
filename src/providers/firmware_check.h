// Refuses a firmware body whose DFU suffix says it is corrupt. dfu-util only warns about a
// CRC mismatch and then writes the whole file to the device, so the check has to happen here.
#pragma once

#include "platform/downloader.h"

#include <QByteArray>
#include <cstdint>

namespace orvel {

class DfuSuffixCheck final : public BodyCheck {
public:
    void feed(QByteArrayView chunk) override;
    // A body without a DFU suffix passes unchanged; one with a suffix must match its CRC.
    std::optional<QString> verdict() override;

private:
    static constexpr qsizetype kSuffixLength = 16;
    QByteArray m_tail;      // the last bytes seen, not yet part of the running CRC
    uint32_t m_crc = 0;     // zlib crc32 of everything before m_tail
};

} // namespace orvel
