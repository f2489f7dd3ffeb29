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
        // A user-data file replaces any earlier entry; a game-data file never does.
        if (path.parent_path().parent_path() == userData)
            r.packagePaths[key] = path;
        else
            r.packagePaths.try_emplace(key, path);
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
