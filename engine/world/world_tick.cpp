/*
 * Moves the world on by one step: time is scaled and carried, the level clock is written, and
 * actors are run, owners ahead of what they own. World::tick passes live actors to tickActor,
 * which chooses by role how much of animation, movement, script events, state code, timer,
 * lifespan and physics an actor gets. Both rely on tickParity, compared with an actor's bTicked
 * flag, to know who has already run. Script can destroy the actor at many of these steps, so
 * pendingKill is read again before work goes on.
 */
#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/garbage_collection.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/state.h"
#include "engine/vm/field_access.h"
#include "engine/vm/function_lookup.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/vm/script_warnings.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_relations.h"
#include "engine/world/actor_role.h"
#include "engine/world/animation.h"
#include "engine/world/physics.h"
#include "engine/world/physics_vector.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>

namespace vc {

using namespace physics_vector;

namespace {

// A shorter step does nothing; its time is carried into the next one.
constexpr float kMinStep = 0.005f;
// Physics never integrates a longer pause in one step.
constexpr float kMaxActorDelta = 0.4f;
constexpr uint64_t kMinCollectCount = 4096;

struct EventNames {
    Name tick{"Tick"};
    Name timer{"Timer"};
    Name expired{"Expired"};
    Name playerInput{"PlayerInput"};
    Name playerTick{"PlayerTick"};
    Name updateEyeHeight{"UpdateEyeHeight"};
    Name painTimer{"PainTimer"};
    Name speechTimer{"SpeechTimer"};
    Name playerCalcView{"PlayerCalcView"};
};

// Built on the first call and kept, so a tick doesn't make the names again.
const EventNames& events() {
    static const EventNames names;
    return names;
}

bool dead(const UObject* actor) {
    return isDeletedActor(actor);
}

// Whether the delta goes into the function's parameters without a script
// warning: its first parameter, if any, is a float.
bool takesDelta(const UFunction& function) {
    return function.parameters.empty() || function.parameters[0]->propertyType == PropertyType::FloatProperty;
}

// A function with nothing to run is skipped, but only if it takes the delta cleanly; otherwise the
// call is still made, so its script warning isn't lost.
void raiseDeltaEvent(UObject* actor, Name event, float delta) {
    UFunction* function = findEventFunction(actor, event);
    if (!function || (ScriptCall::runsNothing(actor, function) && takesDelta(*function))) return;
    ScriptCall::forFunction(actor, function).addFloat(delta).invoke();
}

// The flag is compared with the parity instead of being cleared: an actor that ran at parity 1
// holds true, and once the parity flips to 0 it counts as not yet ticked.
bool tickedThisStep(const UObject* actor, int32_t parity) {
    return readBoolField(actor, offsets::Actor::bTicked) == (parity != 0);
}

uint8_t byteOf(const UObject* actor, int64_t offset) {
    return readField<uint8_t>(actor, offset);
}

void writeCalendar(UObject* levelInfo) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the conversion fails, the calendar fields keep their last values.
    if (!localtime_r(&now, &local)) return;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1. The weekday is
    // stored as it comes, with Sunday as 0.
    writeField<int32_t>(levelInfo, offsets::LevelInfo::Year, local.tm_year + 1900);
    writeField<int32_t>(levelInfo, offsets::LevelInfo::Month, local.tm_mon + 1);
    writeField<int32_t>(levelInfo, offsets::LevelInfo::DayOfWeek, local.tm_wday);
    writeField<int32_t>(levelInfo, offsets::LevelInfo::Day, local.tm_mday);
    writeField<int32_t>(levelInfo, offsets::LevelInfo::Hour, local.tm_hour);
    writeField<int32_t>(levelInfo, offsets::LevelInfo::Minute, local.tm_min);
    writeField<int32_t>(levelInfo, offsets::LevelInfo::Second, local.tm_sec);
}

// Zeroes float input properties only, in all their array elements; input properties of other types
// keep their values.
void clearInputProperties(UObject* pawn) {
    if (!pawn->objectClass || !pawn->values) return;
    for (const UProperty* property : pawn->objectClass->properties) {
        if (property->propertyType != PropertyType::FloatProperty ||
            !(property->propertyFlags & PropertyFlags::Input))
            continue;
        for (int32_t element = 0; element < property->arrayDim; ++element)
            writeField<float>(pawn, property->offset, 0.0f, element);
    }
}

// The remainder of the counter after whole timer periods. fmod gives what
// truncating the quotient would, without converting a quotient that may not
// fit an integer.
float timerRemainder(float counter, float rate) {
    return std::fmod(counter, rate);
}

} // namespace

