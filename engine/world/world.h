#pragma once

#include "engine/core/name.h"
#include "engine/world/collision_hash.h"
#include "engine/world/decals.h"
#include "engine/world/travel.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vc {

class UClass;
class ULevel;
class UModel;
class UObject;

namespace net {
class NetDriver;
}

// A region as the script's PointRegion stores it.
struct PointRegion {
    UObject* zone = nullptr;
    int32_t leaf = -1;
    uint8_t zoneNumber = 0;
};

// What a trace or point check hit; the default is "nothing".
struct TraceHit {
    // The LevelInfo for level geometry.
    UObject* actor = nullptr;
    Vector location;
    Vector normal;
    float time = 1.0f;
    int32_t node = -1;
    UObject* texture = nullptr;
};

// What a trace tests.
namespace TraceFlags {
inline constexpr uint32_t Pawns = 0x01;
inline constexpr uint32_t Movers = 0x02;
inline constexpr uint32_t Level = 0x04;
inline constexpr uint32_t Others = 0x10;
inline constexpr uint32_t ProjTargets = 0x20;
inline constexpr uint32_t Blockers = 0x40;
inline constexpr uint32_t Geometry = 0x80;
} // namespace TraceFlags

// Also the value of LevelInfo.NetMode.
enum class NetMode : uint8_t { Standalone = 0, DedicatedServer = 1, ListenServer = 2, Client = 3 };

// Closes every internet link socket; the networking subsystem defines it.
void closeAllLinks();
// Delivers the internet links' pending events; once per world step. The
// networking subsystem defines it.
void tickInternetLinks();

// One running map. Actors belong to the object registry: the world holds plain
// pointers and never frees one.
class World {
public:
    // Becomes the current world and joins liveWorlds.
    World();
    // Leaves liveWorlds, clears the current world when it is this one (the
    // previous world is not put back) and closes the internet links.
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // The value of the URL option `key` of the URL the map was loaded with.
    std::string urlOption(std::string_view key) const;

    // Clears references to pending-kill objects held by live actors and by the
    // objects made since the load, kills the deleted actors and closes the holes
    // in `actors` from entry 2 on.
    void purgeDeletedReferences();

    // The zone actor of the point: the zone table's actor for the leaf the BSP
    // walk ends in, else the LevelInfo. `leaf` and `zone` are set to -1 and 0
    // first.
    UObject* zoneAt(const Vector& point, int32_t* leaf = nullptr, uint8_t* zone = nullptr) const;
    PointRegion regionAt(const Vector& point) const;
    // Refreshes Region (and a pawn's FootRegion and HeadRegion) for the
    // location, raising the zone events unless `silent`.
    void updateZone(UObject* actor, const Vector& location, bool silent);

    // Whether no solid level space lies between the points; actors are ignored.
    bool isLineClear(const Vector& start, const Vector& end) const;
    bool lineCheckLevel(TraceHit& hit, const Vector& start, const Vector& end, const Vector& extent,
                        uint8_t options) const;
    // Whether the box at the point overlaps level geometry or, with
    // checkActors, a colliding actor outside the source's owner chain.
    bool pointCheck(TraceHit& hit, const Vector& point, const Vector& extent, const UObject* source,
                    bool checkActors);
    // Everything the swept box hits, by time; equal times keep the level hit
    // first, then the collision hash's order.
    std::vector<TraceHit> multiLineCheck(const Vector& start, const Vector& end, const Vector& extent,
                                         const UObject* source, uint32_t flags, uint8_t levelOptions = 0);
    // The first hit of multiLineCheck; false (time 1, location = end) when none.
    bool singleLineCheck(TraceHit& hit, const Vector& start, const Vector& end, const Vector& extent,
                         const UObject* source, uint32_t flags);

