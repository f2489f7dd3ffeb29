// Stand-in for the ScriptedTexture update until its natives exist: no
// update ever runs, so the texture cache uploads a scripted texture's first
// mip once.

#include "engine/natives/host_hooks.h"

namespace vc {

bool updateScriptedTexture(UTexture*) {
    return false;
}

} // namespace vc
