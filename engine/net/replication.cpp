// The sending side of actor replication: the per-tick pass, the ranking and
// relevancy of actors for one player, the actor message with its changed
// property values, and the bookkeeping that sends lost values again.

#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/same_bytes.h"
#include "engine/net/net_driver.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/vm/script_warnings.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_role.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

namespace vc::net {

namespace {

// How long a relevant actor goes without a new relevancy test.
constexpr double kRelevantHold = 0.3;
// How long an actor that stopped being relevant is still updated.
constexpr double kIrrelevantGrace = 5.0;
// The most owner steps a weapon's relevancy follows.
constexpr int kMaxWeaponSteps = 64;
// A new candidate's first ranking time, to be set when it is next ranked.
constexpr double kConsideredAgain = std::numeric_limits<double>::quiet_NaN();

// The weapon the pawn holds; null for what is no pawn.
UObject* weaponOf(const UObject* pawn) {
    return pawn && pawn->isA(actorClasses().pawn) ? readField<UObject*>(pawn, offsets::Pawn::Weapon) : nullptr;
}

Vector viewDirection(const Rotator& rotation) {
    constexpr double toRadians = 2.0 * std::numbers::pi / 65536.0;
    const double pitch = double(uint16_t(rotation.Pitch)) * toRadians;
    const double yaw = double(uint16_t(rotation.Yaw)) * toRadians;
    return Vector{float(std::cos(pitch) * std::cos(yaw)), float(std::cos(pitch) * std::sin(yaw)),
                  float(std::sin(pitch))};
}

float dot(const Vector& a, const Vector& b) {
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}

// The cache lines of an actor's values that some fields lie in, each once:
// fetched ahead of a walk that reads those fields of actor after actor.
class ValueLines {
public:
    ValueLines(std::initializer_list<int64_t> offsets) {
        for (int64_t offset : offsets) {
            const int64_t line = offset >= 0 ? offset / 64 * 64 : 0;
            if (count_ < kMost && std::find(lines_, lines_ + count_, line) == lines_ + count_) lines_[count_++] = line;
        }
    }
    void prefetch(const UObject* actor) const {
        if (!actor || !actor->values) return;
        for (size_t line = 0; line < count_; ++line)
            __builtin_prefetch(actor->values + lines_[line]);
    }

private:
    static constexpr size_t kMost = 8;
    int64_t lines_[kMost] = {};
    size_t count_ = 0;
};

// What a message walk knows of a condition.
enum ConditionState : uint8_t { Unknown, False, True };

// Whether an element's value equals another copy of it, as UProperty::identical answers.
bool sameElement(const ClassNetInfo::Property& entry, const uint8_t* a, const uint8_t* b) {
    if (entry.plainSize != 0) return sameBytes(a, b, entry.plainSize);
    if (entry.boolValue) {
        uint32_t x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return (x != 0) == (y != 0);
    }
    return entry.property->identical(a, b);
}

// Copies a value's bytes to where a shadow keeps them.
void copyPieces(uint8_t* shadow, const std::vector<ShadowLayout::Piece>& pieces, const void* value) {
    for (const ShadowLayout::Piece& piece : pieces)
        std::memcpy(shadow + piece.shadowOffset, static_cast<const uint8_t*>(value) + piece.valueOffset, piece.length);
}

UObject* referenceAt(const uint8_t* value) {
    UObject* object;
    std::memcpy(&object, value, sizeof object);
    return object;
}

Vector minus(const Vector& a, const Vector& b) {
    return Vector{a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}

} // namespace

void NetDriver::replicate() {
    if (isServer) {
        // The map URL goes out on the first tick after the hello, whatever the
        // replication rate.
        for (auto& [handle, connection] : connections) {
            if (!connection->helloReceived || connection->mapSent) continue;
            connection->mapSent = true;
            sendMapURL(*connection);
        }
        // The millisecond of tolerance lets a pass that is due within it run.
        if (lastReplicationTime >= 0.0 && 1.0 / double(netServerMaxTickRate) - 0.001 > clock - lastReplicationTime)
            return;
        lastReplicationTime = clock;
    }
    // Numbered for the whole pass, a nested one (started by script code) included.
    struct Numbered {
        uint64_t& current;
        const uint64_t outer;
        Numbered(uint64_t& running, uint64_t number) : current(running), outer(running) { current = number; }
        ~Numbered() { current = outer; }
    } numbered(currentPass_, ++passCount_);
    std::vector<uint32_t> handles;
    for (auto& [handle, connection] : connections)
        if (connection->loggedIn) handles.push_back(handle);
    for (uint32_t handle : handles) {
        // A pass may run script code: each connection is found again.
        Connection* connection = connectionOf(handle);
        if (!connection || !world_) continue;
        if (isServer) {
            if (!connection->pawn || connection->pawn->pendingKill)
                dropConnection(handle);
            else
                replicateToConnection(*connection);
            continue;
        }
        UObject* pawn = world_->localPlayer;
        if (!pawn || pawn->pendingKill) continue;
        auto channel = connection->actorChannels.find(pawn);
        if (channel != connection->actorChannels.end()) replicateActor(*connection, *channel->second);
    }
}

void NetDriver::replicateToConnection(Connection& connection) {
    UObject* pawn = connection.pawn;
    const uint32_t handle = connection.handle;
    UObject* viewer = pawn;
    Vector viewLocation = readField<Vector>(pawn, offsets::Actor::Location);
    ScriptCall calcView = ScriptCall::forEvent(pawn, Name("PlayerCalcView"));
    if (calcView.valid()) {
        calcView.addObject(pawn).addVector(viewLocation).addRotator(readField<Rotator>(pawn, offsets::Pawn::ViewRotation));
        calcView.invoke();
        UObject* viewActor = calcView.paramAs<UObject*>(0).value_or(nullptr);
        viewer = viewActor && !viewActor->pendingKill ? viewActor : pawn;
        viewLocation = calcView.paramAs<Vector>(1).value_or(viewLocation);
        // The event may have ended the player; the next pass drops it.
        if (connectionOf(handle) != &connection || pawn->pendingKill || !world_) return;
    }
    // Taken for the pass: script code run by it may start another pass, which then has its own.
    std::vector<Candidate> candidates = std::exchange(scratchCandidates_, {});
    rankCandidates(connection, viewer, candidates);
    // The candidates' channels stand while no channel comes or goes; a pass
    // started inside this one ranks again, so the version is kept here.
    const uint64_t rankedAt = connection.actorChannels.version();
    // Room for a channel for every candidate without one, as a new player's
    // first walk opens one for most of them.
    size_t unopened = 0;
    for (const Candidate& candidate : candidates)
        unopened += candidate.fetch ? 0 : 1;
    connection.actorChannels.reserve(connection.actorChannels.size() + unopened);
    // The walk goes in priority order, not in the order the ranking fetched
    // things in: each candidate's actor, map slot and what the walk reads
    // first of its channel are fetched a few candidates ahead.
    constexpr size_t kAhead = 6;
    // The lines of a usual shadow with its lists.
    constexpr size_t kShadowLines = 5;
    // The walk's first reads of an actor's values (its owner, roles and net
    // flags) wait on memory as the ranking's did: the object is fetched two
    // strides ahead, those lines one stride ahead.
    const ValueLines lines{offsets::Actor::Owner,     offsets::Actor::RemoteRole, offsets::Actor::bNetInitial,
                           offsets::Actor::bNetOwner, offsets::Actor::bIsPawn,    offsets::Actor::bSimulatedPawn};
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& candidate = candidates[i];
        if (i + 2 * kAhead < candidates.size()) __builtin_prefetch(candidates[i + 2 * kAhead].actor);
        if (i + kAhead < candidates.size()) {
            const Candidate& ahead = candidates[i + kAhead];
            lines.prefetch(ahead.actor);
            if (ahead.fetch && ahead.fetch != ahead.channel) {
                // A walk compares and copies the whole shadow, and looks up
                // the actor's walk for the players before.
                for (size_t line = 0; line < kShadowLines; ++line)
                    __builtin_prefetch(static_cast<const uint8_t*>(ahead.fetch) + 64 * line);
                sharedWalks_.prefetch(ahead.actor);
            } else {
                __builtin_prefetch(ahead.fetch);
            }
            if (connection.actorChannels.version() != rankedAt) connection.actorChannels.prefetch(ahead.actor);
        }
        UObject* actor = candidate.actor;
        if (!connection.channel.hasCredit()) break;
        if (actor->pendingKill) continue;
        ActorChannel* channel = candidate.channel;
        // Script code run by the walk may have opened or closed channels.
        if (connection.actorChannels.version() != rankedAt) {
            auto found = connection.actorChannels.find(actor);
            channel = found == connection.actorChannels.end() ? nullptr : found->second.get();
        }
        if (channel && clock - channel->lastRelevantTime <= kRelevantHold) {
            replicateActor(connection, *channel);
        } else if (isRelevant(connection, actor, viewer, viewLocation)) {
            if (!channel) channel = &openActorChannel(connection, actor);
            channel->lastRelevantTime = clock;
            replicateActor(connection, *channel);
        } else if (channel) {
            if (clock - channel->lastRelevantTime < kIrrelevantGrace)
                replicateActor(connection, *channel);
            else
                closeActorChannel(connection, actor, true);
        } else {
            // Starts one second old again when next ranked; marked instead of
            // erased, as most such actors are ranked again on the next pass.
            if (auto considered = connection.firstConsidered.find(actor); considered != connection.firstConsidered.end())
                considered->second = kConsideredAgain;
        }
    }
    scratchCandidates_ = std::move(candidates);
}

std::vector<std::pair<UObject*, float>> NetDriver::replicationCandidates(Connection& connection, UObject* viewer) {
    std::vector<Candidate> ranked;
    rankCandidates(connection, viewer, ranked);
    std::vector<std::pair<UObject*, float>> candidates;
    candidates.reserve(ranked.size());
    for (const Candidate& candidate : ranked)
        candidates.emplace_back(candidate.actor, candidate.priority);
    return candidates;
}

void NetDriver::rankCandidates(Connection& connection, UObject* viewer, std::vector<Candidate>& candidates) {
    candidates.clear();
    UObject* pawn = connection.pawn;
    if (!world_ || !pawn) return;
    candidates.reserve(world_->actors.size());
    bool unordered = false;
    uint32_t order = 0;
    // The direction is the pawn's own, whatever the view event answered.
    const Vector direction = viewDirection(readField<Rotator>(pawn, offsets::Pawn::ViewRotation));
    const Vector viewerLocation = readField<Vector>(viewer, offsets::Actor::Location);
    UObject* weapon = weaponOf(pawn);
    // Channels lie scattered and waiting for each in turn was most of the
    // ranking's time: each actor's map slot is fetched well ahead, its
    // channel found and fetched nearer, when the slot has arrived.
    const std::vector<UObject*>& actors = world_->actors;
    // Every actor without a channel may be a candidate: room for all of them
    // at once, as a new player's first ranking lists nearly every actor.
    if (actors.size() > connection.actorChannels.size())
        connection.firstConsidered.reserve(actors.size() - connection.actorChannels.size());
    // While no channel came or went since the last ranking, the channels it
    // found stand for the actors still at their places.
    std::vector<std::pair<UObject*, ActorChannel*>>& ranked = connection.rankedChannels;
    const bool known = connection.rankedVersion == connection.actorChannels.version();
    if (!known) ranked.clear();
    ranked.resize(actors.size(), {nullptr, nullptr});
    constexpr size_t kSlotAhead = 16, kAhead = 8;
    ActorChannel* ahead[kAhead] = {};
    // Inlined: a call for every actor of every player cost more than its work.
    auto lookAhead = [&](size_t k) __attribute__((always_inline)) {
        const size_t slotAt = k + kSlotAhead - kAhead;
        if (slotAt < actors.size() && actors[slotAt] && ranked[slotAt].first != actors[slotAt])
            connection.actorChannels.prefetch(actors[slotAt]);
        ActorChannel* found = nullptr;
        if (k < actors.size() && actors[k]) {
            if (ranked[k].first == actors[k]) {
                found = ranked[k].second;
            } else {
                auto entry = connection.actorChannels.find(actors[k]);
                found = entry != connection.actorChannels.end() ? entry->second.get() : nullptr;
                ranked[k] = {actors[k], found};
            }
            if (found)
                __builtin_prefetch(found);
            else
                connection.firstConsidered.prefetch(actors[k]);
        }
        ahead[k % kAhead] = found;
    };
    // The actors' own values lie scattered too, behind the object itself:
    // each object is fetched well ahead, the lines of its values the ranking
    // reads nearer, when the object has arrived.
    const ValueLines lines{offsets::Actor::RemoteRole,         offsets::Actor::bAlwaysRelevant,
                           offsets::Actor::bStatic,            offsets::Actor::NetUpdateFrequency,
                           offsets::Actor::NetPriority,        offsets::Actor::Physics,
                           offsets::Actor::Location};
    auto fetchValues = [&](size_t k) __attribute__((always_inline)) {
        if (k + kSlotAhead < actors.size() && actors[k + kSlotAhead]) __builtin_prefetch(actors[k + kSlotAhead]);
        if (k + kAhead < actors.size()) lines.prefetch(actors[k + kAhead]);
    };
    for (size_t k = 0; k < kSlotAhead - kAhead && k < actors.size(); ++k)
        if (actors[k] && ranked[k].first != actors[k]) connection.actorChannels.prefetch(actors[k]);
    for (size_t k = 0; k < kSlotAhead && k < actors.size(); ++k)
        if (actors[k]) __builtin_prefetch(actors[k]);
    for (size_t k = 0; k < kAhead && k < actors.size(); ++k)
        lines.prefetch(actors[k]);
    for (size_t k = 0; k < kAhead; ++k)
        lookAhead(k);
    for (size_t i = 0; i < actors.size(); ++i) {
        UObject* actor = actors[i];
        ActorChannel* channel = ahead[i % kAhead];
        lookAhead(i + kAhead);
        fetchValues(i);
        if (!actor || actor->pendingKill) continue;
        const FieldView fields(actor);
        const uint8_t remoteRole = fields.read<uint8_t>(offsets::Actor::RemoteRole);
        if (remoteRole == ActorRole::None ||
            (!connection.tornOffActors.empty() && connection.tornOffActors.count(actor)))
            continue;
        const bool alwaysRelevant = fields.readBool(offsets::Actor::bAlwaysRelevant);
        if (fields.readBool(offsets::Actor::bStatic) && !alwaysRelevant) continue;
        const float frequency = fields.read<float>(offsets::Actor::NetUpdateFrequency);
        double age;
        if (channel) {
            age = clock - channel->lastUpdateTime;
            if (frequency > 0.0f && age < 1.0 / double(frequency)) continue;
        } else {
            // A new candidate starts one second old.
            double& first = connection.firstConsidered.try_emplace(actor, clock - 1.0).first->second;
            if (std::isnan(first)) first = clock - 1.0;
            age = clock - first;
        }
        float base = float(age) * fields.read<float>(offsets::Actor::NetPriority);
        float factor;
        if (alwaysRelevant) {
            factor = 3.0f;
            if (0.1f * frequency <= 1.0f) base *= 0.1f * frequency;
        } else if (weapon && actor == weapon) {
            factor = 4.0f;
        } else if (remoteRole <= ActorRole::DumbProxy && fields.read<uint8_t>(offsets::Actor::Physics) != 0) {
            factor = 3.0f;
        } else {
            const Vector d = minus(fields.read<Vector>(offsets::Actor::Location), viewerLocation);
            const float along = dot(direction, d);
            if (along < 0.0f) {
                factor = 2.0f; // behind the viewer
            } else {
                // From 3 to 4, highest straight ahead.
                const float lengthSquared = dot(d, d);
                factor = lengthSquared < 1e-8f ? 3.0f : 3.0f + along / std::sqrt(lengthSquared);
            }
        }
        const float priority = base * factor;
        unordered |= std::isnan(priority);
        const void* fetch = !channel                        ? nullptr
                            : channel->settledSerial != 0 ? static_cast<const void*>(channel)
                                                          : channel->shadow;
        candidates.push_back({actor, priority, order++, fetch, channel});
    }
    connection.rankedVersion = connection.actorChannels.version();
    // Highest first, ties in list order. Without a NaN the order is total, so
    // an in-place sort gives the stable sort's result without its buffer.
    if (unordered)
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.priority > b.priority; });
    else
        sortByPriority(candidates);
}

