#include "qml/orvel.h"

#include <QQmlEngine>

namespace orvel {

Orvel* Orvel::create(QQmlEngine*, QJSEngine* engine) {
    // One per engine, owned by it; every property reads the current core.
    return new Orvel(engine);
}

} // namespace orvel
