// Registrars of the gameplay native groups not built yet. They register
// nothing, so calls of those natives reach the VM's "unimplemented native"
// fallback; each goes when its group brings the real one.

#include "engine/natives/actor_natives.h"
#include "engine/natives/canvas_natives.h"
#include "engine/natives/input_bindings.h"
#include "engine/vm/registry.h"

namespace vc {

void registerStatLogNatives() {}
void registerScriptedTextureNatives() {}

} // namespace vc