    // Movement, encroachment and placement (movement.cpp).
    // Moves the actor by delta with a new rotation, stopping 2 units short of
    // what blocks it and carrying the actors based on it. `hit` receives the
    // blocking hit. test: a trial without events or carrying; ignorePawns:
    // non-static pawns and decorations never block; carried: the actor's own
    // base chain neither blocks nor touches; forceMove: the whole delta, no
    // encroachment check. True when it moved (hit.time > 0) or only turned.
    bool moveActor(UObject* actor, const Vector& delta, const Rotator& rotation, TraceHit& hit,
                   bool test = false, bool ignorePawns = false, bool carried = false, bool forceMove = false);
    // moveActor with the rotation kept, then a slide along what blocked it
    // (HitWall when the slide is blocked too); the first move's result.
    bool moveSmooth(UObject* actor, const Vector& delta);
    // What the actor overlaps at testLocation: movers push what they run
    // into; EncroachingOn may veto, EncroachedBy tells the others. True when
    // the move is vetoed.
    bool checkEncroachment(UObject* actor, const Vector& testLocation, bool touchOthers);
    // Nudges location out of level geometry until a box of the extent fits;
    // false when no spot lies within sqrt(1.5) extents.
    bool findSpot(const Vector& extent, Vector& location, bool checkActors, bool checkFirst);
    // Puts the actor at the location (teleporting); false when it does not
    // fit or is vetoed. test leaves riders, bJustTeleported and zone events.
    bool placeActor(UObject* actor, const Vector& location, bool test = false, bool noCheck = false);
    // How deep carrying riders currently nests; bounded so that base cycles
    // end.
    int32_t carryDepth = 0;

    // Spawning and destroying (spawning.cpp).
    // A new actor of the class at the location (fitted unless
    // noCollisionFail), linked into the lists and the hash; once the level
    // has begun play its begin-play events run. A template must be of the
    // class or a subclass; its values are copied first. Null when the class
    // is refused, nothing fits, or the actor is removed by its own events or
    // encroaches.
    UObject* spawnActor(UClass* cls, UObject* owner = nullptr, Name name = Name(),
                        const Vector& location = {}, const Rotator& rotation = {},
                        UObject* actorTemplate = nullptr, bool noCollisionFail = false,
                        UObject* instigator = nullptr, bool remoteOwned = false);
    // Runs the end events, detaches the actor from everything and leaves it
    // for the purge. False for null, bStatic or bNoDelete actors and those
    // the net driver keeps; true once it is dead.
    bool destroyActor(UObject* actor);

    // Map loading and travel between maps.
    // Loads the map the URL names into this fresh world, runs begin play and
    // logs the local player in; false (after a line on standard error where
    // the failure has one) when the map cannot run.
    bool loadMap(const std::string& url);
    // The local player and every bTravel actor reachable from it through
    // changed travel references, the player first; empty without a live local
    // player.
    std::vector<TravelRecord> collectTravellers() const;
    // Re-creates the travellers of `travelRecords` at the pawn (the player's
    // own record is the pawn) with their saved values, consumes the records
    // and returns the actors spawned, in record order.
    std::vector<UObject*> restoreTravellers(UObject* pawn);
    void clearTravelRecords();

    std::vector<std::pair<std::string, std::string>> travelInfo;
    bool hasTravelInfo = false;
    ULevel* level = nullptr;
    UObject* levelInfo = nullptr;
    UObject* game = nullptr;
    UObject* localPlayer = nullptr;
    UObject* viewport = nullptr;
    NetMode netMode = NetMode::Standalone;
    int32_t listenPort = 0;
    net::NetDriver* netDriver = nullptr;
    // Entry 0 the LevelInfo, entry 1 the default brush; destroyed actors leave
    // null holes until the next purge.
    std::vector<UObject*> actors;
    CollisionHash collisionHash;
    float levelTime = 0.0f;
    float timeCarry = 0.0f;
    std::string url;
    std::string travelURL;
    int32_t travelType = -1;
    bool travelPending = false;
    bool travelItems = false;
    // Handed over from the previous world; consumed by restoreTravellers.
    std::vector<TravelRecord> travelRecords;
    bool paused = false;
    bool purgePending = false;
    int32_t tickParity = 0;
    size_t firstTickIndex = 0;
    bool ticking = false;
    std::vector<UObject*> deferredActors;
    std::vector<UObject*> newObjects;
    std::vector<UObject*> deletedActors;
    size_t scannedObjectCount = 0;
    std::function<void(UObject*, float)> inputHook;

