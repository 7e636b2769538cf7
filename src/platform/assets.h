// Seam over the packaged assets (Qt resources), so tests can pack a fake flashing tool.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace orvel {

class Assets {
public:
    virtual ~Assets() = default;
    // The bytes of the asset with that name (e.g. "assets/util/dfu-util-linux"), or none.
    virtual std::optional<QByteArray> load(const QString& name) = 0;
};

class ResourceAssets final : public Assets {
public:
    std::optional<QByteArray> load(const QString& name) override;
};

} // namespace orvel