void NetDriver::sortByPriority(std::vector<Candidate>& candidates) {
    // Each priority as a number whose ascending order is descending priority,
    // sorted a byte at a time from the lowest, each pass keeping the order the
    // last one left: ties stay in list order, as the orders already are. The
    // key travels with its candidate's index, so that a pass reads one list
    // in order, and one count gives every pass its starts.
    const size_t n = candidates.size();
    std::vector<uint64_t>& items = scratchItems_;
    std::vector<uint64_t>& next = scratchNext_;
    items.resize(n);
    next.resize(n);
    size_t starts[4][257] = {};
    for (size_t i = 0; i < n; ++i) {
        // Both zeros are one priority.
        const float priority = candidates[i].priority == 0.0f ? 0.0f : candidates[i].priority;
        uint32_t bits;
        std::memcpy(&bits, &priority, sizeof bits);
        // Ascending order of floats as unsigned numbers, then reversed.
        const uint32_t ascending = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
        const uint32_t key = ~ascending;
        items[i] = uint64_t(key) << 32 | uint32_t(i);
        for (unsigned pass = 0; pass < 4; ++pass)
            ++starts[pass][((key >> (8 * pass)) & 0xFF) + 1];
    }
    for (unsigned pass = 0; pass < 4 && n > 1; ++pass) {
        const unsigned shift = 32 + 8 * pass;
        size_t* start = starts[pass];
        // All of one byte value: this pass would move nothing.
        if (start[((items[0] >> shift) & 0xFF) + 1] == n) continue;
        for (size_t d = 0; d < 256; ++d)
            start[d + 1] += start[d];
        for (uint64_t item : items)
            next[start[(item >> shift) & 0xFF]++] = item;
        items.swap(next);
    }
    std::vector<Candidate>& sorted = scratchSorted_;
    sorted.resize(n);
    for (size_t i = 0; i < n; ++i)
        sorted[i] = candidates[uint32_t(items[i])];
    candidates.swap(sorted);
}

