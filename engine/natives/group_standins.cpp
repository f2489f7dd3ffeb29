// Registrars of the gameplay native groups not built yet. They register
// nothing, so calls of those natives reach the VM's "unimplemented native"
// fallback; each goes when its group brings the real one.

#include "engine/natives/actor_natives.h"

namespace vc {

void registerPawnNatives() {}
void registerLevelNatives() {}
void registerStatLogNatives() {}
void registerWebNatives() {}
void registerScriptedTextureNatives() {}

} // namespace vc
