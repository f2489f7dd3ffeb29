#include "engine/natives/actor_natives.h"

#include "engine/core/object.h"
#include "engine/vm/native_args.h"
#include "engine/vm/registry.h"
#include "engine/vm/startup_services.h"
#include "engine/world/animation.h"

#include <cstdio>
#include <string>

namespace vc {

void nativeError(UObject* object, Frame& frame, void*) {
    const std::string message = vm::readArg<std::string>(frame);
    frame.endParms();
    std::fprintf(stderr, "script error from %s: %s\n", object ? object->name.c_str() : "None",
                 message.c_str());
}

namespace {

constexpr NativeGroup kGroups[] = {
    {"Animation", registerAnimationNatives},
    {"Pawn", registerPawnNatives},
    {"Level", registerLevelNatives},
    {"StatLog", registerStatLogNatives},
    {"Web", registerWebNatives},
    {"ScriptedTexture", registerScriptedTextureNatives},
    {"Menu", registerMenuHooks},
    {"Hud", registerHudHooks},
    {"VideoSettings", registerVideoSettingsHooks},
};

} // namespace

std::span<const NativeGroup> actorNativeGroups() {
    return kGroups;
}

void registerActorNatives() {
    vm::registerNative(233, nativeError);
    for (const NativeGroup& group : kGroups)
        group.registrar();
}

} // namespace vc
