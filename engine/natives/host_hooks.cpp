#include "engine/natives/host_hooks.h"

#include "engine/core/class.h"
#include "engine/core/object.h"

namespace vc {

std::function<void(DisplayMode)> videoSettingsChangedHook;
ConsoleHostHooks consoleHostHooks;
const Name scriptedTextureName("ScriptedTexture");

bool isScriptedTexture(const UObject* object) {
    return object && object->isAName(scriptedTextureName);
}

// Stand-in until the ScriptedTexture natives exist: no update runs, so the
// texture cache uploads a scripted texture's first mip once.
bool updateScriptedTexture(UTexture*) {
    return false;
}

} // namespace vc
