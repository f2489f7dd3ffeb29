#pragma once

#include <span>

// The native groups of the actor classes: registerActorNatives (declared in
// engine/vm/startup_services.h) installs the actor natives below, then the
// registrars of the other gameplay groups in the order of actorNativeGroups().
namespace vc {

class UObject;
struct Frame;

// Native 233, Actor.Error: prints "script error from <actor>: <message>".
void nativeError(UObject* object, Frame& frame, void* result);

struct NativeGroup {
    const char* name;
    void (*registrar)();
};
// The group registrars registerActorNatives calls, in calling order.
std::span<const NativeGroup> actorNativeGroups();

// Registrars of groups built elsewhere; the animation group's lies in
// engine/world/animation.h.
void registerPawnNatives();
void registerLevelNatives();
void registerStatLogNatives();
void registerWebNatives();
void registerScriptedTextureNatives();
void registerMenuHooks();
void registerHudHooks();
void registerVideoSettingsHooks();

} // namespace vc
