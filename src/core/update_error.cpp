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
    case ErrorType::busy:
        return QStringLiteral("ErrorType.busy");
    case ErrorType::verification:
        return QStringLiteral("ErrorType.verification");
    }
    return {};
}

} // namespace orvel
