#include "core/update_error.h"

namespace orvel {

QString errorTypeText(ErrorType type) {
    switch (type) {
    case ErrorType::unknown:
        return QStringLiteral("ErrorType.unknown");
    case ErrorType::update:
        return QStringLiteral("ErrorType.update");
    case ErrorType::noDriver:
        return QStringLiteral("ErrorType.noDriver");
    case ErrorType::noInternet:
        return QStringLiteral("ErrorType.noInternet");
    case ErrorType::permission:
        return QStringLiteral("ErrorType.permission");
    case ErrorType::cannotSave:
        return QStringLiteral("ErrorType.cannotSave");
    case ErrorType::firmwareRefused:
        return QStringLiteral("ErrorType.firmwareRefused");
    }
    return {};
}

} // namespace orvel