bool NetDriver::isRelevant(Connection& connection, UObject* actor, UObject* viewer, const Vector& viewLocation) {
    const Vector viewerLocation = readField<Vector>(viewer, offsets::Actor::Location);
    for (int step = 0; step < kMaxWeaponSteps && actor; ++step) {
        UObject* top = topOwner(actor);
        if (readBoolField(actor, offsets::Actor::bAlwaysRelevant)) return true;
        if (top == viewer || (connection.pawn && top == connection.pawn)) return true;
        if (actor == viewer || actor == connection.pawn) return true;
        if (viewer && readField<UObject*>(actor, offsets::Actor::Instigator) == viewer) return true;
        const bool sounds = readField<UObject*>(actor, offsets::Actor::AmbientSound) != nullptr;
        const Vector location = readField<Vector>(actor, offsets::Actor::Location);
        if (sounds) {
            const float radius = 25.0f * float(readField<uint8_t>(actor, offsets::Actor::SoundRadius));
            const Vector d = minus(location, viewerLocation);
            if (radius * radius * 0.3f > dot(d, d)) return true;
        }
        // A pawn's weapon is relevant exactly when the pawn is.
        UObject* owner = readField<UObject*>(actor, offsets::Actor::Owner);
        if (owner && readBoolField(owner, offsets::Actor::bIsPawn) && weaponOf(owner) == actor) {
            actor = owner;
            continue;
        }
        if ((readBoolField(actor, offsets::Actor::bHidden) || readBoolField(actor, offsets::Actor::bOnlyOwnerSee)) &&
            !readBoolField(actor, offsets::Actor::bBlockPlayers) && !sounds)
            return false;
        return world_ && world_->isLineClear(location, viewLocation);
    }
    return false;
}

