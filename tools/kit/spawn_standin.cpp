/*
 * Lets scripts spawn actors through a native function that decodes the call's arguments, passes
 * them to the current world and returns the new actor. It takes effect once registerSpawnStandIn
 * has run.
 */
#include "tools/kit/spawn_standin.h"

#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/vm/field_access.h"
#include "engine/vm/native_args.h"
#include "engine/vm/offsets.h"
#include "engine/vm/registry.h"
#include "engine/world/world.h"

namespace vc::kit {

namespace {

constexpr int kSpawnNative = 278;

void spawnStandIn(UObject* self, Frame& frame, void* result) {
    // Each read moves the frame on, so the arguments must be read in this order, the unused tag
    // included.
    auto* cls = dynamic_cast<UClass*>(vm::readArg<UObject*>(frame));
    UObject* owner = vm::readOptionalArg<UObject*>(frame, nullptr);
    vm::readOptionalNameArg(frame, Name());
    const Vector location = vm::readOptionalArg(frame, readField<Vector>(self, offsets::Actor::Location));
    const Rotator rotation = vm::readOptionalArg(frame, readField<Rotator>(self, offsets::Actor::Rotation));
    frame.endParms();
    UObject* spawned = nullptr;
    if (World* world = currentWorld(); world && cls)
        spawned = world->spawnActor(cls, owner, Name(), location, rotation);
    // Without a current world or a class the script gets null.
    vm::writeResult(result, spawned);
}

} // namespace

void registerSpawnStandIn() {
    vm::registerNative(kSpawnNative, spawnStandIn);
}

} // namespace vc::kit
