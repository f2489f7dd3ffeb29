/*
 * Implements script loops over actors. Each native reads its arguments from the frame in parameter
 * order, calls endParms, then hands frame.iterate a step closure that either stores the next match
 * through the out reference and returns true, or stores null and returns false. Most loops filter
 * the world's live actor list; the trace and the colliding search gather a list first and test its
 * entries as the loop reaches them, and the touching loop walks slots on the calling actor. Walk
 * state sits on the stack, so the closure must not be used after iterate returns.
 */
#include "engine/natives/actor_iterators.h"

#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/natives/native_params.h"
#include "engine/vm/field_access.h"
#include "engine/vm/native_args.h"
#include "engine/vm/offsets.h"
#include "engine/vm/out_params.h"
#include "engine/world/actor_relations.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vc {

namespace {

using vector_ops::operator+;
using vector_ops::operator-;

Vector locationOf(const UObject* actor) {
    return readField<Vector>(actor, offsets::Actor::Location);
}

// Left squared, so callers compare it with a squared radius and need no square root.
float squaredDistance(const Vector& a, const Vector& b) {
    const Vector d = a - b;
    return vector_ops::dot(d, d);
}

// None accepts every actor.
bool passesClass(const UObject* actor, const UClass* cls) {
    return !cls || actor->isA(cls);
}

// The walk of the current world's actor list: the list and the world are read
// afresh at every step, so actors appended by the body are reached and those
// destroyed before the walk gets to them are not. The step closure captures
// one reference, which keeps it inside std::function's own storage: a loop
// allocates nothing.
template <typename Filter> void liveIterator(Frame& frame, UObject*& out, Filter filter) {
    struct Walk {
        uint64_t next = 0;
        UObject*& out;
        Filter& filter;
    } walk{0, out, filter};
    frame.iterate([&walk]() -> bool {
        while (World* world = currentWorld()) {
            const std::vector<UObject*>& actors = world->actors;
            if (walk.next >= actors.size()) break;
            // The index advances before the tests, so the next step resumes after this actor
            // whether it was yielded or skipped.
            UObject* actor = actors[walk.next++];
            if (isDeletedActor(actor) || !walk.filter(*world, actor)) continue;
            walk.out = actor;
            return true;
        }
        // Reached at the end of the list, or as soon as there is no current world.
        walk.out = nullptr;
        return false;
    });
}

// A walk over a list made before the loop; `accept` is asked lazily, one
// candidate per step.
template <typename Item, typename Accept>
void listIterator(Frame& frame, const std::vector<Item>& items, Accept accept) {
    // The list is held by reference, so the caller must keep it alive until the loop is over.
    struct Walk {
        uint64_t next = 0;
        const std::vector<Item>& items;
        Accept& accept;
    } walk{0, items, accept};
    frame.iterate([&walk]() -> bool {
        while (walk.next < walk.items.size())
            if (walk.accept(walk.items[walk.next++], true)) return true;
        // The closing call passes an empty item and false: accept must then clear its out variable
        // and leave the item alone.
        walk.accept(Item{}, false);
        return false;
    });
}

} // namespace

void nativeAllActors(UObject*, Frame& frame, void*) {
    UClass* cls = readClassParam(frame);
    UObject*& out = readOutParam<UObject*>(frame);
    // An omitted tag stays None, which turns the tag test off.
    const Name tag = vm::readOptionalNameArg(frame, Name());
    frame.endParms();
    liveIterator(frame, out, [cls, tag](World&, UObject* actor) {
        return passesClass(actor, cls) &&
               (tag.isNone() || readField<Name>(actor, offsets::Actor::Tag) == tag);
    });
}

