/*
 * Maps lower-case package names to file paths by scanning five folders, first under the game data,
 * then under the user data. That order matters: the first file found for a name keeps it unless a
 * later user file is allowed to replace it.
 */
#include "engine/core/package_paths.h"

#include "engine/core/name.h"

#include <string_view>

namespace vc {

namespace fs = std::filesystem;

namespace {

bool isPackageExtension(const fs::path& extension) {
    std::string lower = toLower(extension.native());
    for (std::string_view known : {".v", ".vtx", ".vax", ".vmx", ".vkm"})
        if (lower == known) return true;
    return false;
}

void scanFolder(const fs::path& folder, bool userData, PackagePaths& paths) {
    // A missing folder is simply skipped; directory_iterator would throw on it.
    if (!fs::is_directory(folder)) return;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const fs::path file = entry.path().filename();
        if (!isPackageExtension(file.extension())) continue;
        // A directory or device named like a package would only fail later,
        // when the package is opened.
        std::error_code ec;
        if (!entry.is_regular_file(ec)) continue;
        // The key has no extension, so Foo.v and Foo.vtx compete for the same entry.
        std::string key = toLower(file.stem().native());
        const auto [at, added] = paths.try_emplace(key, entry.path());
        if (!added && userData && userFileMayReplace(folder, at->second)) at->second = entry.path();
    }
}

} // namespace

bool isMapFile(const fs::path& file) {
    return toLower(file.extension().native()) == ".vkm";
}

PackagePaths collectPackagePaths(const fs::path& gameDataDir, const fs::path& userDataDir) {
    PackagePaths paths;
    for (const char* folder : {"System", "Textures", "Sounds", "Music", "Maps"})
        scanFolder(gameDataDir / folder, false, paths);
    for (const char* folder : {"System", "Textures", "Sounds", "Music", "Maps"})
        scanFolder(userDataDir / folder, true, paths);
    return paths;
}

// A file in the user's Maps folder may take over Foo.vkm but not Foo.v; the other user folders
// replace either.
bool userFileMayReplace(const fs::path& userFolder, const fs::path& existing) {
    return userFolder.filename() != "Maps" || isMapFile(existing);
}

} // namespace vc
