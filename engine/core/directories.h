#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vc {

// True when dir/System/Gorvane.v or dir/System/GorVane.v is a regular file
// (symbolic links followed). Only these two spellings count.
bool isGameDataDirectory(const std::filesystem::path& dir);

// Every place the game files may lie, in search order: KELVOX_GAME_DATA, the
// AppImage's folder + game-data, the program's folder + game-data, then each
// Steam library's steamapps/common/Varkan Clashmoria. Duplicates are kept.
std::vector<std::filesystem::path> gameDataCandidates();

// The first candidate that is a game-data directory, as built (not made
// absolute); the fallback unchanged when none is.
std::filesystem::path findGameDataDirectory(const std::filesystem::path& fallback);

// The folder that holds the running program (from /proc/self/exe), or the
// override when one is set; empty when it cannot be determined.
std::optional<std::filesystem::path> programDirectory();
// Replaces the program's folder for the game-data search; nullopt restores it.
void setProgramDirectoryOverride(std::optional<std::filesystem::path> dir);

// The four possible Steam installation roots under HOME; empty without HOME.
std::vector<std::filesystem::path> steamRootCandidates();

// The root itself, then every "path" entry of root/steamapps/libraryfolders.vdf
// in file order.
std::vector<std::filesystem::path> steamLibraryFolders(const std::filesystem::path& root);
// The "path" entries of a library list's text, in order: per line a key and
// a value, each a bare word or a quoted text with backslash escapes.
std::vector<std::filesystem::path> libraryListPaths(std::string_view text);

// The per-user folder for everything the programs write: kelvox under
// XDG_DATA_HOME (when set and not empty) or HOME/.local/share, else a private
// kelvox-<uid> folder in the temporary directory. Created (mode 0700) when
// missing; an existing folder is left as it is. Throws std::runtime_error when
// the temporary-directory fallback exists but is not a directory owned by this
// user, since another user could plant packages or ini files there.
std::filesystem::path userDataDirectory();

} // namespace vc
