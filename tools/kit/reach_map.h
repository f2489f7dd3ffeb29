#pragma once

#include "engine/core/math_types.h"
#include "tools/kit/box_room.h"
#include "tools/kit/test_map.h"

#include <cstdint>
#include <vector>

namespace vc {
class World;
}

namespace vc::test {

// A box of empty space that belongs to one zone.
struct ZoneBox {
    Vector min;
    Vector max;
    uint8_t zone = 0;
};

// Fills the model with the room, its empty space split among the zones of
// the boxes (which must not overlap) and `restZone` for the rest: axis-aligned
// splitting nodes above one copy of the room's tree per zone.
void buildZoned(UModel& model, const BoxRoomModel& room, uint8_t restZone, const std::vector<ZoneBox>& boxes);

// The navigation test level: a room from -2048 to 2048 in x and y and 0 to
// 1024 in z, floor at z 0, with one lane along +x per feature (each lane 200
// wide around its y) and four zones. A pawn of the default size (radius 17,
// height 39) stands at z 41 on the floor.
//
//   lane y   feature
//   -1600    a 20-unit step up from x 100 on
//   -1200    a 60-unit ledge platform (x -600..0), a 110-unit gap, and a
//            second platform from x 110 to 600 (both tops at z 60)
//    -800    a floor of normal z 0.9 rising along +x from x 100 to 500
//    -400    a floor of normal z 0.6 rising along +x from x 100 to 250
//       0    a floor of normal z 0.8 rising along +x from x 100 to 500
//     400    open floor (no blocks)
//    1200    a door mover across the lane at x 500 (half size 16, 100, 100)
//
// Zones: 1 the dry rest (dryZone); 2 water (waterZone), x 1000..2048,
// y -2048..-1000, z 0..200, beside a dry bank block x 600..1000 of the same
// height; 3 pain (painZone, DamageType 'Burned'), x 1000..2048, y -600..0,
// z 0..300; 4 gravity (0, 0, 0) (floatZone), x 1000..2048, y 700..1000.
// The zone actors are EngineTest.ReachTestZone, which record their events.
class ReachMap {
public:
    static constexpr float kFloorZ = 41.0f;
    static constexpr float kStepLane = -1600.0f;
    static constexpr float kLedgeLane = -1200.0f;
    static constexpr float kGentleLane = -800.0f;
    static constexpr float kSteepLane = -400.0f;
    static constexpr float kSlopeLane = 0.0f;
    static constexpr float kOpenLane = 400.0f;
    static constexpr float kDoorLane = 1200.0f;
    static constexpr float kPlatformTop = 60.0f;
    static constexpr float kGapEnd = 110.0f;
    static constexpr float kPoolX = 1000.0f;
    static constexpr float kPoolY = -1500.0f;
    static constexpr float kWaterLine = 200.0f;
    static constexpr float kPainX = 1000.0f;
    static constexpr float kPainY = -300.0f;
    static constexpr float kFloatY = 850.0f;

    // Builds the level into the world (attached, zone actors in place).
    explicit ReachMap(World& world);

    // An actor of the class at the place, in the world's list and collision
    // hash, its regions known.
    UObject* add(const char* cls, const Vector& at, float radius = 17, float height = 39);
    // A PathNode (or another navigation class) at the place, appended to the
    // LevelInfo's NavigationPointList chain, its path slots all -1.
    UObject* node(const Vector& at, const char* cls = "Engine.PathNode");
    // A reach spec from `from` to `to` listed in from's Paths (or
    // PrunedPaths) and to's upstreamPaths; its index.
    int32_t link(UObject* from, UObject* to, int32_t radius = 40, int32_t height = 50, int32_t flags = 0x01,
                 bool pruned = false);

    World& world;
    TestMapBuilder map;
    UObject* dryZone = nullptr;
    UObject* waterZone = nullptr;
    UObject* painZone = nullptr;
    UObject* floatZone = nullptr;
    UObject* door = nullptr;

private:
    UObject* lastNode_ = nullptr;
};

} // namespace vc::test
