/*
 * Reads a packaged asset whole from Qt's resource tree.
 */
#include "platform/assets.h"

#include <QFile>

namespace orvel {

std::optional<QByteArray> ResourceAssets::load(const QString& name) {
    QFile file(QStringLiteral(":/") + name);
    // An empty asset still yields a byte array, not none.
    if (name.endsWith(QLatin1Char('/')) || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace orvel