void NetDriver::replicateActor(Connection& connection, ActorChannel& channel) {
    UObject* actor = channel.actor;
    if (!actor || actor->pendingKill || !channel.shadow) return;
    const ClassNetInfo& info = classNetInfo(channel.actorClass);
    const FieldView fields(actor);
    const uint8_t remoteRole = fields.read<uint8_t>(offsets::Actor::RemoteRole);
    const bool initial = channel.initial;
    fields.writeBool(offsets::Actor::bNetInitial, initial);

    UObject* top = topOwner(actor);
    if (isServer) {
        fields.writeBool(offsets::Actor::bNetOwner, connection.pawn && connection.pawn == top);
        if (!(connection.pawn && connection.pawn == top) && remoteRole == ActorRole::AutonomousProxy)
            fields.write<uint8_t>(offsets::Actor::RemoteRole, ActorRole::SimulatedProxy);
    } else {
        UObject* local = world_ ? world_->localPlayer : nullptr;
        fields.writeBool(offsets::Actor::bNetOwner, local && local == top);
    }
    fields.writeBool(offsets::Actor::bSimulatedPawn,
                     fields.readBool(offsets::Actor::bIsPawn) &&
                         fields.read<uint8_t>(offsets::Actor::RemoteRole) == ActorRole::SimulatedProxy);
    // The values set for this connection go back as they were when the walk ends.
    auto restoreFields = [&] {
        fields.writeBool(offsets::Actor::bNetOwner, false);
        fields.writeBool(offsets::Actor::bNetInitial, false);
        fields.write<uint8_t>(offsets::Actor::RemoteRole, remoteRole);
    };

    // A channel whose last message found nothing to send would find nothing
    // again while the actor's values stay as they were then: the walk over
    // its elements is skipped.
    const ValueSnapshot* snapshot =
        !initial && channel.settledSerial != 0 ? valuesStillAt(actor, info, channel.settledSerial) : nullptr;
    if (connection.channelsSeenVersion != connection.actorChannels.version()) {
        connection.channelsSeenVersion = connection.actorChannels.version();
        connection.channelsChangedAtSerial = nextSerial_;
    }
    if (snapshot && connectionValuesUnchanged(connection, channel, info, *snapshot)) {
        restoreFields();
        channel.lastUpdateTime = clock;
        return;
    }

    // Kept between messages, as a pass builds thousands of them; a message
    // built inside another (a condition that calls a replicated function)
    // has its own.
    Bytes nestedMessage;
    std::vector<uint8_t> nestedConditions;
    std::vector<uint32_t> nestedSent;
    struct Claim {
        bool& busy;
        const bool outer;
        explicit Claim(bool& flag) : busy(flag), outer(!flag) { busy = true; }
        ~Claim() {
            if (outer) busy = false;
        }
    } claim(scratchBusy_);
    Bytes& message = claim.outer ? scratchMessage_ : nestedMessage;
    std::vector<uint32_t>& sent = claim.outer ? scratchSent_ : nestedSent;
    sent.clear();
    // Whether the walk passed nothing over: an element passed over for a
    // false condition was found changed, or its condition was not asked.
    bool settled = true;
    // The actor's walk for an earlier player in this pass, taken when this
    // channel starts where that one did; else this walk is kept for the next.
    const bool shareable = shareWalks && currentPass_ != 0 && claim.outer && !initial && !channel.mayBeDirty &&
                           info.plainElements && !vm::traceOn();
    SharedWalk* shared = shareable ? &sharedWalks_[actor] : nullptr;
    // The serial of the values the walk was made for; 0 for this walk.
    uint64_t walkSerial = 0;
    // What goes out: this walk's message and elements, or those of the walk taken.
    std::span<const uint8_t> out;
    const std::vector<uint32_t>* sentList = &sent;
    if (shared && takeSharedWalk(*shared, channel, info)) {
        settled = shared->settled;
        walkSerial = shared->serial;
        out = shared->message();
        sentList = &shared->sent;
    } else {
        // The message's beginning, which a taken walk's message has already.
        message.clear();
        message.push_back(uint8_t(MessageKind::Actor));
        writePacked(message, channel.netId);
        if (initial && (fields.readBool(offsets::Actor::bStatic) || fields.readBool(offsets::Actor::bNoDelete))) {
            message.push_back(3);
            writeObjectRef(message, connection, actor);
        } else if (initial) {
            message.push_back(1);
            writeObjectRef(message, connection, actor->objectClass);
            const Vector location = fields.read<Vector>(offsets::Actor::Location);
            const Rotator rotation = fields.read<Rotator>(offsets::Actor::Rotation);
            writeVector(message, location);
            writeRotator(message, rotation);
            const ShadowLayout& layout = *channel.shadowLayout;
            if (fieldAddress<Vector>(actor, offsets::Actor::Location))
                copyPieces(channel.shadow, layout.location, &location);
            if (fieldAddress<Rotator>(actor, offsets::Actor::Rotation))
                copyPieces(channel.shadow, layout.rotation, &rotation);
        } else {
            message.push_back(0);
        }
        if (shared && !beginSharedWalk(*shared, channel, info)) shared = nullptr;
        const uint64_t conditionRuns = unmemoizedConditionRuns_;
        uint64_t channelsAt = connection.actorChannels.version();
        std::vector<uint8_t>& conditionState = claim.outer ? scratchConditions_ : nestedConditions;
        conditionState.assign(info.conditions.size(), Unknown);
        for (size_t i = 0; i < info.properties.size(); ++i) {
            const ClassNetInfo::Property& entry = info.properties[i];
            const bool forced = channel.mayBeDirty && i < channel.dirty.size() && channel.dirty[i];
            uint8_t& state = conditionState[entry.condition];
            if (state == False) {
                settled = false;
                continue;
            }
            UProperty* property = entry.property;
            uint8_t* value = actor->values + entry.offset;
            uint8_t* shadow = channel.shadow + entry.shadowOffset;
            bool changed;
            if (entry.objectValue) {
                changed = !sameReference(connection, value, shadow);
            } else {
                changed = !sameElement(entry, value, shadow);
            }
            if (!changed && !forced) continue;
            if (state == Unknown) {
                state = evalReplicationCondition(actor, info.conditions[entry.condition]) ? True : False;
                // Code the condition ran may have closed the channel (destroying
                // the actor frees it with its shadow): the walk ends with it.
                if (connection.actorChannels.version() != channelsAt) {
                    auto found = connection.actorChannels.find(actor);
                    if (actor->pendingKill || found == connection.actorChannels.end() ||
                        found->second.get() != &channel) {
                        restoreFields();
                        return;
                    }
                    channelsAt = connection.actorChannels.version();
                }
            }
            if (state == False) {
                settled = false;
                continue;
            }
            writePacked(message, uint32_t(entry.wireIndex + 1));
            if (writeProperty(message, connection, property, value)) {
                property->copyValue(shadow, value);
            } else {
                property->resetValue(shadow);
                settled = false;
            }
            if (forced) channel.dirty[i] = 0;
            sent.push_back(uint32_t(i));
        }
        writePacked(message, 0);
        // Elements passed over for a false condition stay marked.
        if (channel.mayBeDirty)
            channel.mayBeDirty = std::find(channel.dirty.begin(), channel.dirty.end(), 1) != channel.dirty.end();
        // A condition run as code may have done more than read: not kept then.
        if (shared && unmemoizedConditionRuns_ == conditionRuns)
            keepSharedWalk(*shared, channel, message, sent, settled, conditionState);
        out = message;
    }
    // Nothing sent and nothing passed over: the shadow holds every value, and
    // no condition ran (one runs only for a changed or forced element). A
    // taken walk holds the values it was made for, which script code may
    // have changed since.
    const bool holdsAll = !initial && settled && sentList->empty();
    channel.settledSerial = !holdsAll ? 0 : walkSerial != 0 ? walkSerial : valueSerial(actor, info);
    if (channel.settledSerial != 0) keepSettledSummary(channel, info);

    restoreFields();
    channel.initial = false;
    channel.lastUpdateTime = clock;

    if (initial) {
        connection.sendReliable(message);
        if (isServer && fields.readBool(offsets::Actor::bNetTemporary)) {
            // Torn off: the client runs its copy on its own from now on.
            connection.tornOffActors.insert(actor);
            closeActorChannel(connection, actor, false);
        }
        return;
    }
    if (sentList->empty()) return;
    uint16_t sequence = 0;
    if (connection.channel.sendUnreliable(out, sequence)) {
        if (!connection.openUpdates || connection.openUpdatesSequence != sequence) {
            std::vector<std::pair<uint32_t, uint32_t>>& record = connection.unreliableUpdates[sequence];
            if (record.empty() && !connection.spareUpdateLists.empty()) {
                record = std::move(connection.spareUpdateLists.back());
                connection.spareUpdateLists.pop_back();
            }
            connection.openUpdates = &record;
            connection.openUpdatesSequence = sequence;
        }
        std::vector<std::pair<uint32_t, uint32_t>>& updates = *connection.openUpdates;
        for (uint32_t i : *sentList) {
            channel.lastPacket[i] = int32_t(sequence);
            updates.emplace_back(channel.netId, i);
        }
    } else {
        for (uint32_t i : *sentList)
            channel.dirty[i] = 1;
        channel.mayBeDirty = true;
        channel.settledSerial = 0;
    }
}

