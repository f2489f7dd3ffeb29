#pragma once

#include "editor/services/scout_motions.h"
#include "engine/core/math_types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace vc {

class UClass;
class ULevel;
class UObject;
class World;
struct ReachSpec;
struct TraceHit;

// Slots of a navigation point's Paths, upstreamPaths, PrunedPaths and
// VisNoReachPaths lists.
inline constexpr int32_t kPathSlots = 16;

// The workspace of one path command on an edited level: a temporary world
// around the level that is the current world while the workspace lives, the
// scout pawn that walks in place of a player, and the probe table of the
// path build. Constructing it sets everything up; destroying it removes the
// scout, drops the table and makes the previous world current again, on
// every way out of the command.
class PathBuilder {
public:
    // One explored spot of the path build.
    struct Probe {
        Vector Location;
        Vector Direction;
        int32_t flags = 0;
        float budget = 0.0f;
        float weight = 0.0f;
    };
    // Probe flag bits.
    static constexpr int32_t kVisible = 0x01;
    static constexpr int32_t kToExpand = 0x02;
    static constexpr int32_t kBreadcrumb = 0x08;
    static constexpr int32_t kNodeCandidate = 0x10;
    static constexpr int32_t kFromPathNode = 0x20;
    static constexpr int32_t kProbeCapacity = 3000;
    static constexpr int32_t kProbeLimit = 2999;

    // What the operation needs besides the world.
    enum class Needs { World, Scout, ScoutAndProbes };

    // Sets up the workspace; ready() tells whether the operation may go on
    // (a null or empty level, or a needed scout that is missing, leaves it
    // not ready, with the world restored already where nothing was made).
    PathBuilder(ULevel* level, Needs needs);
    ~PathBuilder();
    PathBuilder(const PathBuilder&) = delete;
    PathBuilder& operator=(const PathBuilder&) = delete;

    bool ready() const { return ready_; }

    // The class "Engine.<name>", or null.
    static UClass* findClass(std::string_view name);
    // Sets DrawType on, or removes, the level's live PathNode actors; their count.
    static int32_t forEachPathNode(ULevel* level, uint8_t drawType, bool remove);

    // Appends the spec to the level's array and lists it in the start's Paths
    // and the end's upstreamPaths, longest first, 16 at most.
    void addReachSpec(UObject* start, UObject* end, const ReachSpec& spec);
    // The index of the new probe (the table rule keeps at most 2999 in use).
    int32_t addProbe(const Vector& location, const Vector& direction, int32_t clearFlags, int32_t setFlags);
    // A new actor of the class at the location, listed in the level and the
    // world without any script event; null when it cannot be made.
    UObject* spawnBuilderActor(UClass* cls, const Vector& location);
    void destroyActor(UObject* actor);
    // Drops the scout in moves of 50 units; whether it landed on walkable floor.
    bool dropToFloor();
    // Turns the move `move` into a slide along the second surface hit (or the
    // crease of both); `wanted` is the direction the move must not go against.
    static void adjustSlide(const Vector& wanted, Vector& move, const Vector& secondNormal,
                            const Vector& firstNormal, float time);
    // Whether the scout (6 units slimmer) walks from a to b and back.
    bool reachableBothWays(const Vector& a, const Vector& b);

    // Explores from the scout's location along walls, starting along the
    // direction's X and Y with the vertical part Z; leaves probes behind and
    // the scout where the walk ended.
    void followWall(const Vector& direction);
    // Whether the scout gets from probe `from` to `to` directly or through a
    // chain of node candidates whose length stays within the budget.
    bool walkReachable(int32_t from, const Vector& to, float budget);
    // Whether some node candidate, tried in index order within the budget,
    // is reachable from `from` and starts a chain that reaches `to`.
    bool chainReaches(const Vector& from, const Vector& to, float budget);
    // Marks the probes within 800 units seen from the point as visible (0x01).
    void markVisible(const Vector& from);
    // The direction along the wall met (or the floor edge found) when
    // walking along `walk` from the scout's location; zero vertical part.
    Vector wallDirection(const Vector& walk);

    // What a path build did, for tests and benchmarks.
    struct Counters {
        int64_t probesAdded = 0;
        int64_t traces = 0;
        int64_t reachTests = 0;
    };
    Counters counters;
    // A trace of the build (counted), with the scout as source unless `anonymous`.
    bool traceLine(TraceHit& hit, const Vector& start, const Vector& end, const Vector& extent,
                   bool anonymous = false);
    Vector scoutLocation() const;
    // Sets the scout's collision size and refreshes its hash entry.
    void setScoutSize(float radius, float height);

    // Points the motions at a stand-in (tests); null goes back to the world.
    void useMotions(ScoutMotions* motions);
    ScoutMotions& motions() { return *motions_; }
    // Refreshes the scout's entry in the collision hash.
    void updateScoutHash();
    // Measurement seam: when set, told of each temporary world once it is set up.
    static std::function<void(World&)>& worldObserver();

    ULevel* level = nullptr;
    World* previousWorld = nullptr;
    std::unique_ptr<World> world;
    UObject* scout = nullptr;
    std::vector<Probe> probes;
    int32_t probeCount = 0;
    // The temporary world's actor-list generation: raised by one whenever the
    // builder adds or removes an actor.
    uint32_t actorListGeneration = 0;

private:
    void findOrCreateScout();

    std::unique_ptr<WorldScoutMotions> worldMotions_;
    ScoutMotions* motions_ = nullptr;
    bool ready_ = false;
    bool usesScout_ = false;
};

// Behind "paths remove", "paths show" and "paths hide"; 0 for a null level.
int32_t removePathNodes(ULevel* level);
int32_t showPathNodes(ULevel* level);
int32_t hidePathNodes(ULevel* level);

// Whether the actor is live (not null, not pending kill) and of the class or a subclass.
bool isLiveOf(const UObject* actor, const UClass* cls);
// The value offset of the class's property of that name and type, or -1
// (which every field access refuses) when the class or property is missing
// or has another type.
int64_t builderPropertyOffset(UClass* cls, const char* name, uint8_t propertyType);

} // namespace vc
