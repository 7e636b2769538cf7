#include "platform/downloader.h"

#include "platform/tls.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

namespace orvel {

QString downloadFilePath(const DownloadTask& task) {
    return QDir::toNativeSeparators(task.baseDirectory + QDir::separator() + task.fileName);
}

QCoro::Task<DownloadResult> NetworkDownloader::download(DownloadTask task) {
    DownloadResult result{DownloadStatus::failed, task, {}, {}};
    const auto fail = [&result](const QString& reason) {
        result.reason = reason;
        return result;
    };
    const QString target = downloadFilePath(task);
    // The body goes to a file of its own beside the target, removed unless it is renamed over
    // the target once whole and accepted (a rename replaces a file in one step).
    QTemporaryFile file(QDir::fromNativeSeparators(target) + QStringLiteral(".XXXXXX"));
    // Not the host's fault: the run names the directory rather than the connection.
    const auto cannotSave = [&](const QString& error) {
        result.status = DownloadStatus::cannotSave;
        return fail(QStringLiteral("cannot write %1: %2").arg(target, error));
    };
    if (!file.open())
        co_return cannotSave(file.errorString());

    QNetworkAccessManager manager;
    QNetworkRequest request = httpsRequest(task.url);
    request.setTransferTimeout(int(m_limits.stall.count()));
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    const TransferGuard* guard = new TransferGuard(reply.get(), m_limits);

    qint64 received = 0;
    QString writeError;
    QString tooLarge;
    const auto refuseSize = [&] {
        tooLarge = QStringLiteral("the file is larger than firmware can be (more than %1 bytes)")
                       .arg(task.maxBytes);
        reply->abort();
    };
    // An announced length over the cap is refused before any of the body is read.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(), [&] {
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (task.maxBytes > 0 && tooLarge.isEmpty() && announced.isValid() &&
            announced.toLongLong() > task.maxBytes)
            refuseSize();
    });
    // Read through one reused buffer: readAll() would allocate a fresh buffer as large as all
    // that has arrived, and page-faulting megabytes of new memory per call cost more than the
    // transfer itself.
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    const auto consume = [&] {
        qint64 size = 0;
        while (writeError.isEmpty() && tooLarge.isEmpty() &&
               (size = reply->read(buffer.data(), buffer.size())) > 0) {
            const QByteArrayView chunk(buffer.constData(), size);
            received += size;
            if (task.maxBytes > 0 && received > task.maxBytes) {
                // Counted, not kept: what arrived beyond the cap is never written.
                refuseSize();
                break;
            }
            if (task.check)
                task.check->feed(chunk);
            if (file.write(chunk.data(), size) != size) {
                // Nothing more can be kept: stop the transfer rather than read it to the end.
                writeError = file.errorString();
                reply->abort();
            }
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), consume);
    co_await qCoro(reply.get()).waitForFinished();
    if (reply->isOpen()) // an aborted reply is closed and has nothing left to read
        consume();

    if (!writeError.isEmpty())
        co_return cannotSave(writeError);
    if (!tooLarge.isEmpty()) {
        result.rejection = tooLarge;
        co_return fail(tooLarge);
    }
    if (!guard->reason().isEmpty())
        co_return fail(guard->reason());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 404) {
        result.status = DownloadStatus::notFound;
        co_return fail(QStringLiteral("HTTP status 404, the file is not on the host"));
    }
    if (reply->error() != QNetworkReply::NoError)
        co_return fail(reply->errorString());
    if (status < 200 || status > 206)
        co_return fail(QStringLiteral("HTTP status %1").arg(status));
    // Not decoded by us (we asked for none): these bytes are not the firmware.
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed();
    if (!encoding.isEmpty() && encoding.compare("identity", Qt::CaseInsensitive) != 0)
        co_return fail(
            QStringLiteral("unexpected Content-Encoding %1").arg(QString::fromLatin1(encoding)));
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() != received)
        co_return fail(
            QStringLiteral("received %1 of %2 bytes").arg(received).arg(length.toLongLong()));
    if (task.check) {
        if (const auto problem = task.check->verdict()) {
            result.rejection = *problem;
            co_return fail(*problem);
        }
    }
    // No sync to disk before the rename (QSaveFile would sync): the file serves this run
    // alone, read by the flashing tool moments later, and a run cut short by a crash downloads
    // it again. Syncing took longer than the transfer of a whole firmware file.
    if (!file.flush())
        co_return cannotSave(file.errorString());
    // The name first: on Linux the file has none until it is asked for.
    const std::filesystem::path written(file.fileName().toStdU16String());
    file.close();
    const std::filesystem::path destination(QDir::fromNativeSeparators(target).toStdU16String());
    std::error_code renameError;
    std::filesystem::rename(written, destination, renameError);
    if (renameError)
        co_return cannotSave(QString::fromLocal8Bit(renameError.message()));
    file.setAutoRemove(false);
    result.status = DownloadStatus::complete;
    co_return result;
}

} // namespace orvel