void nativeChildActors(UObject* self, Frame& frame, void*) {
    UClass* cls = readClassParam(frame);
    UObject*& out = readOutParam<UObject*>(frame);
    frame.endParms();
    liveIterator(frame, out, [self, cls](World& world, UObject* actor) {
        if (!passesClass(actor, cls)) return false;
        // The calling actor counts among its own children and is yielded when its class fits.
        if (actor == self) return true;
        // An acyclic chain has fewer links than the world has actors; a cycle
        // made through SetOwner ends after that many.
        const size_t bound = world.actors.size() + 1;
        // Ownership counts at any depth. For an actor whose owner is itself owned by self, link is
        // that owner at i = 0 and self at i = 1, so the actor passes.
        UObject* link = readField<UObject*>(actor, offsets::Actor::Owner);
        for (size_t i = 0; link && i < bound; ++i) {
            if (link == self) return true;
            link = readField<UObject*>(link, offsets::Actor::Owner);
        }
        return false;
    });
}

void nativeBasedActors(UObject* self, Frame& frame, void*) {
    UClass* cls = readClassParam(frame);
    UObject*& out = readOutParam<UObject*>(frame);
    frame.endParms();
    // Only a direct Base link counts; unlike the owner test in nativeChildActors, the chain is not
    // followed.
    liveIterator(frame, out, [self, cls](World&, UObject* actor) {
        return passesClass(actor, cls) && readField<UObject*>(actor, offsets::Actor::Base) == self;
    });
}

void nativeTouchingActors(UObject* self, Frame& frame, void*) {
    UClass* cls = readClassParam(frame);
    UObject*& out = readOutParam<UObject*>(frame);
    frame.endParms();
    // Slots are read from the actor at each step, not copied beforehand, so the loop sees changes
    // the body makes to slots it has not reached yet.
    struct Walk {
        int32_t slot = 0;
        UObject* self;
        UClass* cls;
        UObject*& out;
    } walk{0, self, cls, out};
    frame.iterate([&walk]() -> bool {
        while (walk.slot < TouchingSlots) {
            UObject* actor = readField<UObject*>(walk.self, offsets::Actor::Touching, walk.slot++);
            if (isDeletedActor(actor) || !passesClass(actor, walk.cls)) continue;
            walk.out = actor;
            return true;
        }
        walk.out = nullptr;
        return false;
    });
}

void nativeTraceActors(UObject* self, Frame& frame, void*) {
    UClass* cls = readClassParam(frame);
    UObject*& out = readOutParam<UObject*>(frame);
    Vector& hitLocation = readOutParam<Vector>(frame);
    Vector& hitNormal = readOutParam<Vector>(frame);
    // The end point precedes the start in argument order; an omitted start falls back to the
    // calling actor's location.
    const Vector end = vm::readArg<Vector>(frame);
    const Vector start = vm::readOptionalArg(frame, locationOf(self));
    const Vector extent = vm::readOptionalArg(frame, Vector{});
    frame.endParms();

    // The trace runs once, before the loop. Without a world the list stays empty and the first
    // step ends the loop.
    std::vector<TraceHit> hits;
    if (World* world = currentWorld())
        hits = world->multiLineCheck(start, end, extent, nullptr, kTraceActorsWalkFlags);
    listIterator(frame, hits, [&](const TraceHit& hit, bool more) {
        if (!more) {
            // Only out is cleared at the end; hitLocation and hitNormal keep the values of the
            // last hit yielded.
            out = nullptr;
            return false;
        }
        if (!hit.actor || !passesClass(hit.actor, cls)) return false;
        out = hit.actor;
        hitLocation = hit.location;
        hitNormal = hit.normal;
        return true;
    });
}

void nativeRadiusActors(UObject* self, Frame& frame, void*) {
    UClass* cls = readClassParam(frame);
    UObject*& out = readOutParam<UObject*>(frame);
    const float radius = vm::readArg<float>(frame);
    const Vector location = vm::readOptionalArg(frame, locationOf(self));
    frame.endParms();
    liveIterator(frame, out, [cls, radius, location](World&, UObject* actor) {
        if (!passesClass(actor, cls)) return false;
        // The actor's own collision radius widens the search. With radius 100 and CollisionRadius
        // 20 the reach is 120: an actor 119 away passes (14400 > 14161), one exactly 120 away does
        // not.
        const float reach = radius + readField<float>(actor, offsets::Actor::CollisionRadius);
        return reach * reach > squaredDistance(locationOf(actor), location);
    });
}