uint64_t NetDriver::valueSerial(UObject* actor, const ClassNetInfo& info) {
    std::unique_ptr<ValueSnapshot>& snapshot = snapshots_[actor];
    if (!snapshot || snapshot->layout != info.shadow) {
        snapshot = std::make_unique<ValueSnapshot>();
        snapshot->layout = info.shadow;
        snapshot->values = info.shadow->make(nullptr);
        for (const ClassNetInfo::Property& entry : info.properties)
            entry.property->copyValue(snapshot->values + entry.shadowOffset, actor->values + entry.offset);
        snapshot->serial = nextSerial_++;
        return snapshot->serial;
    }
    // Usually nothing changed: the runs say so without a test per element.
    // Bools count as changed here for any other bytes; the test below decides.
    bool same = true;
    for (const ClassNetInfo::Run& run : info.snapshotRuns)
        if (!sameRun(actor->values + run.valueOffset, snapshot->values + run.shadowOffset, run.length)) {
            same = false;
            break;
        }
    for (size_t k = 0; same && k < info.snapshotOthers.size(); ++k) {
        const ClassNetInfo::Property& entry = info.properties[info.snapshotOthers[k]];
        same = sameElement(entry, actor->values + entry.offset, snapshot->values + entry.shadowOffset);
    }
    if (same) return snapshot->serial;
    bool changed = false;
    for (const ClassNetInfo::Property& entry : info.properties) {
        if (entry.perConnection) continue;
        const uint8_t* value = actor->values + entry.offset;
        uint8_t* kept = snapshot->values + entry.shadowOffset;
        // Objects by their pointer: whether the connection may name one is asked per channel.
        if (entry.objectValue ? sameBytes(value, kept, sizeof(UObject*)) : sameElement(entry, value, kept)) continue;
        entry.property->copyValue(kept, value);
        changed = true;
    }
    if (changed) snapshot->serial = nextSerial_++;
    return snapshot->serial;
}

