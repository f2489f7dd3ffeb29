#pragma once

#include <filesystem>

namespace vc::kit {

// The package name of the box-room map the content tool writes for the tests
// and benchmarks (the game's own maps are built from their sources).
inline constexpr const char* kBoxRoomsMapName = "BoxRooms";

// Writes the box-room map as <gameData>/Maps/BoxRooms.vkm and returns its path:
// two box rooms joined by a doorway, the Gorvane deathmatch as the map's
// game, and a crate in each room. The player starts where the game spawns,
// at the origin in the first room. Needs an engine started on game data
// that holds the Gorvane package; throws on failure.
std::filesystem::path writeBoxRoomsMap(const std::filesystem::path& gameData);

} // namespace vc::kit