void World::tick(float realDelta) {
    if (!levelInfo) return;
    vm::resetTickCounters();

    // A dilation of 0, below 0 or NaN is ignored and the step runs at real speed.
    const float dilation = readField<float>(levelInfo, offsets::LevelInfo::TimeDilation);
    float delta = dilation > 0.0f ? realDelta * dilation : realDelta;
    // The carry is already dilated, so it is added after scaling. With a dilation of 0.25, a real
    // 0.016 gives 0.004, which is too short and is kept; the next 0.016 makes 0.008 and runs.
    delta += timeCarry;
    if (delta < kMinStep) {
        timeCarry = delta;
        return;
    }
    timeCarry = 0.0f;

    // Collecting here comes before the loops below, which hold raw actor pointers while script
    // runs.
    if (objects::shouldCollect(kMinCollectCount)) objects::collectScriptObjects();
    tickInternetLinks();

    levelTime += delta;
    writeField(levelInfo, offsets::LevelInfo::TimeSeconds, levelTime);
    writeCalendar(levelInfo);

    // Only the actors' share is capped: after a pause of 1 second, TimeSeconds moves by 1.0 but
    // actors get 0.4.
    const float actorDelta = std::min(delta, kMaxActorDelta);
    paused = !readField<std::string>(levelInfo, offsets::LevelInfo::Pauser).empty();
    collisionHash.syncAll(actors);

    if (paused) {
        // Nothing takes the waiting actors off the list while paused.
        deferredActors.clear();
        // Going by index and reading the size on each pass keeps the loop valid if the list grows
        // while script runs.
        for (size_t i = firstTickIndex; i < actors.size(); ++i) {
            UObject* actor = actors[i];
            if (!actor || actor->pendingKill) continue;
            // A paused player gets input but not tickActor, so no movement, timer or PlayerTick.
            // The input values are zeroed afterwards so that they don't linger.
            if (viewportPlayerPawn(actor)) {
                if (inputHook) inputHook(actor, actorDelta);
                raiseDeltaEvent(actor, events().playerInput, actorDelta);
                if (!actor->pendingKill) clearInputProperties(actor);
            } else if (readBoolField(actor, offsets::Actor::bAlwaysTick)) {
                tickActor(actor, actorDelta);
            }
        }
    } else {
        ticking = true;
        deferredActors.clear();
        size_t ticked = 0;
        for (size_t i = firstTickIndex; i < actors.size(); ++i) {
            UObject* actor = actors[i];
            // tickActor returns false just for an actor put on the waiting list, so this counts
            // the actors that didn't have to wait.
            if (actor && !actor->pendingKill && tickActor(actor, actorDelta)) ++ticked;
        }
        // Actors that waited for their owner; each round ticks at least one
        // actor or ends.
        std::vector<UObject*> waiting;
        // Two actors that own each other would wait forever; a round in which both are deferred
        // again leaves ticked at 0 and ends the loop.
        while (ticked != 0 && !deferredActors.empty()) {
            waiting.swap(deferredActors);
            deferredActors.clear();
            ticked = 0;
            // Walking backwards settles chains listed child first. If C is owned by B and B by A,
            // in the order C, B, A, the first pass runs only A; this round then runs B and, after
            // it, C.
            for (size_t i = waiting.size(); i-- > 0;) {
                UObject* actor = waiting[i];
                if (!actor || actor->pendingKill || tickedThisStep(actor, tickParity)) continue;
                if (tickActor(actor, actorDelta)) ++ticked;
            }
        }
        ticking = false;
    }

    // Flips on paused steps too, but not on steps that were too short to run.
    tickParity ^= 1;
    // Waits until the loops are over, since they work with raw pointers to actors that may have
    // been deleted during the step.
    if (purgePending) purgeDeletedReferences();

    if (netMode == NetMode::DedicatedServer || netMode == NetMode::ListenServer) {
        std::string* nextUrl = fieldAddress<std::string>(levelInfo, offsets::LevelInfo::NextURL);
        if (nextUrl && !nextUrl->empty()) {
            // Uses the undilated time and also runs while paused, so neither slow motion nor a
            // pause delays the level switch.
            const float countdown =
                readField<float>(levelInfo, offsets::LevelInfo::NextSwitchCountdown) - realDelta;
            writeField(levelInfo, offsets::LevelInfo::NextSwitchCountdown, countdown);
            if (countdown <= 0.0f) {
                travelURL = *nextUrl;
                travelType = 2;
                travelPending = true;
                travelItems = readBoolField(levelInfo, offsets::LevelInfo::bNextItems);
                // The URL has been copied to travelURL; emptying it here keeps the next tick from
                // asking for the same travel again.
                nextUrl->clear();
            }
        }
    }
}