const ValueSnapshot* NetDriver::valuesStillAt(UObject* actor, const ClassNetInfo& info, uint64_t serial) {
    auto found = snapshots_.find(actor);
    // A serial the snapshot has left behind never comes back.
    if (found == snapshots_.end() || found->second->serial != serial) return nullptr;
    ValueSnapshot& snapshot = *found->second;
    // Compared once per pass. A value script code changes later in the pass
    // reaches the players it did not reach then on the next pass: every
    // channel that settles compares afresh or settles at the serial of the
    // walk it took, so none is left settled on values the snapshot never saw.
    if (currentPass_ != 0 && snapshot.checkedInPass == currentPass_) return &snapshot;
    if (valueSerial(actor, info) != serial) return nullptr;
    snapshot.checkedInPass = currentPass_;
    return &snapshot;
}

namespace {

// An element set per connection as the settled summary keeps it.
uint8_t summaryByte(const ClassNetInfo::Property& entry, const uint8_t* value) {
    if (!entry.boolValue) return *value;
    uint32_t bits;
    std::memcpy(&bits, value, sizeof bits);
    return bits != 0 ? 1 : 0;
}

} // namespace

void NetDriver::keepSettledSummary(ActorChannel& channel, const ClassNetInfo& info) {
    if (!info.settledSummary) return;
    for (size_t k = 0; k < info.connectionElements.size(); ++k) {
        const ClassNetInfo::Property& entry = info.properties[info.connectionElements[k]];
        channel.settledConnection[k] = summaryByte(entry, channel.shadow + entry.shadowOffset);
    }
    channel.settledReferences = 0;
    for (size_t k = 0; k < info.objectElements.size(); ++k) {
        const ClassNetInfo::Property& entry = info.properties[info.objectElements[k]];
        if (referenceAt(channel.shadow + entry.shadowOffset)) channel.settledReferences |= 1u << k;
    }
}