void nativeVisibleActors(UObject* self, Frame& frame, void*) {
    UClass* cls = readClassParam(frame);
    UObject*& out = readOutParam<UObject*>(frame);
    const float radius = vm::readOptionalArg(frame, 0.0f);
    const Vector location = vm::readOptionalArg(frame, locationOf(self));
    frame.endParms();
    // A radius of 0, which is also the default, means no distance limit. The line check comes
    // last, so it runs only for actors that passed the other tests.
    liveIterator(frame, out, [cls, radius, location](World& world, UObject* actor) {
        if (readBoolField(actor, offsets::Actor::bHidden) || !passesClass(actor, cls)) return false;
        const Vector at = locationOf(actor);
        // A NaN radius is not 0 and then fails the distance test.
        if (radius != 0.0f && !(radius * radius > squaredDistance(at, location))) return false;
        return world.isLineClear(at, location);
    });
}

void nativeVisibleCollidingActors(UObject* self, Frame& frame, void*) {
    UClass* cls = readClassParam(frame);
    UObject*& out = readOutParam<UObject*>(frame);
    float radius = vm::readOptionalArg(frame, 0.0f);
    const Vector location = vm::readOptionalArg(frame, locationOf(self));
    const bool skipHidden = frame.readOptionalBool(false);
    frame.endParms();
    // Zero cannot mean "no limit" here as it does in nativeVisibleActors, because the radius also
    // sets the size of the query box.
    if (radius == 0.0f) radius = 1000.0f;

    std::vector<UObject*> candidates;
    World* world = currentWorld();
    if (world) {
        const Vector reach{radius, radius, radius};
        for (UObject* actor : world->collisionHash.query(location - reach, location + reach)) {
            if (isDeletedActor(actor) || !readBoolField(actor, offsets::Actor::bCollideActors)) continue;
            // Trims the box to a sphere. With radius 100, an actor offset by (80, 80, 0) lies
            // inside the box, but 10000 > 12800 fails and it is dropped.
            if (radius * radius > squaredDistance(locationOf(actor), location)) candidates.push_back(actor);
        }
        // Visited nearest the end of the query's order first.
        std::reverse(candidates.begin(), candidates.end());
    }
    // Distance was settled from positions at query time; class, hidden flag and line of sight are
    // judged when the loop reaches a candidate, using its location at that moment.
    listIterator(frame, candidates, [&](UObject* actor, bool more) {
        if (!more) {
            out = nullptr;
            return false;
        }
        // Deletion is tested again because the loop body may have destroyed a candidate since the
        // query.
        if (isDeletedActor(actor) || !passesClass(actor, cls)) return false;
        if (skipHidden && readBoolField(actor, offsets::Actor::bHidden)) return false;
        // The world may have gone during the loop: then nothing is in sight.
        World* now = currentWorld();
        if (!now || !now->isLineClear(locationOf(actor), location)) return false;
        out = actor;
        return true;
    });
}

void nativeZoneActors(UObject* self, Frame& frame, void*) {
    UClass* cls = readClassParam(frame);
    UObject*& out = readOutParam<UObject*>(frame);
    frame.endParms();
    liveIterator(frame, out, [self, cls](World& world, UObject* actor) {
        if (!passesClass(actor, cls)) return false;
        const UObject* zone = readField<PointRegion>(actor, offsets::Actor::Region).zone;
        // Actors whose zone is the world's levelInfo pass as well, whichever zone the loop was
        // called on.
        return zone == self || zone == world.levelInfo;
    });
}

} // namespace vc