// Returns false only if the actor must wait for its owner. True doesn't mean that it is still
// alive: a dead actor, or one destroyed during its tick, also gives true.
bool World::tickActor(UObject* actor, float delta) {
    if (!actor || actor->pendingKill) return true;

    UObject* owner = readField<UObject*>(actor, offsets::Actor::Owner);
    // A deleted owner will not tick any more, so it is not waited for.
    if (owner && !dead(owner) && !tickedThisStep(owner, tickParity)) {
        deferredActors.push_back(actor);
        return false;
    }
    // Set before any work, so that owned actors are released even if this tick returns early.
    writeBoolField(actor, offsets::Actor::bTicked, tickParity != 0);

    advanceAnimation(actor, delta);
    if (actor->pendingKill) return true;

    const uint8_t role = byteOf(actor, offsets::Actor::Role);
    // bIsPawn is an editable flag: the pawn steps write pawn properties,
    // which only a Pawn's layout holds.
    const bool isPawn = readBoolField(actor, offsets::Actor::bIsPawn) && actor->isA(actorClasses().pawn);
    // A simulated pawn is moved by its velocity alone, without performPhysics. A walking player
    // outside water is first probed for ground.
    if (role == ActorRole::SimulatedProxy && isPawn) {
        if (readBoolField(actor, offsets::Pawn::bIsPlayer) && !readBoolField(actor, offsets::Pawn::bCanFly)) {
            const UObject* zone = readField<PointRegion>(actor, offsets::Actor::Region).zone;
            if (!readBoolField(zone, offsets::ZoneInfo::bWaterZone)) {
                const Vector at = readField<Vector>(actor, offsets::Actor::Location);
                const float radius = readField<float>(actor, offsets::Actor::CollisionRadius);
                const Vector extent{radius, radius, readField<float>(actor, offsets::Actor::CollisionHeight)};
                TraceHit hit;
                singleLineCheck(hit, at, {at.X, at.Y, at.Z - 6.0f}, extent, actor,
                                TraceFlags::Pawns | TraceFlags::Movers | TraceFlags::Level |
                                    TraceFlags::Others | TraceFlags::Geometry);
                // A time of 1 means that nothing was met within 6 units; a normal below 0.7 is a
                // slope steeper than about 45 degrees. Either way the pawn falls.
                if (hit.time == 1.0f || hit.normal.Z < 0.7f) {
                    Vector velocity = readField<Vector>(actor, offsets::Actor::Velocity);
                    // A pawn with no vertical speed starts at -120. With a gravity of -1000 and a
                    // delta of 0.1, half the gravity step adds -50, giving -170.
                    if (velocity.Z == 0.0f) velocity.Z = -120.0f;
                    const Vector gravity = readField<Vector>(zone, offsets::ZoneInfo::ZoneGravity);
                    velocity += gravity * (0.5f * delta);
                    writeField(actor, offsets::Actor::Velocity, velocity);
                }
            }
        }
        const Vector velocity = readField<Vector>(actor, offsets::Actor::Velocity);
        moveSmooth(actor, velocity * delta);
        raiseDeltaEvent(actor, events().tick, delta);
        if (actor->pendingKill) return true;
    } else if (byteOf(actor, offsets::Actor::RemoteRole) == ActorRole::AutonomousProxy) {
        // For an actor whose remote role is autonomous, only the timer runs here, and only with
        // authority; Tick, state code, lifespan and physics are left out. Pawns still go on to the
        // steps at the end.
        if (role == ActorRole::Authority && (!tickTimer(actor, delta) || actor->pendingKill)) return true;
    } else if (role < ActorRole::SimulatedProxy) {
        // For these lower roles falling is the only physics mode that is run.
        if (byteOf(actor, offsets::Actor::Physics) == PhysicsMode::Falling) {
            performPhysics(actor, delta);
            if (actor->pendingKill) return true;
        }
    } else {
        if (UObject* player = viewportPlayerPawn(actor)) {
            // The hook runs ahead of the events so that they see this step's input. The later call
            // passes -1 in place of a time step, so a hook must tell the two apart.
            if (inputHook) inputHook(player, delta);
            raiseDeltaEvent(actor, events().playerInput, delta);
            raiseDeltaEvent(actor, events().playerTick, delta);
            if (inputHook) inputHook(player, -1.0f);
        } else {
            // Stops everything that follows for actors other than the viewport player, timers and
            // physics included; their animation has already advanced.
            if (readBoolField(levelInfo, offsets::LevelInfo::bPlayersOnly)) return true;
            raiseDeltaEvent(actor, events().tick, delta);
        }
        if (actor->pendingKill) return true;

        const StateFrame* frame = actor->stateFrameData.get();
        // Without authority, state code runs only in a state marked Simulated.
        if (role == ActorRole::Authority ||
            (frame && frame->state && (frame->state->stateFlags & StateFlags::Simulated))) {
            runLatentAction(actor, delta);
            actor->runStateCode();
            if (actor->pendingKill) return true;
        }
        if (!tickTimer(actor, delta)) return true;

        float lifeSpan = readField<float>(actor, offsets::Actor::LifeSpan);
        // A lifespan of 0 means no limit. The small threshold below catches what rounding leaves
        // over.
        if (lifeSpan != 0.0f) {
            lifeSpan -= delta;
            writeField(actor, offsets::Actor::LifeSpan, lifeSpan);
            if (lifeSpan <= 0.0001f) {
                // Expired runs while the actor still exists, but can't save it: destroyActor
                // follows even if the event sets a new LifeSpan.
                actor->processEvent(events().expired);
                destroyActor(actor);
                return true;
            }
        }
        // Physics is read only now, so a mode set by the events above takes effect in this same
        // step, whereas role is the value read at the start.
        if (byteOf(actor, offsets::Actor::Physics) != 0 && role != ActorRole::AutonomousProxy)
            performPhysics(actor, delta);
        if (actor->pendingKill) return true;
    }

    if (!isPawn) return true;
    if (readBoolField(actor, offsets::Pawn::bIsPlayer)) {
        if (role <= ActorRole::SimulatedProxy) return true;
        raiseDeltaEvent(actor, events().updateEyeHeight, delta);
    }
    if (role != ActorRole::Authority || actor->pendingKill) return true;
    checkSight(actor, delta);
    // The time is zeroed before the event, so a new time set by the event is kept.
    for (const auto& [offset, event] : {std::pair{offsets::Pawn::PainTime, events().painTimer},
                                        std::pair{offsets::Pawn::SpeechTime, events().speechTimer}}) {
        if (actor->pendingKill) break;
        float left = readField<float>(actor, offset);
        if (!(left > 0.0f)) continue;
        left -= delta;
        if (left < 0.001f) {
            writeField(actor, offset, 0.0f);
            actor->processEvent(event);
        } else {
            writeField(actor, offset, left);
        }
    }
    return true;
}