    // World step and actor tick.
    // One step of the world for `realDelta` seconds of real time.
    void tick(float realDelta);
    // False when the actor waits on deferredActors for its owner to tick.
    bool tickActor(UObject* actor, float delta);
    // False when the actor died in its Timer event.
    bool tickTimer(UObject* actor, float delta);
    // The local player's camera; false without a live local player.
    bool playerCalcView(Vector& location, Rotator& rotation, float& fov);

    // Sight.
    // Whether the viewing pawn can see the target; sightRules applies the
    // viewer's senses, noLimit lifts the distance cut-offs that allow it.
    bool visibilityTest(UObject* viewer, UObject* target, bool sightRules, bool noLimit);
    // The pawn's periodic sight check: SeePlayer for the pawns looking at a
    // player, EnemyNotVisible when the enemy is lost.
    void checkSight(UObject* pawn, float delta);
    // Test seam: when set, answers visibilityTest with its arguments.
    std::function<bool(UObject*, UObject*, bool, bool)> visibilityHook;
    // Test seam: when set, answers isLineClear in place of the level.
    std::function<bool(const Vector&, const Vector&)> lineClearHook;
    // Test seam: when set, told of each singleLineCheck and multiLineCheck
    // call with its arguments (a single check is not told again as multi).
    struct LineCheckCall {
        bool single = false;
        Vector start, end, extent;
        const UObject* source = nullptr;
        uint32_t flags = 0;
    };
    std::function<void(const LineCheckCall&)> lineCheckObserver;

    // Decals (decals.cpp).
    // Lays the decal's Texture onto the level surface it faces within
    // traceDistance (wrapping onto neighbours as MultiDecalLevel asks); a zero
    // direction turns the square at random. True when the first piece was
    // attached; pieces of earlier calls stay.
    bool attachDecal(UObject* decal, float traceDistance, const Vector& direction);
    // Drops the decal's pieces; nothing when it has none.
    void detachDecal(const UObject* decal);
    // The decal's piece list, made empty when missing.
    std::vector<DecalPiece>& decalPiecesOf(const UObject* decal);
    // The decal's piece list, or null; never inserts.
    const std::vector<DecalPiece>* findDecalPieces(const UObject* decal) const;
    // Appends to the piece's nodes those of its surface that the square overlaps.
    void collectSurfaceNodes(const UModel& model, DecalPiece& piece);
    // Per decal actor; a destroyed actor's entry goes with it.
    std::unordered_map<const UObject*, std::vector<DecalPiece>> decals;
    // The nodes of each surface in ascending order, for the model (and its
    // revision) they were listed from.
    struct SurfaceNodeCache {
        const UModel* model = nullptr;
        uint32_t revision = 0;
        std::vector<std::vector<int32_t>> lists;
    } surfaceNodes;
    // Test seam: told of each level trace attachDecal makes.
    std::function<void(const Vector& start, const Vector& end)> decalTraceObserver;
};

// The world every native and subsystem works on; null when none.
World* currentWorld();
// For a host that built a temporary world while another was current.
void setCurrentWorld(World* world);

// Every constructed, not yet destroyed world in construction order.
const std::vector<World*>& liveWorlds();

// Replaces a host's world (none at first) by a new, empty one for the next
// map: the old world's map package is detached, the world destroyed and the
// package's objects erased together with `alongWith` (objects of the host's
// that go with the map). The old world's viewport, with its console, passes
// to the new world: it outlives the map, and a world given none makes one
// when it loads a map for a player. The host detaches its net driver first
// and sets the new world up before loading.
void replaceWorld(std::unique_ptr<World>& world, const std::unordered_set<UObject*>& alongWith = {});

// Calls `visit` with each actor that is neither null nor pending kill, from
// entry 0 up; actors appended during the walk are visited too.
void forEachLiveActor(World& world, const std::function<void(UObject*)>& visit);

// The value offsets of the class's object references (one per array element;
// Outer and Class left out), computed once per class.
const std::vector<int64_t>& referenceOffsetsOf(UClass* cls);

} // namespace vc
