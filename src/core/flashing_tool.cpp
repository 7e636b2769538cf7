/*
 * Hands out one shared DfuUtil, built on first use.
 */
#include "core/flashing_tool.h"

#include "core/dfu_util.h"

namespace orvel {

const FlashingTool& packedFlashingTool() {
    static const DfuUtil tool;
    return tool;
}

} // namespace orvel
