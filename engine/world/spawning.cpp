#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/frame.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_relations.h"
#include "engine/world/physics_vector.h"
#include "engine/world/world.h"
#include "engine/world/world_services.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vc {

namespace {

bool flag(const UObject* actor, int64_t offset) {
    return readBoolField(actor, offset);
}

// The events of spawning and destroying, interned once.
struct EventNames {
    Name spawned{"Spawned"};
    Name preBeginPlay{"PreBeginPlay"};
    Name beginPlay{"BeginPlay"};
    Name postBeginPlay{"PostBeginPlay"};
    Name setInitialState{"SetInitialState"};
    Name postPostBeginPlay{"PostPostBeginPlay"};
    Name endState{"EndState"};
    Name destroyed{"Destroyed"};
};
const EventNames& events() {
    static const EventNames names;
    return names;
}

// Raises the event and tells whether the actor survived it.
bool survives(UObject* actor, Name event) {
    actor->processEvent(event);
    return !isDeletedActor(actor);
}

// Whether `other` may name the actor as its owner or in a touching slot: true
// unless the fields lie inside its values, aligned, as readField wants them,
// and none does. Each destruction asks it of every actor, so the fields are
// checked together rather than read one by one.
bool mayReferTo(const UObject* other, const UObject* actor) {
    const uint8_t* values = other->values;
    if (!values || !other->objectClass) return true;
    constexpr int64_t width = int64_t(sizeof(UObject*));
    const int64_t owner = offsets::Actor::Owner;
    const int64_t touching = offsets::Actor::Touching;
    const int64_t size = other->objectClass->size;
    if (owner < 0 || touching < 0 || owner > size - width || touching > size - TouchingSlots * width ||
        (reinterpret_cast<uintptr_t>(values) | uintptr_t(owner) | uintptr_t(touching)) % alignof(UObject*) != 0)
        return true;
    auto at = [values](int64_t offset) {
        const UObject* reference;
        std::memcpy(&reference, values + offset, sizeof reference);
        return reference;
    };
    if (at(owner) == actor) return true;
    for (int32_t slot = 0; slot < TouchingSlots; ++slot)
        if (at(touching + slot * width) == actor) return true;
    return false;
}

bool inState(const UObject* actor) {
    const StateFrame* frame = actor->stateFrameData.get();
    return frame && frame->state && frame->state != actor->objectClass;
}

// The actors whose destruction is running; a script that destroys an actor
// again from its Destroyed event must not start the whole sequence anew.
std::vector<const UObject*>& destroying() {
    static std::vector<const UObject*> list;
    return list;
}

} // namespace

