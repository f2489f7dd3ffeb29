/*
 * Connects script native slots to their C++ functions at startup. Registration first fills the
 * actor slots, by number or by class, name and signature, then runs the registrar of each gameplay
 * group from one table, and last installs two callbacks that lower layers use to reach the console
 * and the held input. The same table is what callers see through the group accessor, so the
 * listing and the calls cannot drift apart. The error native is the one script function
 * implemented here.
 */
#include "engine/natives/actor_natives.h"

#include "engine/core/object.h"
#include "engine/natives/actor_iterators.h"
#include "engine/natives/actor_movement_natives.h"
#include "engine/natives/console_command.h"
#include "engine/natives/content_natives.h"
#include "engine/natives/input_bindings.h"
#include "engine/natives/sound_natives.h"
#include "engine/net/net_driver.h"
#include "engine/vm/native_args.h"
#include "engine/vm/registry.h"
#include "engine/vm/startup_services.h"
#include "engine/world/animation.h"

#include <cstdio>
#include <string>

namespace vc {

// Only prints to stderr and then returns normally, so the script carries on after the call. A null
// object is printed as "None".
void nativeError(UObject* object, Frame& frame, void*) {
    const std::string message = vm::readArg<std::string>(frame);
    frame.endParms();
    std::fprintf(stderr, "script error from %s: %s\n", object ? object->name.c_str() : "None",
                 message.c_str());
}

namespace {

// Table order is calling order: the Animation registrar runs first and VideoSettings last. A new
// group needs just a row here to be both listed and registered.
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

// The span views the static table, so it stays valid for the whole run and callers may keep it.
std::span<const NativeGroup> actorNativeGroups() {
    return kGroups;
}

// Each number has to agree with the one beside the function's declaration, since nothing here
// checks the pairing: a wrong number would bind a script call to a function that reads other
// parameters from the frame.
void registerActorNatives() {
    vm::registerNative(552, nativeMultiplyColorFloat);
    vm::registerNative(550, nativeMultiplyFloatColor);
    vm::registerNative(551, nativeAddColor);
    vm::registerNative(549, nativeSubtractColor);
    vm::registerNative(278, nativeSpawn);
    vm::registerNative(279, nativeDestroy);
    vm::registerNative(280, nativeSetTimer);
    vm::registerNative(277, nativeTrace);
    vm::registerNative(548, nativeFastTrace);
    vm::registerNative(267, nativeSetLocation);
    vm::registerNative(299, nativeSetRotation);
    vm::registerNative(266, nativeMove);
    vm::registerNative(3969, nativeMoveSmooth);
    vm::registerNative(262, nativeSetCollision);
    vm::registerNative(283, nativeSetCollisionSize);
    vm::registerNative(298, nativeSetBase);
    vm::registerNative(272, nativeSetOwner);
    vm::registerNative(3970, nativeSetPhysics);
    vm::registerNative(3971, nativeRunPhysics);
    vm::registerNative(233, nativeError);
    vm::registerNative(304, nativeAllActors);
    vm::registerNative(305, nativeChildActors);
    vm::registerNative(306, nativeBasedActors);
    vm::registerNative(307, nativeTouchingActors);
    vm::registerNative(309, nativeTraceActors);
    vm::registerNative(310, nativeRadiusActors);
    vm::registerNative(311, nativeVisibleActors);
    vm::registerNative(312, nativeVisibleCollidingActors);
    vm::registerNative(264, nativePlaySound);
    // These functions are bound by class, name and signature instead of a number. PlayOwnedSound
    // and DemoPlaySound share one implementation, which works because their signatures are
    // identical.
    static constexpr vm::NamedNativeEntry soundNatives[] = {
        {"Engine.Actor", "PlayOwnedSound", "void(Sound, byte, float, bool, float, float)",
         nativePlayOwnedSound},
        {"Engine.Actor", "DemoPlaySound", "void(Sound, byte, float, bool, float, float)",
         nativePlayOwnedSound},
        {"Engine.Actor", "GetSoundDuration", "float(Sound)", nativeGetSoundDuration},
    };
    vm::registerNamedNatives(soundNatives);
    vm::registerNative(512, nativeMakeNoise);
    vm::registerNative(532, nativePlayerCanSeeMe);
    vm::registerNative(547, nativeGetURLMap);
    vm::registerNative(539, nativeGetMapName);
    vm::registerNative(545, nativeGetNextSkin);
    static constexpr vm::NamedNativeEntry natives[] = {
        {"Engine.Actor", "GetNextInt", "string(string, int)", nativeGetNextInt},
        {"Engine.Actor", "GetNextIntDesc", "void(string, int, out string, out string)", nativeGetNextIntDesc},
        {"Engine.Pawn", "CheckValidSkinPackage", "bool(string, string)", nativeCheckValidSkinPackage},
        {"Engine.Actor", "ConsoleCommand", "string(string)", nativeActorConsoleCommand},
    };
    vm::registerNamedNatives(natives);
    // Runs after the actor slots above are filled, so a group registrar can count on them being
    // registered already.
    for (const NativeGroup& group : kGroups)
        group.registrar();
    // The slots through which the bindings and the network driver reach the
    // console and the held keys, which sit above them.
    bindingConsoleCommand() = [](UObject* caller, std::string_view line) {
        execConsoleCommand(caller, line);
    };
    net::possessedPawnInputReset() = resetHeldInput;
}

} // namespace vc
