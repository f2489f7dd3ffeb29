#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace vc {

// Package file by package key: the file name without its extension,
// lower-cased byte by byte.
using PackagePaths = std::map<std::string, std::filesystem::path>;

// The package files of the game data's System, Textures, Sounds, Music and Maps
// folders and of the user data's System, Textures, Sounds, Music and Maps
// folders (files ending .v, .vtx, .vax, .vmx or .vkm in any letter case;
// subfolders and anything that is not a regular file are skipped). Among
// game-data folders the first file found for a key stays; a user-data file
// replaces whatever came before, so user data wins and its later folders win,
// except that a file of the user's Maps folder (where the editor saves maps)
// replaces only a map (.vkm): a map named like a script or content package
// must not hide it. Missing folders are skipped; other file-system errors
// propagate.
PackagePaths collectPackagePaths(const std::filesystem::path& gameDataDir,
                                 const std::filesystem::path& userDataDir);

// Whether the file is a map (ends .vkm in any letter case).
bool isMapFile(const std::filesystem::path& file);

// Whether a file found for a key in that folder of the user data may take the
// place of the file the key has (see collectPackagePaths).
bool userFileMayReplace(const std::filesystem::path& userFolder, const std::filesystem::path& existing);

} // namespace vc
