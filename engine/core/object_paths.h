#pragma once

#include "engine/core/file_replace.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vc {

class UObject;

namespace compiler {

// The group that a dotted path Pkg.Group[.Sub...] names: the package is found
// or created whatever `create` says; each group is the first live child of
// class Package with that name (any case), made with flags 0x4 when missing
// and `create` is set, else the result is null. A path without a dot is null
// and creates nothing; "Pkg." is the package itself.
UObject* resolvePackagePath(const std::string& path, bool create);

// Creates and loads every export of the package's open file, if it has one.
void loadPackageContents(UObject* package);

// Whether the package's opened file has an export of that name (any case)
// that is not a class. True for a null package or one without an opened file,
// since nothing then says the object is missing.
bool packageFileListsObject(UObject* package, const std::string& objectName);

// Depth-first search for components[index...] below `directory`: the
// component as written first, then every entry equal to it ignoring case in
// listing order. On success `found` holds the existing path. A directory is
// searched at most once for each component index, however many paths lead
// to it.
bool findDirectoryEntryNoCase(const std::filesystem::path& directory,
                              const std::vector<std::string>& components, size_t index,
                              std::filesystem::path& found);

// A relative path (backslashes count as slashes) found below the base
// whatever the letter case of its components; when nothing exists, the best
// guess, with every component that matched in its on-disk case. "." and ".."
// are read lexically first and never climb above the base; a leading slash
// counts as none. Listing an unreadable directory throws the file-system error.
std::filesystem::path resolvePathNoCase(const std::filesystem::path& base, const std::string& relativePath);

// The components of a relative path as resolvePathNoCase reads them:
// backslashes are slashes, "." is dropped and ".." takes back the component
// before it, never climbing above the start.
std::vector<std::string> relativePathComponents(const std::string& relativePath);

// The folder that holds the package folders, as an asset line of `package`
// run from `directory` sees it: the parent of the innermost folder of the
// directory's path named like the package (any case), with the way down from
// it to the directory (that folder first); the directory itself, with no way
// down, when no folder of its path is named so.
struct PackagesFolder {
    std::filesystem::path root;
    std::vector<std::string> below;
};
PackagesFolder packagesFolder(const std::filesystem::path& directory, const UObject* package);

// The file an asset line (FILE=, DATAFILE= and the like) of `package` run
// from `directory` names: ".." climbs from the directory as far as the folder
// that holds the package folders and no further; the rest is found as
// resolvePathNoCase finds it. Import and export both take their files from
// here, so they agree. False, and `found` untouched, for a name that climbs
// above that folder.
bool assetFilePath(const std::filesystem::path& directory, const UObject* package, const std::string& name,
                   std::filesystem::path& found);
// The warning for a name assetFilePath refuses.
std::string outsidePackagesWarning(const std::string& name);

// resolvePathNoCase below the directory, else below the game data's System
// folder (that guess is returned whether or not it exists).
std::filesystem::path findFileNoCase(const std::filesystem::path& directory, const std::string& relativePath);

// Writes the file whole through path.tmp, which then replaces the target, so
// a failed write leaves the old file. Missing folders are created first. True
// only when every step succeeded; on failure no .tmp is left behind.
bool writeFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// writeFileBytes for many files that do not depend on each other, with the
// disk work shared (replaceEachFileBytes): a failed file leaves its old one
// and the others go on. Entry i tells whether file i was written.
std::vector<bool> writeEachFileBytes(std::span<const FileBytes> files);
// writeFileBytes for files that belong together (replaceFilesBytes): all are
// written or none is. On failure `failed`, when given, is set to the index
// of the first file that could not be written.
bool writeFilesBytes(std::span<const FileBytes> files, size_t* failed = nullptr);

} // namespace compiler
} // namespace vc
