#include "engine/natives/host_hooks.h"

#include "engine/core/class.h"
#include "engine/core/object.h"

namespace vc {

std::function<void()> videoSettingsChangedHook;
ConsoleHostHooks consoleHostHooks;
const Name scriptedTextureName("ScriptedTexture");

namespace {
// Class chains are short; a damaged one that loops must not hang the test.
constexpr int kMaxClassChain = 128;
} // namespace

bool isScriptedTexture(const UObject* object) {
    if (!object) return false;
    int steps = 0;
    for (const UStruct* cls = object->objectClass; cls && steps < kMaxClassChain;
         cls = cls->superStruct(), ++steps)
        if (cls->name == scriptedTextureName) return true;
    return false;
}

} // namespace vc