UObject* World::spawnActor(UClass* cls, UObject* owner, Name name, const Vector& location,
                           const Rotator& rotation, UObject* actorTemplate, bool noCollisionFail,
                           UObject* instigator, bool remoteOwned) {
    if (!cls) return nullptr;
    objects::ensureLoaded(cls);
    cls->link();
    const ActorClassTable& classes = actorClasses();
    if ((cls->classFlags & ClassFlags::Abstract) || !classes.actor || !cls->isChildOf(classes.actor)) {
        std::fprintf(stderr, "spawn failed: class %s is abstract or not an actor\n", cls->name.c_str());
        return nullptr;
    }
    const UObject* defaults = cls->defaultObject.get();
    if (defaults && (flag(defaults, offsets::Actor::bStatic) || flag(defaults, offsets::Actor::bNoDelete))) {
        std::fprintf(stderr, "spawn failed: class %s is static or nodelete\n", cls->name.c_str());
        return nullptr;
    }
    // Only a template laid out like the new class can be copied onto it.
    if (actorTemplate && (!actorTemplate->values || !actorTemplate->isA(cls))) {
        std::fprintf(stderr, "warning: spawn of %s ignores the template %s of another class\n",
                     cls->name.c_str(), actorTemplate->name.c_str());
        actorTemplate = nullptr;
    }
    // A destroyed template would pass its bDeleteMe on: the new actor would be
    // born dead, answered as null and left in the list.
    if (actorTemplate && isDeletedActor(actorTemplate)) {
        std::fprintf(stderr, "warning: spawn of %s ignores the destroyed template %s\n", cls->name.c_str(),
                     actorTemplate->name.c_str());
        actorTemplate = nullptr;
    }

    // No spot at a NaN or infinite place, fitted or not.
    if (!physics_vector::isFinite(location)) return nullptr;
    Vector spot = location;
    const UObject* settings = actorTemplate ? actorTemplate : defaults;
    if (!noCollisionFail && settings &&
        (flag(settings, offsets::Actor::bCollideWorld) ||
         flag(settings, offsets::Actor::bCollideWhenPlacing))) {
        const float radius = readField<float>(settings, offsets::Actor::CollisionRadius);
        const Vector extent{radius, radius, readField<float>(settings, offsets::Actor::CollisionHeight)};
        if (!findSpot(extent, spot, false, false)) return nullptr;
    }

    UObject* outer = level && level->outer ? level->outer : objects::findOrCreatePackage(Name("Transient"));
    // In the slot of an erased actor, if one is free: the purge erases the
    // ones destroyed before.
    UObject* actor = objects::constructObject(cls, outer, Name(), 0, true);
    if (!actor) return nullptr;
    if (actorTemplate) {
        cls->copyValues(actor->values, actorTemplate->values);
        actor->syncIntrinsicProperties();
    }

    actors.push_back(actor);
    if (level) level->actors = actors;

    writeField(actor, offsets::Actor::Tag, name.isNone() ? cls->name : name);
    writeField(actor, offsets::Actor::Level, levelInfo);
    writeField<UObject*>(actor, offsets::Actor::XLevel, level);
    writeBoolField(actor, offsets::Actor::bTicked, tickParity == 0);
    writeField<UObject*>(actor, offsets::Actor::Brush, nullptr);
    writeField(actor, offsets::Actor::Location, spot);
    writeField(actor, offsets::Actor::OldLocation, spot);
    writeField(actor, offsets::Actor::Rotation, rotation);
    if (remoteOwned) swapRoles(actor);
    collisionHash.addOrUpdateActor(actor);

    const PointRegion region{levelInfo, -1, 0};
    writeField(actor, offsets::Actor::Region, region);
    if (flag(actor, offsets::Actor::bIsPawn) && actor->isA(classes.pawn)) {
        writeField(actor, offsets::Pawn::FootRegion, region);
        writeField(actor, offsets::Pawn::HeadRegion, region);
    }
    if (owner) setOwner(actor, owner);
    writeField(actor, offsets::Actor::Instigator, instigator);

    auto encroaches = [&] {
        if (noCollisionFail || isDeletedActor(actor) ||
            !checkEncroachment(actor, readField<Vector>(actor, offsets::Actor::Location), true))
            return false;
        // The spawn takes back what it made, whatever the actor's role: a
        // refused destroy would leave a live actor nobody holds.
        const WorldServices& services = worldServices();
        if (netDriver && services.destroyAsDriver)
            services.destroyAsDriver(*netDriver, [&] { destroyActor(actor); });
        else
            destroyActor(actor);
        return true;
    };

    if (!levelInfo || !flag(levelInfo, offsets::LevelInfo::bBegunPlay)) {
        updateZone(actor, readField<Vector>(actor, offsets::Actor::Location), false);
        if (encroaches() || isDeletedActor(actor)) return nullptr;
        findRestingBase(actor);
        if (isDeletedActor(actor)) return nullptr;
        if (ticking) deferredActors.push_back(actor);
        return actor;
    }

    const EventNames& names = events();
    if (!survives(actor, names.spawned) || !survives(actor, names.preBeginPlay) ||
        !survives(actor, names.beginPlay))
        return nullptr;
    updateZone(actor, readField<Vector>(actor, offsets::Actor::Location), false);
    if (!survives(actor, names.postBeginPlay)) return nullptr;
    if (encroaches()) return nullptr;
    if (!survives(actor, names.setInitialState)) return nullptr;
    findRestingBase(actor);
    if (!survives(actor, names.postPostBeginPlay)) return nullptr;
    if (ticking) deferredActors.push_back(actor);
    return actor;
}

