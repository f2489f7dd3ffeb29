/*
 * Fills and consults the registry's map from lower-cased package names to files, and opens linkers
 * from files the caller names. The start-up scan and noteUserMapFile both go through
 * enterPackagePath, so one rule decides which file holds a key, however late the file appears.
 * openLinkerFromFile does not ask mapFileMayTakeName; a caller that needs that answer must ask
 * first.
 */
#include "engine/core/package_scan.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/directories.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/package_paths.h"
#include "engine/core/registry.h"

#include <string_view>

namespace vc::objects {

namespace {

// A user-data file replaces an earlier entry (a user map only a map); a
// game-data file never does.
void enterPackagePath(const std::string& key, const std::filesystem::path& path,
                      const std::filesystem::path& userData) {
    // An existing entry survives try_emplace. It gives way only to a file exactly two levels below
    // the user data, such as Maps/a.vkm.
    const auto [at, added] = registry().packagePaths.try_emplace(key, path);
    if (!added && path.parent_path().parent_path() == userData &&
        userFileMayReplace(path.parent_path(), at->second))
        at->second = path;
}

} // namespace

void scanPackageDirectories(const std::filesystem::path& gameDataDirectory) {
    Registry& r = registry();
    r.gameDataDirectory = gameDataDirectory;
    // The null entry occupies index 0 before bootCore runs.
    if (r.objects.empty()) r.objects.push_back(nullptr);
    std::filesystem::path userData = userDataDirectory();
    for (auto& [key, path] : collectPackagePaths(gameDataDirectory, userData))
        enterPackagePath(key, path, userData);
    bootCore();
}

void noteUserMapFile(const std::filesystem::path& file) {
    const std::filesystem::path userData = userDataDirectory();
    // The parent must be Maps itself, so a map in a subfolder is ignored, as in the scan.
    if (file.parent_path() != userData / "Maps" || !isMapFile(file)) return;
    enterPackagePath(toLower(file.stem().native()), file, userData);
}

bool mapFileMayTakeName(Name packageName) {
    const Registry& r = registry();
    const auto path = r.packagePaths.find(toLower(packageName.toString()));
    if (path != r.packagePaths.end() && !isMapFile(path->second)) return false;
    const auto package = r.packages.find(packageName);
    // A registered name may hold a null package, which blocks nothing.
    if (package == r.packages.end() || !package->second) return true;
    for (const UObject* object : allObjects())
        if (object && !object->pendingKill && object->outer == package->second &&
            dynamic_cast<const UClass*>(object))
            return false;
    return true;
}

Linker* openLinkerFromFile(Name packageName, const std::filesystem::path& file, bool restoreLatentActions) {
    detachLinker(packageName);
    // Owned locally until the registry takes it, so a failed open registers no new linker.
    auto linker = std::make_unique<Linker>(packageName, PackageFile::open(file));
    linker->restoreLatentActions = restoreLatentActions;
    Linker* raw = linker.get();
    registry().linkers[packageName] = std::move(linker);
    raw->packageObject = findOrCreatePackage(packageName);
    return raw;
}

} // namespace vc::objects
