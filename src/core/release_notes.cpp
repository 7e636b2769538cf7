#include "core/release_notes.h"

#include "core/detached.h"
#include "core/web_host.h"
#include "platform/failures.h"
#include "platform/services.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace orvel {

namespace {
// type "/" subtype *( OWS ";" OWS [ name "=" value ] ), value a token or a quoted string. The
// parameters are read in order rather than split at ";": a parameter may be empty
// ("text/plain; charset=utf-8;" is well-formed) and a quoted value may itself hold a ";".
std::optional<QString> charsetOf(const QByteArray& contentType) {
    static const QRegularExpression mediaType(
        QStringLiteral(R"(^\s*[!#$%&'*+.^_`|~0-9A-Za-z-]+/[!#$%&'*+.^_`|~0-9A-Za-z-]+\s*)"));
    static const QRegularExpression parameter(QStringLiteral(
        R"(\G;\s*(?:([!#$%&'*+.^_`|~0-9A-Za-z-]+)=("(?:[^"\\]|\\.)*"|[!#$%&'*+.^_`|~0-9A-Za-z-]+))?\s*)"));
    const QString text = QString::fromLatin1(contentType);
    const auto malformed = [&] {
        return OrvelError(QStringLiteral("Malformed Content-Type header: %1").arg(text));
    };
    QRegularExpressionMatch match = mediaType.match(text);
    if (!match.hasMatch())
        throw malformed();
    std::optional<QString> charset;
    for (qsizetype at = match.capturedEnd(); at < text.size(); at = match.capturedEnd()) {
        match = parameter.match(text, at);
        if (!match.hasMatch())
            throw malformed();
        if (match.captured(1).compare(QLatin1String("charset"), Qt::CaseInsensitive) != 0)
            continue;
        QString value = match.captured(2);
        if (value.startsWith(QLatin1Char('"')))
            value =
                value.mid(1, value.size() - 2)
                    .replace(QRegularExpression(QStringLiteral(R"(\\(.))")), QStringLiteral("\\1"));
        charset = value;
    }
    return charset;
}
} // namespace

QString decodeTextBody(const QByteArray& contentType, const QByteArray& body) {
    const std::optional<QString> charset =
        contentType.trimmed().isEmpty() ? std::nullopt : charsetOf(contentType);
    if (charset) {
        QStringDecoder decoder(charset->toLatin1().constData(), QStringDecoder::Flag::Stateless);
        if (decoder.isValid()) {
            QString text = decoder.decode(body);
            if (decoder.hasError())
                throw OrvelError(
                    QStringLiteral("The release notes are not valid %1").arg(*charset));
            return text;
        }
    }
    // No charset we know: hosts that leave it out almost always send UTF-8, and text that
    // decodes as UTF-8 is almost never meant as Latin-1 (ASCII reads the same either way).
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(body);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(body);
}

ReleaseNotes::ReleaseNotes(const Services& services, QObject* parent)
    : StateHolder(std::make_shared<const QString>(kInitialReleaseNotes), parent),
      m_services(services) {}

QCoro::Task<bool> ReleaseNotes::getReleaseNotes() {
    const HttpResponse response =
        co_await require(m_services.http, "HTTP client").get(webhost::releaseNotesUrl());
    if (response.status >= 400)
        co_return false;
    setValue(std::make_shared<const QString>(
        decodeTextBody(response.contentType, response.body).trimmed()));
    co_return true;
}

void ReleaseNotes::startGetReleaseNotes() {
    startDetached(getReleaseNotes());
}

} // namespace orvel