bool NetDriver::connectionValuesUnchanged(const Connection& connection, const ActorChannel& channel,
                                          const ClassNetInfo& info, const ValueSnapshot& snapshot) const {
    const uint8_t* values = channel.actor->values;
    if (!info.settledSummary) {
        for (uint32_t i : info.connectionElements) {
            const ClassNetInfo::Property& entry = info.properties[i];
            if (!sameElement(entry, values + entry.offset, channel.shadow + entry.shadowOffset)) return false;
        }
        for (uint32_t i : info.objectElements) {
            const ClassNetInfo::Property& entry = info.properties[i];
            if (!sameReference(connection, values + entry.offset, channel.shadow + entry.shadowOffset))
                return false;
        }
        return true;
    }
    // The shadow, as the summary and the snapshot tell it: when the channel
    // settled, each reference in the shadow was the actor's (which the
    // snapshot, still at that serial, holds) or none.
    for (size_t k = 0; k < info.connectionElements.size(); ++k) {
        const ClassNetInfo::Property& entry = info.properties[info.connectionElements[k]];
        if (summaryByte(entry, values + entry.offset) != channel.settledConnection[k]) return false;
    }
    // A server may send an actor exactly when the connection has its channel:
    // with none come or gone since the channel settled, a reference that is
    // still the one it settled with is sent as it was then, unless it went.
    const bool channelsAsSettled = isServer && connection.channelsChangedAtSerial <= channel.settledSerial;
    for (size_t k = 0; k < info.objectElements.size(); ++k) {
        const ClassNetInfo::Property& entry = info.properties[info.objectElements[k]];
        UObject* settledWith = referenceAt(snapshot.values + entry.shadowOffset);
        const bool held = (channel.settledReferences >> k) & 1;
        UObject* current = referenceAt(values + entry.offset);
        if (channelsAsSettled && current == settledWith) {
            if (held && current->pendingKill) return false;
            continue;
        }
        if (referenceAsSent(connection, values + entry.offset) != (held ? settledWith : nullptr)) return false;
    }
    return true;
}

// The block of a SharedWalk: the values the pass set per connection and the
// shadow before the walk (both laid out as the shadow), the shadow after it,
// the message, then each condition asked with its answer.
std::span<const uint8_t> NetDriver::SharedWalk::message() const {
    return {bytes.data() + bytes.size() - conditionCount * sizeof(uint32_t) - messageSize, messageSize};
}

