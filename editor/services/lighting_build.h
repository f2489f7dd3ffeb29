#pragma once

// The static lighting build of a level: light-map entries for every drawn
// surface of the level model and every polygon of every mover's model, and
// for every static light that reaches a surface its shadow bitmap.

#include <cstdint>
#include <unordered_set>

namespace vc {

class ULevel;
class UObject;

// What a build filled: entries (level surfaces plus mover polygons) and the
// lights that took part.
struct LightingCounts {
    uint64_t lightMaps = 0;
    uint64_t lights = 0;
};

// Rebuilds the level model's and the movers' light maps in place. With a
// selection only the lights in it, or whose zone is in it, take part. Every
// actor's bLightChanged and bDynamicLight end false, the lights that took
// part bNoDelete true, and the movers stand at their KeyNum. The leaves keep
// their light lists. A null level, or one without model or nodes, gives zero
// counts and changes nothing.
LightingCounts buildLighting(ULevel* level, const std::unordered_set<UObject*>* selection);

// Places the mover at key min(key, 7): Location = BasePos + KeyPos[k],
// Rotation = BaseRot + KeyRot[k], written directly (no collision, no events).
void placeMoverAtKey(UObject* mover, uint8_t key);

} // namespace vc
