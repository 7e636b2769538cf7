#include "app/lean_start.h"

#include <QFontDatabase>
#include <QStandardPaths>

namespace orvel {

void preferPlainIconFont() {
    const QString file = QStandardPaths::locate(
        QStandardPaths::GenericDataLocation,
        QStringLiteral("fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
    if (file.isEmpty())
        return; // another layout of fonts: whatever the font configuration offers
    // The system's fonts first, so that this registration comes after theirs and wins.
    (void)QFontDatabase::families();
    QFontDatabase::addApplicationFont(file);
}

} // namespace orvel
