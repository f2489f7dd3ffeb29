#pragma once

#include "engine/core/math_types.h"

#include <cstdint>

namespace vc {

class UObject;
class World;
struct TraceHit;

// Every move, trace and reach question the path builder puts to the world
// about its scout goes through this table, so that the builder's walk logic
// can be driven by a scripted stand-in as well as by a real world.
class ScoutMotions {
public:
    virtual ~ScoutMotions() = default;

    // World::placeActor.
    virtual bool place(UObject* actor, const Vector& location, bool test, bool noCheck) = 0;
    // World::moveActor with the two option flags given and the others clear.
    virtual bool move(UObject* actor, const Vector& delta, const Rotator& rotation, TraceHit& hit, bool test,
                      bool ignorePawns) = 0;
    // One simulated walking step: no goal, option 0; 1 made, 0 blocked, -1 no floor.
    virtual int32_t walkStep(UObject* pawn, TraceHit& hit, const Vector& delta, float minProgress) = 0;
    // World::singleLineCheck; true with the first blocking hit.
    virtual bool trace(TraceHit& hit, const Vector& start, const Vector& end, const Vector& extent,
                       const UObject* source, uint32_t flags) = 0;
    // The reach flags of the builder's point reachability, 0 when it fails.
    virtual int32_t pointReachable(UObject* pawn, int32_t option, const Vector& point) = 0;
    // The reach flags of the builder's simulated walk (option 0, no goal).
    virtual int32_t walkReachable(UObject* pawn, const Vector& point, float arrivalRadius) = 0;
    // The builder's route search toward the goal (option 0, reset); its first node.
    virtual bool findPathToward(UObject* pawn, UObject* goal, UObject*& firstNode) = 0;
};

// The motions as the world and the game's reachability code answer them.
class WorldScoutMotions final : public ScoutMotions {
public:
    explicit WorldScoutMotions(World& world) : world_(world) {}

    bool place(UObject* actor, const Vector& location, bool test, bool noCheck) override;
    bool move(UObject* actor, const Vector& delta, const Rotator& rotation, TraceHit& hit, bool test,
              bool ignorePawns) override;
    int32_t walkStep(UObject* pawn, TraceHit& hit, const Vector& delta, float minProgress) override;
    bool trace(TraceHit& hit, const Vector& start, const Vector& end, const Vector& extent, const UObject* source,
               uint32_t flags) override;
    int32_t pointReachable(UObject* pawn, int32_t option, const Vector& point) override;
    int32_t walkReachable(UObject* pawn, const Vector& point, float arrivalRadius) override;
    bool findPathToward(UObject* pawn, UObject* goal, UObject*& firstNode) override;

private:
    World& world_;
};

} // namespace vc
