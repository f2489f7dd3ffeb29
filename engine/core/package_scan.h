#pragma once

#include "engine/core/name.h"

#include <filesystem>

namespace vc {

class Linker;

namespace objects {

// Records the game-data directory, maps every package name to its file in
// the package folders of the game data and the user data (user data wins),
// then boots Core.
void scanPackageDirectories(const std::filesystem::path& gameDataDirectory);
// A new linker for the package read from that file, replacing (retiring) any
// open linker of the same name; nothing is created or loaded yet. File
// errors reach the caller, with the old linker already retired.
Linker* openLinkerFromFile(Name packageName, const std::filesystem::path& file, bool restoreLatentActions);
// Whether a map file may be opened under that package name: not when the
// search has a package of scripts or content by that name, or a live package
// of it holds classes; the map would replace the linker their lookups read.
bool mapFileMayTakeName(Name packageName);
// Makes a map file written into the user's Maps folder while the program
// runs known to the search, as the start-up scan would have found it; any
// other file is left alone.
void noteUserMapFile(const std::filesystem::path& file);

} // namespace objects
} // namespace vc
