/*
 * Maintains the links between actors (Owner, Base with StandingCount, the Touching slots) and the
 * collision and physics fields that go with them, reading and writing script properties by offset.
 * The changes of Owner, Base and Touching raise script events in the middle of the work, so a
 * script may alter the same fields before a function goes on; beginTouch and setPhysics read them
 * again for that reason. The other functions here change Base through setBase, which refuses
 * cycles and keeps the counts.
 */
#include "engine/world/actor_relations.h"

#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/world/actor_classes.h"
#include "engine/world/world.h"

namespace vc {

namespace {

// Bounds each walk along Base, so that a chain that loops still ends.
constexpr int kMaxBaseLinks = 63;

bool flag(const UObject* actor, int64_t offset) {
    return readBoolField(actor, offset);
}

// A PlayerPawn with a null Player does not count, so blocksActor tests the other actor's
// bBlockActors against it instead of bBlockPlayers.
bool isPlayer(const UObject* actor) {
    return actor->isA(actorClasses().playerPawn) && readField<UObject*>(actor, offsets::PlayerPawn::Player);
}

// Null when no world is current; setBase then counts and notifies whatever base it is given.
UObject* levelInfoOfCurrentWorld() {
    const World* world = currentWorld();
    return world ? world->levelInfo : nullptr;
}

UObject* touching(const UObject* actor, int32_t slot) {
    return readField<UObject*>(actor, offsets::Actor::Touching, slot);
}

// Whether `actor` is `from` or among the first 63 links of from's Base chain.
bool inBaseChain(const UObject* from, const UObject* actor) {
    // The start itself counts, so setBase also refuses to base an actor on itself.
    if (from == actor) return true;
    const UObject* base = readField<UObject*>(from, offsets::Actor::Base);
    for (int link = 0; link < kMaxBaseLinks && base; ++link) {
        if (base == actor) return true;
        base = readField<UObject*>(base, offsets::Actor::Base);
    }
    return false;
}

// The count is one byte and wraps: lowering 0 gives 255. Each -1 must therefore answer an earlier
// +1, which is why setBase leaves the LevelInfo out on both the old and the new side.
void changeStandingCount(UObject* base, int delta) {
    const auto count = readField<uint8_t>(base, offsets::Actor::StandingCount);
    writeField(base, offsets::Actor::StandingCount, uint8_t(count + delta));
}

} // namespace

void swapRoles(UObject* actor) {
    const auto role = readField<uint8_t>(actor, offsets::Actor::Role);
    writeField(actor, offsets::Actor::Role, readField<uint8_t>(actor, offsets::Actor::RemoteRole));
    writeField(actor, offsets::Actor::RemoteRole, role);
}

bool isDeletedActor(const UObject* actor) {
    return !actor || actor->pendingKill || readBoolField(actor, offsets::Actor::bDeleteMe);
}

// A null target is skipped, so callers can pass an old or new owner without testing it first.
void raiseActorEvent(UObject* target, const char* event, UObject* argument) {
    if (target) ScriptCall::forEvent(target, Name(event)).addObject(argument).invoke();
}

UObject* localPlayerPawn(UObject* actor) {
    return actor && isPlayer(actor) ? actor : nullptr;
}

UObject* viewportPlayerPawn(UObject* actor) {
    if (!localPlayerPawn(actor)) return nullptr;
    // localPlayerPawn has already shown that Player is not null, so it can be dereferenced below.
    const UObject* player = readField<UObject*>(actor, offsets::PlayerPawn::Player);
    return player->isA(actorClasses().viewport) ? actor : nullptr;
}

// The order of the cases decides: the level first, then b as a brush, then a as a brush, and only
// then the mutual test. When both are brushes, the first brush case answers.
bool blocksActor(const UObject* a, const UObject* b) {
    if (b == levelInfoOfCurrentWorld()) return flag(a, offsets::Actor::bCollideWorld);
    const bool aPlayer = isPlayer(a);
    const bool bPlayer = isPlayer(b);
    const UClass* brush = actorClasses().brush;
    // A brush is asked for its blocking flag, the other actor only for bCollideWorld. A player
    // against a brush needs its own bCollideWorld and the brush's bBlockPlayers.
    if (b->isA(brush))
        return flag(a, offsets::Actor::bCollideWorld) &&
               flag(b, aPlayer ? offsets::Actor::bBlockPlayers : offsets::Actor::bBlockActors);
    if (a->isA(brush))
        return flag(b, offsets::Actor::bCollideWorld) &&
               flag(a, bPlayer ? offsets::Actor::bBlockPlayers : offsets::Actor::bBlockActors);
    const UClass* projectile = actorClasses().projectile;
    // Both sides must agree, and each one's flag is picked by what the other is, with a projectile
    // counted like a player. For a projectile a and a plain actor b, the flags tested are b's
    // bBlockPlayers and a's bBlockActors.
    const bool bAgrees =
        flag(b, aPlayer || a->isA(projectile) ? offsets::Actor::bBlockPlayers : offsets::Actor::bBlockActors);
    const bool aAgrees =
        flag(a, bPlayer || b->isA(projectile) ? offsets::Actor::bBlockPlayers : offsets::Actor::bBlockActors);
    return bAgrees && aAgrees;
}

bool isBasedOn(const UObject* a, const UObject* b) {
    if (!a) return false;
    if (a == b) return true;
    const UObject* base = readField<UObject*>(a, offsets::Actor::Base);
    for (int link = 0; link < kMaxBaseLinks && base; ++link) {
        if (base == b) return true;
        base = readField<UObject*>(base, offsets::Actor::Base);
    }
    return false;
}

// The cylinders are centred on Location and the heights are summed like radii, so CollisionHeight
// acts as half the full height. Squares are compared to avoid a root: radii 20 and 10 at a
// horizontal distance of 30 give 900 > 900, which is false, so cylinders that just meet do not
// overlap.
bool cylindersOverlap(const UObject* a, const UObject* b) {
    const UClass* brush = actorClasses().brush;
    if (a->isA(brush) || b->isA(brush) || b == levelInfoOfCurrentWorld()) return false;
    const Vector pa = readField<Vector>(a, offsets::Actor::Location);
    const Vector pb = readField<Vector>(b, offsets::Actor::Location);
    const float radii = readField<float>(a, offsets::Actor::CollisionRadius) +
                        readField<float>(b, offsets::Actor::CollisionRadius);
    const float heights = readField<float>(a, offsets::Actor::CollisionHeight) +
                          readField<float>(b, offsets::Actor::CollisionHeight);
    const float dx = pa.X - pb.X, dy = pa.Y - pb.Y, dz = pa.Z - pb.Z;
    return radii * radii > dx * dx + dy * dy && heights * heights > dz * dz;
}

// The walk starts at the Owner, so unlike isBasedOn an actor does not count as its own owner
// unless the chain leads back to it.
bool isInOwnerChain(const UObject* actor, const UObject* other) {
    if (!actor || !other) return false;
    const UObject* owner = readField<UObject*>(actor, offsets::Actor::Owner);
    for (int link = 0; link < 64 && owner; ++link) {
        if (owner == other) return true;
        owner = readField<UObject*>(owner, offsets::Actor::Owner);
    }
    return false;
}

// LostChild runs while Owner still names the old owner, and GainedChild after the change. An Owner
// that the LostChild script sets is overwritten.
void setOwner(UObject* actor, UObject* owner) {
    raiseActorEvent(readField<UObject*>(actor, offsets::Actor::Owner), "LostChild", actor);
    writeField(actor, offsets::Actor::Owner, owner);
    raiseActorEvent(owner, "GainedChild", actor);
}

void setBase(UObject* actor, UObject* base, bool notify) {
    if (!actor) return;
    // Basing an actor on something that already stands on it would close a loop in the Base chain.
    if (base && inBaseChain(base, actor)) return;
    UObject* old = readField<UObject*>(actor, offsets::Actor::Base);
    // An unchanged base ends the call before any event, so BaseChange is not raised even with
    // notify.
    if (base == old) return;
    UObject* levelInfo = levelInfoOfCurrentWorld();
    // StandingCount is already lowered when Detach runs, but the actor's Base still names the old
    // base until the write below.
    if (old && old != levelInfo) {
        changeStandingCount(old, -1);
        raiseActorEvent(old, "Detach", actor);
    }
    writeField(actor, offsets::Actor::Base, base);
    if (base && base != levelInfo) {
        changeStandingCount(base, +1);
        raiseActorEvent(base, "Attach", actor);
    }
    if (notify) ScriptCall::forEvent(actor, Name("BaseChange")).invoke();
}

// Each side is searched on its own, because the two may hold each other in different slots or only
// one may hold the other. The slot is cleared before UnTouch, so the script sees the touch gone.
void endTouch(UObject* actor, UObject* other, bool quietForActor) {
    for (int32_t slot = 0; slot < TouchingSlots; ++slot) {
        if (touching(actor, slot) != other) continue;
        writeField<UObject*>(actor, offsets::Actor::Touching, nullptr, slot);
        if (!quietForActor) raiseActorEvent(actor, "UnTouch", other);
        break;
    }
    for (int32_t slot = 0; slot < TouchingSlots; ++slot) {
        if (touching(other, slot) != actor) continue;
        writeField<UObject*>(other, offsets::Actor::Touching, nullptr, slot);
        raiseActorEvent(other, "UnTouch", actor);
        break;
    }
}

// An actor already in the list is accepted without a second Touch. Otherwise a slot is sought in
// stages: the highest free one, one held by an actor with Physics 0, then one held by an actor of
// lower rank than other.
bool beginTouch(UObject* actor, UObject* other) {
    for (int32_t slot = 0; slot < TouchingSlots; ++slot)
        if (touching(actor, slot) == other) return true;
    int32_t chosen = -1;
    for (int32_t slot = TouchingSlots - 1; slot >= 0 && chosen < 0; --slot)
        if (!touching(actor, slot)) chosen = slot;
    // With the list full, every actor with Physics 0 is put out, not just one, and the highest
    // slot so freed is taken. If slots 0 and 2 hold such actors, both get UnTouch and slot 2 is
    // used.
    if (chosen < 0) {
        for (int32_t slot = TouchingSlots - 1; slot >= 0; --slot) {
            UObject* held = touching(actor, slot);
            if (held && readField<uint8_t>(held, offsets::Actor::Physics) == 0) {
                endTouch(actor, held, false);
                if (chosen < 0) chosen = slot;
            }
        }
    }
    // A pawn may displace a non-pawn, and a pawn with bIsPlayer may displace one without it, the
    // lowest slot first. Anything else is refused with true. bIsPlayer is a Pawn field, so it is
    // read only once other and all four held actors are known to be pawns.
    if (chosen < 0) {
        auto isPawn = [](const UObject* a) { return readBoolField(a, offsets::Actor::bIsPawn); };
        if (!isPawn(other)) return true;
        for (int32_t slot = 0; slot < TouchingSlots && chosen < 0; ++slot)
            if (!isPawn(touching(actor, slot))) chosen = slot;
        if (chosen < 0) {
            if (!readBoolField(other, offsets::Pawn::bIsPlayer)) return true;
            for (int32_t slot = 0; slot < TouchingSlots && chosen < 0; ++slot)
                if (!readBoolField(touching(actor, slot), offsets::Pawn::bIsPlayer)) chosen = slot;
            if (chosen < 0) return true;
        }
        endTouch(actor, touching(actor, chosen), false);
    }
    // The UnTouch events above run scripts, which may have touched again:
    // the slot taken must still be free, or the actor in it would lose its
    // place without an UnTouch.
    if (isDeletedActor(actor) || isDeletedActor(other)) return false;
    // A script has refilled the slot. It may have recorded other itself; if not, a free slot is
    // sought once more, and with none left other is refused rather than another actor put out.
    if (touching(actor, chosen)) {
        for (int32_t slot = 0; slot < TouchingSlots; ++slot)
            if (touching(actor, slot) == other) return true;
        chosen = -1;
        for (int32_t slot = TouchingSlots - 1; slot >= 0 && chosen < 0; --slot)
            if (!touching(actor, slot)) chosen = slot;
        if (chosen < 0) return true;
    }
    writeField(actor, offsets::Actor::Touching, other, chosen);
    raiseActorEvent(actor, "Touch", other);
    // The Touch script may have ended the touch again. False then keeps beginTouchBoth from
    // recording the other side.
    return touching(actor, chosen) == other;
}

void beginTouchBoth(UObject* actor, UObject* other) {
    if (actor == other || isDeletedActor(actor) || isDeletedActor(other)) return;
    if (beginTouch(actor, other)) beginTouch(other, actor);
}

void setCollisionFlags(UObject* actor, bool collideActors, bool blockActors, bool blockPlayers) {
    writeBoolField(actor, offsets::Actor::bCollideActors, collideActors);
    writeBoolField(actor, offsets::Actor::bBlockActors, blockActors);
    writeBoolField(actor, offsets::Actor::bBlockPlayers, blockPlayers);
    // Done after the three writes, so the hash is updated with the new flags in place.
    if (World* world = currentWorld()) world->collisionHash.addOrUpdateActor(actor);
}

void findBase(UObject* actor) {
    World* world = currentWorld();
    if (!world || !actor) return;
    const Vector at = readField<Vector>(actor, offsets::Actor::Location);
    const float radius = readField<float>(actor, offsets::Actor::CollisionRadius);
    const Vector extent{radius, radius, readField<float>(actor, offsets::Actor::CollisionHeight)};
    TraceHit hit;
    // Moves the actor's own collision box 8 units down, leaving the actor itself out. If this
    // leaves hit.actor null, the call at the end takes the actor off its present base.
    world->singleLineCheck(hit, at, {at.X, at.Y, at.Z - 8.0f}, extent, actor, 0x97);
    if (hit.actor == readField<UObject*>(actor, offsets::Actor::Base)) return;
    if (hit.actor && inBaseChain(hit.actor, actor)) return;
    setBase(actor, hit.actor, true);
}

// Setting the mode the actor already has does nothing, even when another base is passed.
void setPhysics(UObject* actor, uint8_t mode, UObject* base) {
    if (!actor || readField<uint8_t>(actor, offsets::Actor::Physics) == mode) return;
    writeField(actor, offsets::Actor::Physics, mode);
    // Only these modes keep a base: a given one is taken, and without one findBase looks below. In
    // any other mode the base is cleared and the base argument ignored, so mode 2 with a floor
    // passed still leaves the actor without a base.
    const bool keepsBase = mode == 0 || mode == 1 || mode == 5 || mode == 7 || mode == 10;
    UObject* current = readField<UObject*>(actor, offsets::Actor::Base);
    if (!keepsBase) {
        if (current) setBase(actor, nullptr, true);
    } else if (base) {
        if (base != current) setBase(actor, base, true);
    } else {
        findBase(actor);
    }
    // Read again because the base events above run scripts, which may have set another mode. The
    // speed is cleared by the mode now in force, not by the argument.
    const uint8_t now = readField<uint8_t>(actor, offsets::Actor::Physics);
    if (now == 0 || now == 5) {
        writeField(actor, offsets::Actor::Velocity, Vector{});
        writeField(actor, offsets::Actor::Acceleration, Vector{});
    }
}

bool findRestingBase(UObject* actor) {
    if (readField<UObject*>(actor, offsets::Actor::Base) || !flag(actor, offsets::Actor::bCollideWorld))
        return false;
    const ActorClassTable& classes = actorClasses();
    if (!actor->isA(classes.decoration) && !actor->isA(classes.inventory) &&
        !flag(actor, offsets::Actor::bIsPawn))
        return false;
    const uint8_t physics = readField<uint8_t>(actor, offsets::Actor::Physics);
    if (physics != 0 && physics != 5) return false;
    // True tells beginPlayBase that a search was made, not that it found a base.
    findBase(actor);
    return true;
}

void beginPlayBase(UObject* actor) {
    World* world = currentWorld();
    if (!world || isDeletedActor(actor)) return;
    const Name attachTag = readField<Name>(actor, offsets::Actor::AttachTag);
    if (attachTag == Name()) {
        // The level itself is not kept as a base here; it is taken off again with no BaseChange
        // for the removal. Another actor found below stays.
        if (findRestingBase(actor) && readField<UObject*>(actor, offsets::Actor::Base) == world->levelInfo)
            setBase(actor, nullptr, false);
        return;
    }
    // The first live actor with a matching Tag wins. Returning straight after setBase also means
    // the list is not walked on after Detach and Attach scripts have run.
    for (UObject* other : world->actors) {
        if (isDeletedActor(other) || readField<Name>(other, offsets::Actor::Tag) != attachTag) continue;
        setBase(actor, other, false);
        return;
    }
}

} // namespace vc
