#pragma once
// The zone build's actor step: each zone's ZoneInfo, every actor's Region,
// the echoes of reverb zones and the frames of warp zones.

#include "editor/geometry/zone_build.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace vc {

// One echo of a reverb zone: its delay in seconds and the number of rays it stands for.
struct ReverbEcho {
    float delay = 0.0f;
    float weight = 0.0f;
};

// The six bytes of a zone's Delay (milliseconds) and Gain (255 = all rays).
struct EchoBytes {
    std::array<uint8_t, 6> delay{};
    std::array<uint8_t, 6> gain{};
};

// A draw of the geometry build's own random source, 0 to 2^31 - 1: an MT19937
// of the default seed, its output shifted right by one. It is not the scripts'
// generator, so a rebuild never shifts a script's sequence.
uint32_t geometryRandomDraw();
// Replaces the draws by the function's (an empty one brings the generator back).
void setGeometryRandomSource(std::function<uint32_t()> source);

// The zone build's actor step. Does nothing unless the level is a ULevel.
void bindZoneActors(UObject* level, ZoneBuildState& state);

// The 256 echoes of a reverb zone at the point, one per random ray, with delays
// at the speed of sound.
std::vector<ReverbEcho> traceEchoes(ZoneBuildState& state, const Vector& at, float speedOfSound);
// Merges the echoes down to six, sorts them by delay and turns them into bytes.
// A delay that is not a number counts as 0.
EchoBytes finishEchoes(std::vector<ReverbEcho> echoes);

// Sets the warp zone's WarpCoords and iWarpZone from the first opening of its
// leaf when a zone portal covers it; otherwise leaves them alone.
void setWarpData(ZoneBuildState& state, UObject* warpZone, int32_t leaf);

} // namespace vc
