// The receiving side of actor replication: actor messages that make a
// client's copies and update them (or carry a client's values for its own
// pawn to the server), close messages, and the rule of which actors this side
// may destroy. Everything read here comes from a peer nobody vouches for.

#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/net/net_driver.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_relations.h"
#include "engine/world/actor_role.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vc::net {

namespace {

// Bits of the flags byte: kInitial introduces an actor, and kByReference with it names an existing
// one instead of giving a class to spawn.
constexpr uint8_t kInitial = 1;
constexpr uint8_t kByReference = 2;
constexpr uint8_t kPhysInterpolating = 9;
// A spawn position from the wire: finite and inside the world's bounds.
constexpr float kPositionLimit = 1048576.0f;

bool sameVector(const Vector& a, const Vector& b) {
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

bool sameRotator(const Rotator& a, const Rotator& b) {
    return a.Pitch == b.Pitch && a.Yaw == b.Yaw && a.Roll == b.Roll;
}

float distanceSquared(const Vector& a, const Vector& b) {
    const float x = a.X - b.X, y = a.Y - b.Y, z = a.Z - b.Z;
    return x * x + y * y + z * z;
}

// The negated test also catches NaN, which fails both comparisons and becomes 0. Minus infinity
// gives -1048576, plus infinity 1048576.
float sanePosition(float value) {
    if (!(value > -kPositionLimit)) return value < 0.0f ? -kPositionLimit : 0.0f;
    return value > kPositionLimit ? kPositionLimit : value;
}

// SimAnim's four components.
struct AnimPlane {
    float v[4] = {};
    // Compares bytes, so an unchanged NaN counts as equal and does not make applyCompactState
    // rewrite the animation on each message.
    bool operator==(const AnimPlane& other) const { return std::memcmp(v, other.v, sizeof v) == 0; }
};

AnimPlane readSimAnim(const UObject* actor) {
    AnimPlane plane;
    for (int i = 0; i < 4; ++i)
        plane.v[i] = readField<float>(actor, offsets::Actor::SimAnim, i);
    return plane;
}

// What the world changes through its own operations, saved before the
// records are read and compared afterwards.
struct Movement {
    Vector location;
    Rotator rotation;
    UObject* base = nullptr;
    bool collideActors = false;
    float collisionRadius = 0.0f;
    float collisionHeight = 0.0f;
    AnimPlane simAnim;
    int32_t animSequence = 0;
    Vector simInterpolate;
};

Movement takeMovement(const UObject* actor) {
    Movement m;
    m.location = readField<Vector>(actor, offsets::Actor::Location);
    m.rotation = readField<Rotator>(actor, offsets::Actor::Rotation);
    m.base = readField<UObject*>(actor, offsets::Actor::Base);
    m.collideActors = readBoolField(actor, offsets::Actor::bCollideActors);
    // Sizes from the wire go into the collision hash: kept finite and in bounds.
    m.collisionRadius = std::fabs(sanePosition(readField<float>(actor, offsets::Actor::CollisionRadius)));
    m.collisionHeight = std::fabs(sanePosition(readField<float>(actor, offsets::Actor::CollisionHeight)));
    m.simAnim = readSimAnim(actor);
    m.animSequence = readField<int32_t>(actor, offsets::Actor::AnimSequence);
    m.simInterpolate = readField<Vector>(actor, offsets::Mover::SimInterpolate);
    return m;
}

// Undoes what the records wrote, before any world operation sees it. The animation fields and
// SimInterpolate stay as received, because applyCompactState reads them from the actor.
void putBack(UObject* actor, const Movement& m) {
    writeField(actor, offsets::Actor::Location, m.location);
    writeField(actor, offsets::Actor::Rotation, m.rotation);
    writeField(actor, offsets::Actor::Base, m.base);
    writeBoolField(actor, offsets::Actor::bCollideActors, m.collideActors);
    writeField(actor, offsets::Actor::CollisionRadius, m.collisionRadius);
    writeField(actor, offsets::Actor::CollisionHeight, m.collisionHeight);
}

// Mover interpolation and animation state rebuilt from their compact forms.
void applyCompactState(UObject* actor, const Movement& saved) {
    // The actor holds the received compact values and saved the earlier ones; without a difference
    // nothing is rebuilt, so a message about something else does not restart a mover or an
    // animation.
    const UClass* mover = actorClasses().mover;
    const Vector interpolate = readField<Vector>(actor, offsets::Mover::SimInterpolate);
    if (mover && actor->isA(mover) && !sameVector(interpolate, saved.simInterpolate)) {
        writeField(actor, offsets::Mover::OldPos, readField<Vector>(actor, offsets::Mover::SimOldPos));
        writeField(actor, offsets::Mover::OldRot,
                   Rotator{readField<int32_t>(actor, offsets::Mover::SimOldRotPitch),
                           readField<int32_t>(actor, offsets::Mover::SimOldRotYaw),
                           readField<int32_t>(actor, offsets::Mover::SimOldRotRoll)});
        // Hundredths on the wire: an X of 50 becomes a PhysAlpha of 0.5.
        writeField(actor, offsets::Actor::PhysAlpha, interpolate.X * 0.01f);
        writeField(actor, offsets::Actor::PhysRate, interpolate.Y * 0.01f);
        // Whole keys only, whatever the peer sent.
        const float z = interpolate.Z;
        // Converting a float beyond the int32_t range is undefined, so such values, NaN and
        // infinities become 0. Two key numbers share the result: 513 is 0x201, giving KeyNum 1 and
        // PrevKeyNum 2.
        const int32_t keys = std::isfinite(z) && std::fabs(z) < 2147483520.0f ? int32_t(z) : 0;
        writeField<uint8_t>(actor, offsets::Mover::KeyNum, uint8_t(keys & 0xFF));
        writeField<uint8_t>(actor, offsets::Mover::PrevKeyNum, uint8_t((keys >> 8) & 0xFF));
        setPhysics(actor, kPhysInterpolating, nullptr);
        writeBoolField(actor, offsets::Actor::bInterpolating, true);
    }
    const AnimPlane anim = readSimAnim(actor);
    if (!(anim == saved.simAnim) || readField<int32_t>(actor, offsets::Actor::AnimSequence) != saved.animSequence) {
        writeField(actor, offsets::Actor::AnimFrame, anim.v[0] * 0.0001f);
        writeField(actor, offsets::Actor::AnimRate, anim.v[1] * 0.0002f);
        writeField(actor, offsets::Actor::TweenRate, anim.v[2] * 0.001f);
        // Size and sign carry separate facts: -9000 means an AnimLast of 0.9 with bAnimLoop set,
        // 9000 the same without it.
        writeField(actor, offsets::Actor::AnimLast, std::fabs(anim.v[3]) * 0.0001f);
        writeBoolField(actor, offsets::Actor::bAnimLoop, anim.v[3] < 0.0f);
        writeBoolField(actor, offsets::Actor::bAnimFinished, false);
    }
}

// The received location, rotation, collision and base applied through the
// world; false when the actor died on the way.
bool applyMovement(World& world, UObject* actor, const Movement& received) {
    // The actor has its old values again, so each step compares received with current and calls
    // the world only for a difference. Those calls can kill the actor, hence the pendingKill
    // checks before it is touched again.
    const Vector old = readField<Vector>(actor, offsets::Actor::Location);
    if (!sameVector(received.location, old)) {
        Vector target = received.location;
        const Vector velocity = readField<Vector>(actor, offsets::Actor::Velocity);
        // Velocity is not among the fields put back, so this is the received one. A pawn at rest
        // is not smoothed, and its target is exactly the received location.
        const bool smoothed = readBoolField(actor, offsets::Actor::bIsPawn) &&
                              readField<uint8_t>(actor, offsets::Actor::Role) == ActorRole::SimulatedProxy &&
                              velocity.X * velocity.X + velocity.Y * velocity.Y + velocity.Z * velocity.Z > 0.0001f;
        const float gap = distanceSquared(received.location, old);
        if (smoothed && gap < 10000.0f) {
            const Vector& to = received.location;
            if (gap > 1600.0f) {
                // Beyond 40 units the actor first moves 35% of the way. From 60 units a free move
                // covers 21 and leaves 39; 39 squared is 1521, not above 0.75 * 3600 = 2700, so it
                // stays there. Blocked at the start, it is still 3600 away squared, and target
                // becomes the halfway point, 30 units on.
                world.moveSmooth(actor, Vector{(to.X - old.X) * 0.35f, (to.Y - old.Y) * 0.35f, (to.Z - old.Z) * 0.35f});
                if (actor->pendingKill) return false;
                const Vector c = readField<Vector>(actor, offsets::Actor::Location);
                target = distanceSquared(c, to) > 0.75f * gap
                             ? Vector{to.X + (c.X - to.X) * 0.5f, to.Y + (c.Y - to.Y) * 0.5f, to.Z + (c.Z - to.Z) * 0.5f}
                             : c;
            } else {
                // Keeps 15% of the error: 20 units off becomes 3.
                target = Vector{to.X + (old.X - to.X) * 0.15f, to.Y + (old.Y - to.Y) * 0.15f,
                                to.Z + (old.Z - to.Z) * 0.15f};
            }
        }
        world.placeActor(actor, target, false, true);
        if (actor->pendingKill) return false;
    }
    if (!sameRotator(received.rotation, readField<Rotator>(actor, offsets::Actor::Rotation))) {
        TraceHit hit;
        world.moveActor(actor, Vector{}, received.rotation, hit);
        if (actor->pendingKill) return false;
    }
    if (received.collisionRadius != readField<float>(actor, offsets::Actor::CollisionRadius) ||
        received.collisionHeight != readField<float>(actor, offsets::Actor::CollisionHeight)) {
        writeField(actor, offsets::Actor::CollisionRadius, received.collisionRadius);
        writeField(actor, offsets::Actor::CollisionHeight, received.collisionHeight);
        // Must follow both writes, since the hash files the actor by its size.
        world.collisionHash.addOrUpdateActor(actor);
    }
    if (received.collideActors != readBoolField(actor, offsets::Actor::bCollideActors)) {
        setCollisionFlags(actor, received.collideActors, readBoolField(actor, offsets::Actor::bBlockActors),
                          readBoolField(actor, offsets::Actor::bBlockPlayers));
        if (actor->pendingKill) return false;
    }
    if (received.base != readField<UObject*>(actor, offsets::Actor::Base)) {
        setBase(actor, received.base, true);
        if (actor->pendingKill) return false;
    }
    writeBoolField(actor, offsets::Actor::bJustTeleported, false);
    return true;
}

} // namespace

// On a client, a copy without authority that is not bNetTemporary may go only while
// destroyingActor or removingActors is set; receiveActorClose sets the first around its own
// destroy call.
bool NetDriver::mayDestroyLocally(UObject* actor) {
    return isServer || destroyingActor || removingActors ||
           readField<uint8_t>(actor, offsets::Actor::Role) == ActorRole::Authority ||
           readBoolField(actor, offsets::Actor::bNetTemporary);
}

// A message is an id and flags, then for a new actor its reference or its class, location and
// rotation, then property records. Values are read straight into the actor; movement is afterwards
// put back and replayed through the world, so that collision and base follow it.
void NetDriver::receiveActor(Connection& connection, MessageReader& reader) {
    const uint32_t netId = reader.readPacked();
    const uint8_t flags = reader.readByte();
    if (reader.failed || !world_) return;
    // Kept because script code run below may close the connection and leave the reference
    // dangling; connectionOf then gives null.
    const uint32_t handle = connection.handle;
    auto known = actorOfNetId.find(netId);
    UObject* actor = known == actorOfNetId.end() ? nullptr : known->second;

    if (isServer) {
        // A client never makes actors on a server: only updates of actors it has.
        if (!actor || (flags & kInitial) || !connection.actorChannels.count(actor)) return;
    } else if (!actor || (flags & kInitial)) {
        if (!(flags & kInitial)) {
            // Updates for an id this side refused to make are expected and dropped; any other
            // unknown id is flagged.
            if (!connection.ignoredNetIds.count(netId)) unresolvedReference = true;
            return;
        }
        actor = nullptr;
        if (flags & kByReference) {
            // Only an actor of this client's own level that the level keeps for
            // good: anything else adopted would be destroyed when its channel closes.
            UObject* named = readObjectRef(reader, connection);
            if (named && named->isA(actorClasses().actor) && !named->pendingKill &&
                (readBoolField(named, offsets::Actor::bStatic) || readBoolField(named, offsets::Actor::bNoDelete)) &&
                std::find(world_->actors.begin(), world_->actors.end(), named) != world_->actors.end())
                actor = named;
        } else {
            auto* cls = dynamic_cast<UClass*>(readObjectRef(reader, connection));
            Vector location = reader.readVector();
            const Rotator rotation = reader.readRotator();
            location = Vector{sanePosition(location.X), sanePosition(location.Y), sanePosition(location.Z)};
            const UClass* actorClass = actorClasses().actor;
            // A reference that is not an actor class, or a message cut short, spawns nothing, and
            // the id goes to the ignored ones below.
            if (!reader.failed && cls && actorClass && cls->isChildOf(actorClass))
                actor = world_->spawnActor(cls, nullptr, Name(), location, rotation, nullptr, true, nullptr, true);
        }
        // The spawn ran script code: the connection is found again.
        Connection* current = connectionOf(handle);
        if (!current || !world_) return;
        if (!actor || actor->pendingKill) {
            // The cap bounds what a peer can make this side remember; past it, updates for further
            // refused ids set unresolvedReference.
            if (current->ignoredNetIds.size() < kMaxIgnoredNetIds) current->ignoredNetIds.insert(netId);
            return;
        }
        // An id that named another actor before names this one now.
        if (auto previous = actorOfNetId.find(netId); previous != actorOfNetId.end() && previous->second != actor)
            netIdOfActor.erase(previous->second);
        // And an actor known under another id gives that one up: the two maps must stay inverses
        // of each other.
        if (auto previous = netIdOfActor.find(actor); previous != netIdOfActor.end() && previous->second != netId)
            actorOfNetId.erase(previous->second);
        actorOfNetId[netId] = actor;
        netIdOfActor[actor] = netId;
        if (!current->actorChannels.count(actor)) openActorChannel(*current, actor).initial = false;
        if (readBoolField(actor, offsets::Actor::bNetTemporary)) {
            // The client owns it from now on.
            closeActorChannel(*current, actor, false);
            actorOfNetId.erase(netId);
            netIdOfActor.erase(actor);
        }
    }

    Connection* current = connectionOf(handle);
    if (!current || !actor || actor->pendingKill) return;
    const ClassNetInfo& info = classNetInfo(actor->objectClass);
    // A bNetTemporary actor may have just lost its channel; its first values are still read, only
    // without a shadow to keep.
    auto found = current->actorChannels.find(actor);
    ActorChannel* channel = found == current->actorChannels.end() ? nullptr : found->second.get();
    const bool owned = isOwnedByConnection(*current, actor);
    if (!isServer) writeBoolField(actor, offsets::Actor::bNetOwner, owned);
    // Taken before the first record, because records overwrite the fields in place.
    const Movement saved = takeMovement(actor);

    for (;;) {
        // Numbers are one-based: 1 means properties[0] and 0 ends the list. A number past the
        // table ends it too, since the length of an unknown property's value cannot be known.
        const uint32_t wire = reader.readPacked();
        if (reader.failed || wire == 0 || wire > info.properties.size()) break;
        const ClassNetInfo::Property& entry = info.properties[wire - 1];
        UProperty* property = entry.property;
        bool accepted = !isServer;
        // A client takes every value; a server takes only those of an actor the connection owns,
        // where the property's condition holds.
        if (isServer && owned) {
            // The condition as the client sees its own actor.
            swapRoles(actor);
            accepted = evalReplicationCondition(actor, info.conditions[entry.condition]);
            swapRoles(actor);
        }
        if (accepted) {
            readProperty(reader, *current, property, actor->values + entry.offset);
            if (channel && channel->shadow) {
                // The shadow follows, so a received value does not leave it differing from the
                // actor.
                property->copyValue(channel->shadow + entry.shadowOffset, actor->values + entry.offset);
                channel->settledSerial = 0;
            }
            continue;
        }
        // Read into a scratch value so that parsing goes on and nothing changes.
        uint8_t* scratch = allocateValueBlock(property->elementSize() + 16);
        // The value must be live before it is read into, and destroyed before its memory is freed,
        // as it may own storage.
        property->initializeValue(scratch);
        readProperty(reader, *current, property, scratch);
        property->destroyValue(scratch);
        freeValueBlock(scratch);
    }

    const Movement received = takeMovement(actor);
    // The world still has the actor filed under the old values, so they must be back before it is
    // asked to move it.
    putBack(actor, saved);
    applyCompactState(actor, saved);
    if (!applyMovement(*world_, actor, received)) return;
    // True only for an actor spawned by this message; one taken by reference has both bits set.
    // The event comes after the values and movement, so script sees the received state.
    if ((flags & 3) == kInitial && !isServer) {
        actor->processEvent(Name("PostNetBeginPlay"));
        if (actor->pendingKill || !world_) return;
    }
    if (!isServer && !world_->localPlayer && readBoolField(actor, offsets::Actor::bNetOwner)) {
        const UClass* playerPawn = actorClasses().playerPawn;
        if (playerPawn && actor->isA(playerPawn)) possessLocalPawn(actor);
    }
}

void NetDriver::receiveActorClose(MessageReader& reader) {
    const uint32_t netId = reader.readPacked();
    // A refused id has no entry in actorOfNetId, so its mark is cleared before the lookup can
    // return.
    for (auto& [handle, connection] : connections)
        connection->ignoredNetIds.erase(netId);
    if (reader.failed) return;
    auto known = actorOfNetId.find(netId);
    if (known == actorOfNetId.end()) return;
    UObject* actor = known->second;
    for (auto& [handle, connection] : connections)
        closeActorChannel(*connection, actor, false);
    actorOfNetId.erase(known);
    netIdOfActor.erase(actor);
    // Level actors taken by reference lose their id but stay in the level.
    if (!actor || actor->pendingKill || !world_ || readBoolField(actor, offsets::Actor::bStatic) ||
        readBoolField(actor, offsets::Actor::bNoDelete))
        return;
    // Makes mayDestroyLocally agree for this one call, even where this side has no authority over
    // the actor.
    destroyingActor = true;
    world_->destroyActor(actor);
    destroyingActor = false;
}

} // namespace vc::net
