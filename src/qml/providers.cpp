#include "qml/providers.h"

#include <QQmlEngine>

namespace orvel {

ProviderScope* ProviderScope::create(QQmlEngine*, QJSEngine* engine) {
    // One per engine, owned by it; every property reads the current core.
    return new ProviderScope(engine);
}

} // namespace orvel
