/*
 * Fetches the release notes, decodes them to text and publishes the trimmed result as the
 * notifier's value. getReleaseNotes() returns false on a status of 400 or above and keeps the old
 * value; otherwise decodeTextBody() picks the charset from the Content-Type header. A malformed
 * header or a body that does not fit its charset throws before the value is set.
 */
#include "providers/release_notes_provider.h"

#include "app/web_host.h"
#include "platform/errors.h"
#include "platform/services.h"
#include "providers/detached.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace orvel {

namespace {
// type "/" subtype *( ";" name "=" value ), value a token or a quoted string.
std::optional<QString> charsetOf(const QByteArray& contentType) {
    static const QRegularExpression mediaType(
        QStringLiteral(R"(^\s*[!#$%&'*+.^_`|~0-9A-Za-z-]+/[!#$%&'*+.^_`|~0-9A-Za-z-]+\s*$)"));
    static const QRegularExpression parameter(
        QStringLiteral(R"(^\s*([!#$%&'*+.^_`|~0-9A-Za-z-]+)=("(?:[^"\\]|\\.)*"|[!#$%&'*+.^_`|~0-9A-Za-z-]+)\s*$)"));
    const QStringList parts = QString::fromLatin1(contentType).split(QLatin1Char(';'));
    if (!mediaType.match(parts.first()).hasMatch())
        throw OrvelError(QStringLiteral("Malformed Content-Type header: %1").arg(QString::fromLatin1(contentType)));
    std::optional<QString> charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QRegularExpressionMatch match = parameter.match(parts[i]);
        if (!match.hasMatch())
            throw OrvelError(QStringLiteral("Malformed Content-Type header: %1").arg(QString::fromLatin1(contentType)));
        if (match.captured(1).compare(QLatin1String("charset"), Qt::CaseInsensitive) != 0)
            continue;
        QString value = match.captured(2);
        // Drops the surrounding quotes, then undoes backslash escapes: "utf\-8" in quotes becomes
        // utf-8.
        if (value.startsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2).replace(QRegularExpression(QStringLiteral(R"(\\(.))")), QStringLiteral("\\1"));
        // No break here, so the remaining parameters are still checked for syntax and a repeated
        // charset overrides the earlier one.
        charset = value;
    }
    return charset;
}
} // namespace

QString decodeTextBody(const QByteArray& contentType, const QByteArray& body) {
    // An absent header is allowed and means no charset; charsetOf() would reject the empty string
    // as malformed.
    const std::optional<QString> charset =
        contentType.trimmed().isEmpty() ? std::nullopt : charsetOf(contentType);
    if (charset) {
        // Stateless makes a sequence cut off at the end of the body count as an error instead of
        // being held back for a next call.
        QStringDecoder decoder(charset->toLatin1().constData(), QStringDecoder::Flag::Stateless);
        if (decoder.isValid()) {
            QString text = decoder.decode(body);
            if (decoder.hasError())
                throw OrvelError(QStringLiteral("The release notes are not valid %1").arg(*charset));
            return text;
        }
    }
    // Reached without a charset or with one Qt does not know. Latin-1 maps each byte to one
    // character, so this cannot fail.
    return QString::fromLatin1(body);
}

ReleaseNotesNotifier::ReleaseNotesNotifier(QObject* parent)
    : StateHolder(std::make_shared<const QString>(kInitialReleaseNotes), parent) {}

QCoro::Task<bool> ReleaseNotesNotifier::getReleaseNotes() {
    const HttpResponse response = co_await httpClient().get(webhost::releaseNotesUrl());
    if (response.status >= 400)
        co_return false;
    setValue(std::make_shared<const QString>(decodeTextBody(response.contentType, response.body).trimmed()));
    co_return true;
}

void ReleaseNotesNotifier::startGetReleaseNotes() { startDetached(getReleaseNotes()); }

} // namespace orvel
