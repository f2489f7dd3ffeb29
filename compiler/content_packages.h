#pragma once

// Content packages, filled by asset commands or with script classes, saved
// to files of their own.

#include <filesystem>
#include <string>

namespace vc {
class UObject;
}

namespace vc::compiler {

// Below the user data directory, by what the package holds: a class or a
// mesh System/<name>.v, else a Sound Sounds/<name>.vax, else a Music
// Music/<name>.vmx, else a texture or a font Textures/<name>.vtx, else
// System/<name>.v.
std::filesystem::path defaultContentPackagePath(UObject* package);

// Saves the package's objects (those of its file first, in the file's order)
// and records the target as the package's file. False with the writer's text.
bool saveContentPackage(UObject* package, const std::filesystem::path& target, std::string* error);

// FILE=<file> PACKAGE=<package>.<group>: saves the members of the group as a
// package named after the group to FILE= below the directory (found as
// resolvePathNoCase finds it, never above the directory), unless a key is
// missing, the PACKAGE= text has no dot or the file exists already (there or
// in the game data's System folder; all true, nothing written). False with
// the reason in `error` when the package has no file, the group is missing,
// or the write fails.
bool saveGroupCommand(UObject* package, const std::filesystem::path& directory, const std::string& line,
                      std::string* error);

} // namespace vc::compiler
