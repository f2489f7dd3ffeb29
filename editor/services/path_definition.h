#pragma once

namespace vc {

class ULevel;

// Removes the level's navigation network: the reach specs, the navigation
// point chain and lists, and the marker actors the definition or the game
// made. Nothing happens for a null or empty level.
void undefinePaths(ULevel* level);
// Builds the network from the level's navigation points: warp zone markers,
// the chain, special links of lifts, teleporters and warp zones, walked
// links between points less than 1000 units apart, pruning of links a short
// detour makes redundant, and the points seen but reached only by a long way
// round. Expects an undefined level.
void definePaths(ULevel* level);

} // namespace vc