bool NetDriver::takeSharedWalk(const SharedWalk& walk, ActorChannel& channel, const ClassNetInfo& info) {
    if (walk.pass != currentPass_) return false;
    UObject* actor = channel.actor;
    const size_t size = size_t(channel.shadowLayout->size);
    // The values the pass sets per connection are compared; the others are
    // the snapshot's, compared once in the pass.
    const uint8_t* values = walk.bytes.data();
    for (uint32_t i : info.connectionElements) {
        const ClassNetInfo::Property& entry = info.properties[i];
        if (!sameElement(entry, actor->values + entry.offset, values + entry.shadowOffset)) return false;
    }
    if (!valuesStillAt(actor, info, walk.serial)) return false;
    const uint8_t* before = values + size;
    if (std::memcmp(channel.shadow, before, size) != 0) return false;
    const uint8_t* after = before + size;
    const uint8_t* kept = after + size + walk.messageSize;
    // The conditions may read more than the replicated values: each must
    // answer as it did, from its memo, without running anything.
    for (uint32_t k = 0; k < walk.conditionCount; ++k) {
        uint32_t entry;
        std::memcpy(&entry, kept + k * sizeof entry, sizeof entry);
        const std::optional<bool> answer = knownConditionAnswer(channel.actor, info.conditions[entry >> 1]);
        if (!answer || *answer != bool(entry & 1)) return false;
    }
    std::memcpy(channel.shadow, after, size);
    return true;
}

bool NetDriver::beginSharedWalk(SharedWalk& walk, const ActorChannel& channel, const ClassNetInfo& info) {
    walk.pass = 0;
    UObject* actor = channel.actor;
    // A reference is written as each connection may name it.
    for (uint32_t i : info.objectElements)
        if (readField<UObject*>(actor, int64_t(info.properties[i].offset))) return false;
    const size_t size = size_t(channel.shadowLayout->size);
    walk.bytes.resize(3 * size);
    for (uint32_t i : info.connectionElements) {
        const ClassNetInfo::Property& entry = info.properties[i];
        std::memcpy(walk.bytes.data() + entry.shadowOffset, actor->values + entry.offset, entry.plainLength());
    }
    // Compared now, whenever the pass compared them before.
    walk.serial = valueSerial(actor, info);
    snapshots_.find(actor)->second->checkedInPass = currentPass_;
    std::memcpy(walk.bytes.data() + size, channel.shadow, size);
    return true;
}

void NetDriver::keepSharedWalk(SharedWalk& walk, const ActorChannel& channel, const Bytes& message,
                               const std::vector<uint32_t>& sent, bool settled,
                               const std::vector<uint8_t>& conditionState) {
    const size_t size = size_t(channel.shadowLayout->size);
    walk.pass = currentPass_;
    walk.settled = settled;
    walk.messageSize = uint32_t(message.size());
    walk.sent = sent;
    walk.conditionCount = 0;
    for (uint8_t state : conditionState)
        walk.conditionCount += state != Unknown ? 1 : 0;
    walk.bytes.resize(3 * size + message.size() + walk.conditionCount * sizeof(uint32_t));
    uint8_t* at = walk.bytes.data() + 2 * size;
    std::memcpy(at, channel.shadow, size);
    at += size;
    std::memcpy(at, message.data(), message.size());
    at += message.size();
    for (size_t c = 0; c < conditionState.size(); ++c) {
        if (conditionState[c] == Unknown) continue;
        const uint32_t entry = uint32_t(c) << 1 | (conditionState[c] == True ? 1u : 0u);
        std::memcpy(at, &entry, sizeof entry);
        at += sizeof entry;
    }
}

UObject* NetDriver::referenceAsSent(const Connection& connection, const uint8_t* value) const {
    UObject* current = referenceAt(value);
    // What the connection cannot be sent counts as none.
    return current && (current->pendingKill || !canReference(connection, current)) ? nullptr : current;
}

bool NetDriver::sameReference(const Connection& connection, const uint8_t* value, const uint8_t* shadow) const {
    return referenceAsSent(connection, value) == referenceAt(shadow);
}

namespace {

// Removes a sequence's record, keeping its list (emptied) for a later packet.
void keepSpare(Connection& connection,
               std::unordered_map<uint16_t, std::vector<std::pair<uint32_t, uint32_t>>>::iterator record) {
    // As many as a few passes' packets; more would only hold memory.
    constexpr size_t kMostSpare = 64;
    if (connection.openUpdates == &record->second) connection.openUpdates = nullptr;
    if (connection.spareUpdateLists.size() < kMostSpare) {
        record->second.clear();
        connection.spareUpdateLists.push_back(std::move(record->second));
    }
    connection.unreliableUpdates.erase(record);
}

} // namespace

void NetDriver::processAcks(Connection& connection) {
    for (uint16_t sequence : connection.channel.lostSequences) {
        auto record = connection.unreliableUpdates.find(sequence);
        if (record == connection.unreliableUpdates.end()) continue;
        for (const auto& [netId, index] : record->second) {
            auto actor = actorOfNetId.find(netId);
            if (actor == actorOfNetId.end()) continue;
            auto channel = connection.actorChannels.find(actor->second);
            if (channel == connection.actorChannels.end()) continue;
            ActorChannel& open = *channel->second;
            // Only when no later packet carried a newer value.
            if (index < open.lastPacket.size() && open.lastPacket[index] == int32_t(sequence) &&
                index < open.dirty.size()) {
                open.dirty[index] = 1;
                open.mayBeDirty = true;
                open.settledSerial = 0;
            }
        }
        keepSpare(connection, record);
    }
    for (uint16_t sequence : connection.channel.ackedSequences)
        if (auto record = connection.unreliableUpdates.find(sequence); record != connection.unreliableUpdates.end())
            keepSpare(connection, record);
    connection.channel.ackedSequences.clear();
    connection.channel.lostSequences.clear();
}

} // namespace vc::net
