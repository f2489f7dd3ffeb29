#pragma once

#include <filesystem>

namespace vc::kit {

// The package name of the sample map the content tool writes.
inline constexpr const char* kSampleMapName = "Sample";

// Writes the sample map as <gameData>/Maps/Sample.vkm and returns its path:
// two box rooms joined by a doorway, the Gorvane deathmatch as the map's
// game, and a crate in each room. The player starts where the game spawns,
// at the origin in the first room. Needs an engine started on game data
// that holds the Gorvane package; throws on failure.
std::filesystem::path writeSampleMap(const std::filesystem::path& gameData);

} // namespace vc::kit
