#include "core/update_error.h"

#include <QMetaEnum>

namespace orvel {

QString errorTypeText(ErrorType type) {
    // The value's name as the console has always printed it, starting in lower case.
    QString name = QLatin1String(QMetaEnum::fromType<ErrorType>().valueToKey(int(type)));
    if (name.isEmpty())
        return {};
    name[0] = name[0].toLower();
    return QStringLiteral("ErrorType.") + name;
}

} // namespace orvel
