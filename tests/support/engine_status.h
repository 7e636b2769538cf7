// Sets the engine's status directly, for tests that show a view at a given status: in the
// product only the engine's own steps do.
#pragma once

#include "core/update_engine.h"

#include <memory>

namespace orvel::test {

struct EngineStatus {
    static void set(UpdateEngine& engine, UpdateStatus status) {
        engine.setValue(std::make_shared<const UpdateStatus>(std::move(status)));
    }
};

} // namespace orvel::test
