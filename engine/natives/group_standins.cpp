// Registrars of the gameplay native groups not built yet. They register
// nothing, so calls of those natives reach the VM's "unimplemented native"
// fallback; each goes when its group brings the real one.

#include "engine/natives/actor_natives.h"
#include "engine/natives/canvas_natives.h"
#include "engine/natives/input_bindings.h"
#include "engine/vm/registry.h"

namespace vc {

// The canvas natives and the reload of the input bindings stand here until
// the level group registers them.
void registerLevelNatives() {
    registerCanvasNatives();
    vm::registerNative(544, nativeReloadInputBindings);
}
void registerStatLogNatives() {}
void registerScriptedTextureNatives() {}

} // namespace vc
