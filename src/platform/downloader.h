// Seam over the background file downloader: one task, awaited to its final status.
#pragma once

#include "platform/transfer_guard.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace orvel {

// Looks at a body as it streams in and judges it once it is complete.
class BodyCheck {
public:
    virtual ~BodyCheck() = default;
    virtual void feed(QByteArrayView chunk) = 0;
    // None when the body is fine, otherwise why it must not be kept.
    virtual std::optional<QString> verdict() = 0;
};

struct DownloadTask {
    QUrl url;
    QString fileName;
    QString baseDirectory;
    std::shared_ptr<BodyCheck> check; // optional
    // A body larger than this is refused (a rejection) as soon as its announced length or its
    // bytes pass it, before it can fill the disk. 0: no cap.
    qint64 maxBytes = 0;
};

// cannotSave: the body could not be written to the local file (no space, no permission).
enum class DownloadStatus { complete, notFound, failed, cannotSave };

struct DownloadResult {
    DownloadStatus status = DownloadStatus::failed;
    DownloadTask task;
    QString reason;    // why a download that was not complete failed, for the console
    QString rejection; // set when the body check refused a complete body
};

// base directory and file name joined by the platform's separator.
QString downloadFilePath(const DownloadTask& task);

class Downloader {
public:
    virtual ~Downloader() = default;
    virtual QCoro::Task<DownloadResult> download(DownloadTask task) = 0;
};

// HTTPS GET through Qt Network, streamed into a temporary file beside the task's path: the
// file at that path is either the one that was there before or the complete new body, never a
// partial one.
// Complete only for a 200-206 answer with the whole body (exactly the declared length, when
// one was declared, within the task's cap) that the task's check accepts; 404 is not found;
// everything else (other statuses, refused or broken connections, TLS failures, stalls, a file that
// cannot be written) failed, with the reason.
class NetworkDownloader final : public Downloader {
public:
    explicit NetworkDownloader(TransferLimits limits = {}) : m_limits(limits) {}
    QCoro::Task<DownloadResult> download(DownloadTask task) override;

private:
    TransferLimits m_limits;
};

} // namespace orvel
