#include "platform/downloader.h"

#include "platform/tls.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>

namespace orvel {

QString downloadFilePath(const DownloadTask& task) {
    QString path = task.baseDirectory;
    if (!task.subDirectory.isEmpty())
        path += QDir::separator() + task.subDirectory;
    return QDir::toNativeSeparators(path + QDir::separator() + task.fileName);
}

QCoro::Task<DownloadResult> NetworkDownloader::download(DownloadTask task) {
    DownloadResult result{DownloadStatus::failed, task, {}, {}};
    QSaveFile file(downloadFilePath(task));
    if (!file.open(QIODevice::WriteOnly)) {
        result.reason = file.errorString();
        co_return result;
    }

    QNetworkAccessManager manager;
    QNetworkRequest request = httpsRequest(task.url);
    // A stalled transfer must end as a failure rather than keep the run waiting.
    request.setTransferTimeout(30000);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));

    qint64 received = 0;
    // Read through one reused buffer: readAll() would allocate a fresh buffer as large as all
    // that has arrived, and page-faulting megabytes of new memory per call cost more than the
    // transfer itself.
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    const auto consume = [&] {
        qint64 size = 0;
        while ((size = reply->read(buffer.data(), buffer.size())) > 0) {
            const QByteArrayView chunk(buffer.constData(), size);
            received += size;
            if (task.check)
                task.check->feed(chunk);
            if (file.write(chunk.data(), size) != size)
                file.cancelWriting();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), consume);
    co_await qCoro(reply.get()).waitForFinished();
    consume();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 404) {
        result.status = DownloadStatus::notFound;
        co_return result;
    }
    if (reply->error() != QNetworkReply::NoError) {
        result.reason = reply->errorString();
        co_return result;
    }
    if (status < 200 || status > 206) {
        result.reason = QStringLiteral("HTTP status %1").arg(status);
        co_return result;
    }
    // Not decoded by us (we asked for none): these bytes are not the firmware.
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed();
    if (!encoding.isEmpty() && encoding.compare("identity", Qt::CaseInsensitive) != 0) {
        result.reason = QStringLiteral("unexpected Content-Encoding %1").arg(QString::fromLatin1(encoding));
        co_return result;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() != received) {
        result.reason = QStringLiteral("received %1 of %2 bytes").arg(received).arg(length.toLongLong());
        co_return result;
    }
    if (task.check) {
        if (const auto problem = task.check->verdict()) {
            result.reason = result.rejection = *problem;
            co_return result;
        }
    }
    if (!file.commit()) {
        result.reason = file.errorString();
        co_return result;
    }
    result.status = DownloadStatus::complete;
    co_return result;
}

} // namespace orvel
