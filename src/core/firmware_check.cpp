#include "core/firmware_check.h"

#include "core/device_identity.h"

#include <QtEndian>
#include <libdeflate.h>

#include <algorithm>

namespace orvel {

namespace {
// zlib's CRC-32, continued from `crc`. libdeflate's folds with carry-less multiplication where
// the CPU has it, several times zlib's speed; the whole body passes through here.
uint32_t crcOf(uint32_t crc, QByteArrayView bytes) {
    return ::libdeflate_crc32(crc, bytes.data(), size_t(bytes.size()));
}
} // namespace

QString releaseText(uint16_t bcd) {
    if (bcd == kReleaseNotGiven)
        return {};
    return QStringLiteral("%1.%2")
        .arg(bcd >> 8, 0, 16)
        .arg(bcd & 0xFF, 2, 16, QLatin1Char('0'))
        .toUpper();
}

// Every byte that settles into the CRC before the suffix is a byte of the body.
void FirmwareCheck::settle(QByteArrayView bytes) {
    m_crc = crcOf(m_crc, bytes);
    m_bodyHash.addData(bytes);
}

void FirmwareCheck::feed(QByteArrayView chunk) {
    m_total += chunk.size();
    m_fileHash.addData(chunk);
    if (m_head.size() < kHeadLength)
        m_head.append(chunk.first(std::min(kHeadLength - m_head.size(), chunk.size())));
    // Keep the last 16 bytes aside (they may turn out to be the suffix) and run the CRC
    // over everything before them as it streams in. A chunk that holds a whole suffix's
    // length settles the bytes kept so far and is read where it lies, never copied.
    if (chunk.size() >= kSuffixLength) {
        settle(m_tail);
        settle(chunk.first(chunk.size() - kSuffixLength));
        m_tail = chunk.last(kSuffixLength).toByteArray();
        return;
    }
    m_tail.append(chunk);
    const qsizetype settled = m_tail.size() - kSuffixLength;
    if (settled > 0) {
        settle(QByteArrayView(m_tail).first(settled));
        m_tail.remove(0, settled);
    }
}

std::optional<QString> FirmwareCheck::verdict() {
    if (m_tail.size() < kSuffixLength)
        return QStringLiteral(
                   "the file is too short to be Orvel firmware (%1 bytes, no DFU suffix)")
            .arg(m_tail.size());
    // The suffix as the tool reads it: the signature, then the CRC, then the length.
    const auto* suffix = reinterpret_cast<const uchar*>(m_tail.constData());
    if (suffix[8] != 'U' || suffix[9] != 'F' || suffix[10] != 'D')
        return QStringLiteral(
            "the file does not end in a DFU suffix, so it is not whole Orvel firmware");
    const uint32_t computed =
        crcOf(m_crc, QByteArrayView(m_tail).first(kSuffixLength - 4)) ^ 0xFFFFFFFFu;
    const uint32_t stored = qFromLittleEndian<uint32_t>(suffix + 12);
    if (computed != stored)
        return QStringLiteral(
                   "the firmware file's DFU suffix CRC does not match (file 0x%1, computed 0x%2)")
            .arg(stored, 8, 16, QLatin1Char('0'))
            .arg(computed, 8, 16, QLatin1Char('0'));
    if (suffix[11] != kSuffixLength)
        return QStringLiteral(
                   "the file's DFU suffix gives its own length as %1 bytes instead of 16, "
                   "so the flashing tool would not write the firmware as it is")
            .arg(suffix[11]);
    const uint16_t product = qFromLittleEndian<uint16_t>(suffix + 2);
    const uint16_t vendor = qFromLittleEndian<uint16_t>(suffix + 4);
    if (!isForOrvel(vendor, product))
        return QStringLiteral("the firmware file is for another device (USB %1:%2)")
            .arg(vendor, 4, 16, QLatin1Char('0'))
            .arg(product, 4, 16, QLatin1Char('0'));
    if (qFromLittleEndian<uint16_t>(suffix + 6) == 0x011a)
        return QStringLiteral("the file is a DfuSe file (DFU version 1.1a in its suffix), not a "
                              "firmware image for the Orvel");

    const qint64 body = m_total - kSuffixLength;
    if (body == 0)
        return QStringLiteral("the file holds no firmware, only a DFU suffix");
    if (body > identity::flashSize)
        return QStringLiteral(
                   "the firmware is larger than the Orvel's flash (%1 bytes, at most %2)")
            .arg(body)
            .arg(identity::flashSize);
    const auto* head = reinterpret_cast<const uchar*>(m_head.constData());
    if (m_head.startsWith("DfuSe"))
        return QStringLiteral("the file is a DfuSe container, not a firmware image for the Orvel");
    // The tool probes the file's first bytes for a vendor prefix, whatever their length.
    if (head[0] == 0x01 && head[1] == 0x00 &&
        qFromLittleEndian<uint32_t>(head + 4) == uint32_t(m_total - 8 - kSuffixLength))
        return QStringLiteral("the file starts with a TI Stellaris DFU prefix, which the flashing "
                              "tool would strip before writing the rest");
    if ((head[0] & 0x3f) == 0x1a && (head[1] & 0x3f) == 0x3f)
        return QStringLiteral(
                   "the file starts with bytes that the flashing tool takes for an NXP LPC "
                   "DFU prefix (%1 %2): it would strip 16 bytes and write the rest")
            .arg(head[0], 2, 16, QLatin1Char('0'))
            .arg(head[1], 2, 16, QLatin1Char('0'));
    return std::nullopt;
}

WrittenFirmware FirmwareCheck::written() const {
    WrittenFirmware facts;
    facts.sha256 = m_bodyHash.result();
    facts.fileSha256 = m_fileHash.result();
    facts.bytes = std::max<qint64>(0, m_total - kSuffixLength);
    if (m_tail.size() == kSuffixLength)
        facts.release = qFromLittleEndian<uint16_t>(m_tail.constData());
    return facts;
}

std::optional<WrittenFirmware> FirmwareCheck::writtenBy(QByteArrayView file) {
    FirmwareCheck check;
    check.feed(file);
    if (check.verdict())
        return std::nullopt;
    return check.written();
}

bool FirmwareCheck::isForOrvel(uint16_t vendor, uint16_t product) {
    // 0xFFFF in a field means "any", as dfu-util reads it.
    const auto fits = [](uint16_t field, uint16_t wanted) {
        return field == 0xFFFF || field == wanted;
    };
    const auto named = [&](const identity::UsbId& id) {
        return fits(vendor, id.vendor) && fits(product, id.product);
    };
    return std::any_of(std::begin(identity::firmware), std::end(identity::firmware), named) ||
           std::any_of(std::begin(identity::bootloaders), std::end(identity::bootloaders), named);
}

} // namespace orvel
