/*
 * Holds the one hook table the compiler and asset tools share.
 */
#include "compiler/asset_commands.h"

namespace vc::compiler {

AssetCommandHooks& assetCommandHooks() {
    static AssetCommandHooks hooks;
    return hooks;
}

} // namespace vc::compiler
