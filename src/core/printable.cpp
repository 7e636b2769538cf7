/*
 * Escapes control characters in text and decodes raw name bytes as strict UTF-8. printableName()
 * walks the bytes one sequence at a time, passes each decoded character through printable(), and
 * escapes a byte that starts no valid sequence. Neither function keeps state between calls.
 */
#include "core/printable.h"

namespace orvel {

namespace {
QString hexEscape(uint value, int width) {
    return (width == 2 ? QStringLiteral("\\x") : QStringLiteral("\\u")) +
           QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0'));
}

bool isBidiControl(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
} // namespace

QString printable(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == u'\t')
            shown += QStringLiteral("\\t");
        else if (c == u'\n')
            shown += QStringLiteral("\\n");
        else if (c == u'\r')
            shown += QStringLiteral("\\r");
        else if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            shown += hexEscape(c, 2);
        else if (isBidiControl(c))
            shown += hexEscape(c, 4);
        else
            shown += qc;
    }
    return shown;
}

QString printableName(const QByteArray& name) {
    QString shown;
    // An index past the end reads as 0, which is no continuation byte, so a sequence cut short by
    // the end fails its test without an out-of-range read.
    const auto byte = [&](qsizetype i) { return i < name.size() ? uchar(name[i]) : uchar(0); };
    const auto continuation = [&](qsizetype i) { return (byte(i) & 0xC0) == 0x80; };
    for (qsizetype i = 0; i < name.size();) {
        const uchar lead = byte(i);
        int length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
            length = 2;
            code = char32_t(lead & 0x1F) << 6 | (byte(i + 1) & 0x3F);
        } else if ((lead & 0xF0) == 0xE0 && continuation(i + 1) && continuation(i + 2)) {
            length = 3;
            code = char32_t(lead & 0x0F) << 12 | char32_t(byte(i + 1) & 0x3F) << 6 |
                   (byte(i + 2) & 0x3F);
            if (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))
                length = 0; // overlong, or a surrogate
        } else if (lead >= 0xF0 && lead <= 0xF4 && continuation(i + 1) && continuation(i + 2) &&
                   continuation(i + 3)) {
            length = 4;
            code = char32_t(lead & 0x07) << 18 | char32_t(byte(i + 1) & 0x3F) << 12 |
                   char32_t(byte(i + 2) & 0x3F) << 6 | (byte(i + 3) & 0x3F);
            // F0 80 80 80 decodes to 0 and F4 90 80 80 to 0x110000; both are refused.
            if (code < 0x10000 || code > 0x10FFFF)
                length = 0;
        }
        // Only the lead is consumed, and the next byte is tried as a lead itself: E2 41 gives
        // \xe2, then A.
        if (length == 0) {
            shown += hexEscape(lead, 2);
            ++i;
            continue;
        }
        shown += printable(QString::fromUcs4(&code, 1));
        i += length;
    }
    return shown;
}

} // namespace orvel