// Returns false when the Timer event has left the actor destroyed, which tells tickActor to stop.
bool World::tickTimer(UObject* actor, float delta) {
    const float rate = readField<float>(actor, offsets::Actor::TimerRate);
    // A NaN rate is no timer, as 0 or less is.
    if (!(rate > 0.0f)) return true;
    const float counter = readField<float>(actor, offsets::Actor::TimerCounter) + delta;
    if (counter < rate) {
        writeField(actor, offsets::Actor::TimerCounter, counter);
        return true;
    }
    // Several elapsed periods raise one event. With a rate of 0.5, a counter of 0.4 and a delta of
    // 0.9, the sum 1.3 leaves 0.3.
    writeField(actor, offsets::Actor::TimerCounter, timerRemainder(counter, rate));
    // A one-shot timer is switched off before its event, so that the event can start a new one.
    if (!readBoolField(actor, offsets::Actor::bTimerLoop)) writeField(actor, offsets::Actor::TimerRate, 0.0f);
    actor->processEvent(events().timer);
    return !actor->pendingKill;
}

// Fills in the local player's own view, then lets script replace location and rotation; fov stays
// the player's. Returns false, with the outputs untouched, if there is no live local player.
bool World::playerCalcView(Vector& location, Rotator& rotation, float& fov) {
    if (!localPlayer || localPlayer->pendingKill) return false;
    location = readField<Vector>(localPlayer, offsets::Actor::Location);
    rotation = readField<Rotator>(localPlayer, offsets::Actor::Rotation);
    fov = readField<float>(localPlayer, offsets::Pawn::FovAngle);
    ScriptCall call = ScriptCall::forEvent(localPlayer, events().playerCalcView);
    if (!call.valid()) return true;
    call.addObject(localPlayer).addVector(location).addRotator(rotation);
    call.invoke();
    // Parameter 0 is the object, so the results are read from 1 and 2. If one can't be read back,
    // the player's own value stands.
    location = call.paramAs<Vector>(1).value_or(location);
    rotation = call.paramAs<Rotator>(2).value_or(rotation);
    return true;
}

} // namespace vc
