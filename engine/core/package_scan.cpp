#include "engine/core/package_scan.h"

#include "engine/core/class_lookup.h"
#include "engine/core/directories.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/package_paths.h"
#include "engine/core/registry.h"

namespace vc::objects {

void scanPackageDirectories(const std::filesystem::path& gameDataDirectory) {
    Registry& r = registry();
    r.gameDataDirectory = gameDataDirectory;
    if (r.objects.empty()) r.objects.push_back(nullptr);
    std::filesystem::path userData = userDataDirectory();
    for (auto& [key, path] : collectPackagePaths(gameDataDirectory, userData)) {
        // A user-data file replaces an earlier entry (a user map only a map);
        // a game-data file never does.
        const auto [at, added] = r.packagePaths.try_emplace(key, path);
        if (!added && path.parent_path().parent_path() == userData &&
            userFileMayReplace(path.parent_path(), at->second))
            at->second = path;
    }
    bootCore();
}

Linker* openLinkerFromFile(Name packageName, const std::filesystem::path& file, bool restoreLatentActions) {
    detachLinker(packageName);
    auto linker = std::make_unique<Linker>(packageName, PackageFile::open(file));
    linker->restoreLatentActions = restoreLatentActions;
    Linker* raw = linker.get();
    registry().linkers[packageName] = std::move(linker);
    raw->packageObject = findOrCreatePackage(packageName);
    return raw;
}

} // namespace vc::objects