bool World::destroyActor(UObject* actor) {
    if (!actor || flag(actor, offsets::Actor::bStatic) || flag(actor, offsets::Actor::bNoDelete))
        return false;
    if (isDeletedActor(actor)) return true;
    std::vector<const UObject*>& running = destroying();
    if (std::find(running.begin(), running.end(), actor) != running.end()) return true;
    const WorldServices& services = worldServices();
    if (netDriver && services.mayDestroyLocally && !services.mayDestroyLocally(*netDriver, actor))
        return false;

    running.push_back(actor);
    struct Done {
        std::vector<const UObject*>& running;
        const UObject* actor;
        ~Done() { std::erase(running, actor); }
    } done{running, actor};

    if (inState(actor) && !survives(actor, events().endState)) return true;
    if (readField<UObject*>(actor, offsets::Actor::Base)) setBase(actor, nullptr, true);
    if (readField<uint8_t>(actor, offsets::Actor::StandingCount) != 0) {
        const std::vector<UObject*> riders = actors;
        for (UObject* rider : riders)
            if (rider && !rider->pendingKill && readField<UObject*>(rider, offsets::Actor::Base) == actor)
                setBase(rider, nullptr, true);
    }
    collisionHash.removeActor(actor);
    if (!survives(actor, events().destroyed)) return true;

    // The walk notes the actor's own first slot, so that it need not be
    // searched for again below.
    size_t ownSlot = SIZE_MAX;
    for (size_t i = 0; i < actors.size(); ++i) {
        UObject* other = actors[i];
        if (other == actor && ownSlot == SIZE_MAX) ownSlot = i;
        if (!other || other == actor || other->pendingKill || !mayReferTo(other, actor)) continue;
        if (readField<UObject*>(other, offsets::Actor::Owner) == actor) {
            setOwner(other, nullptr);
            continue;
        }
        for (int32_t slot = 0; slot < TouchingSlots; ++slot)
            if (readField<UObject*>(other, offsets::Actor::Touching, slot) == actor)
                endTouch(actor, other, true);
    }
    if (UObject* owner = readField<UObject*>(actor, offsets::Actor::Owner))
        raiseActorEvent(owner, "LostChild", actor);

    // Events may have spawned actors behind it (slots keep their places) or
    // purged the list (they moved): the noted slot is taken only while it
    // still holds the actor.
    if (ownSlot < actors.size() && actors[ownSlot] == actor) {
        actors[ownSlot] = nullptr;
    } else {
        auto slot = std::find(actors.begin(), actors.end(), actor);
        if (slot != actors.end()) *slot = nullptr;
    }
    writeBoolField(actor, offsets::Actor::bDeleteMe, true);
    if (UObject* render = readField<UObject*>(actor, offsets::Actor::RenderInterface)) {
        writeField<UObject*>(actor, offsets::Actor::RenderInterface, nullptr);
        if (!render->pendingKill) objects::markPendingKill(render);
    }
    objects::markPendingKill(actor);
    // A later actor at this address must not inherit the pieces.
    decals.erase(actor);
    deletedActors.push_back(actor);
    collisionHash.removeActor(actor);
    if (netDriver && services.actorDestroyed) services.actorDestroyed(*netDriver, actor);
    if (services.stopActorSounds) services.stopActorSounds(actor);
    if (localPlayer == actor) localPlayer = nullptr;
    purgePending = true;
    return true;
}

} // namespace vc
