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

} // namespace vc
