#include "engine/core/object_paths.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/file_replace.h"
#include "engine/core/linker.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/core/package_file.h"
#include "engine/core/registry.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace vc::compiler {
namespace {

// Groups made by asset commands.
constexpr uint32_t GroupFlags = 0x4;

bool isPackageObject(const UObject* object) {
    return object->objectClass && object->objectClass->name == Name("Package");
}

UObject* findGroup(UObject* outer, std::string_view component) {
    Name name = findName(component);
    if (name.isNone()) return nullptr;
    for (UObject* object : objects::allObjects())
        if (object && !object->pendingKill && object->outer == outer && object->name == name &&
            isPackageObject(object))
            return object;
    return nullptr;
}

bool pathExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

bool isDirectory(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

// The names of a directory in listing order, kept while the directory stays
// as it was: lookups walk directories of thousands of files, and one listing
// costs far more than the stat that shows it is still valid.
struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    std::shared_ptr<const std::vector<std::string>> names;
};

bool sameDirectory(const struct stat& info, const Listing& listing) {
    return info.st_dev == listing.device && info.st_ino == listing.inode &&
           info.st_mtim.tv_sec == listing.modified.tv_sec && info.st_mtim.tv_nsec == listing.modified.tv_nsec;
}

// A directory whose time stamp is this recent may change again within the
// same clock tick, which the stamp would not show; it is listed every time.
constexpr time_t SettledSeconds = 2;

std::vector<std::string> readNames(const fs::path& directory) {
    DIR* listing = ::opendir(directory.c_str());
    if (!listing)
        throw fs::filesystem_error("cannot list directory", directory,
                                   std::error_code(errno, std::generic_category()));
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

// The entry names of the directory in listing order. A directory that cannot
// be listed throws the file-system error.
std::shared_ptr<const std::vector<std::string>> entryNames(const fs::path& directory) {
    static std::mutex mutex;
    static std::unordered_map<std::string, Listing> cache;
    struct stat before {};
    if (::stat(directory.c_str(), &before) != 0)
        return std::make_shared<const std::vector<std::string>>(readNames(directory)); // throws the reason
    {
        std::lock_guard lock(mutex);
        auto it = cache.find(directory.native());
        if (it != cache.end() && sameDirectory(before, it->second)) return it->second.names;
    }
    auto names = std::make_shared<const std::vector<std::string>>(readNames(directory));
    struct stat after {};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    Listing listing{before.st_dev, before.st_ino, before.st_mtim, names};
    if (::stat(directory.c_str(), &after) == 0 && sameDirectory(after, listing) &&
        before.st_mtim.tv_sec + SettledSeconds < now.tv_sec) {
        std::lock_guard lock(mutex);
        cache[directory.native()] = std::move(listing);
    }
    return names;
}

// The components of a relative path (backslashes count as slashes), read
// lexically: "." is dropped, ".." takes back the component before it and
// climbs no higher than the base, and a leading slash names no root. A FILE=
// value from someone else's script package thereby names only files inside
// the folder it is resolved against, and the search below never walks a
// component that a later ".." undoes.
std::vector<std::string> normalComponents(const std::string& relativePath) {
    std::vector<std::string> components;
    size_t start = 0;
    while (start <= relativePath.size()) {
        size_t end = relativePath.find_first_of("/\\", start);
        if (end == std::string::npos) end = relativePath.size();
        std::string_view part(relativePath.data() + start, end - start);
        if (part == "..") {
            if (!components.empty()) components.pop_back();
        } else if (!part.empty() && part != ".") {
            components.emplace_back(part);
        }
        start = end + 1;
    }
    return components;
}

// A directory as the search meets it: its identity, and whether it is one.
struct DirectoryId {
    dev_t device = 0;
    ino_t inode = 0;
};

bool directoryId(const fs::path& path, DirectoryId& id) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    id = {info.st_dev, info.st_ino};
    return true;
}

// A directory and the index of the component to be found in it.
struct SearchKey {
    dev_t device;
    ino_t inode;
    size_t index;
    bool operator==(const SearchKey&) const = default;
};

struct SearchKeyHash {
    size_t operator()(const SearchKey& key) const {
        size_t h = std::hash<uint64_t>()(uint64_t(key.inode));
        h ^= std::hash<uint64_t>()(uint64_t(key.device)) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        return h ^ (std::hash<size_t>()(key.index) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
    }
};

} // namespace

UObject* resolvePackagePath(const std::string& path, bool create) {
    size_t dot = path.find('.');
    if (dot == std::string::npos || dot == 0) return nullptr;
    UObject* current = objects::findOrCreatePackage(Name(path.substr(0, dot)));
    std::string_view rest = std::string_view(path).substr(dot + 1);
    while (!rest.empty()) {
        size_t next = rest.find('.');
        std::string_view component = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        // Doubled or trailing dots name nothing.
        if (component.empty()) continue;
        UObject* child = findGroup(current, component);
        if (!child) {
            if (!create) return nullptr;
            child = objects::constructObject(objects::findOrCreateIntrinsicClass(Name("Package")), current,
                                             Name::intern(component), GroupFlags);
            if (!child) return nullptr;
        }
        current = child;
    }
    return current;
}

bool packageFileListsObject(UObject* package, const std::string& objectName) {
    if (!package) return true;
    Linker* linker = objects::findLinker(package->name);
    if (!linker) return true;
    const PackageFile& file = linker->packageFile();
    for (int32_t i = 1; i <= int32_t(file.exports().size()); ++i) {
        if (!equalsIgnoreCase(file.objectName(i), objectName)) continue;
        if (file.className(i) == "Class") continue;
        return true;
    }
    return false;
}

bool findDirectoryEntryNoCase(const fs::path& directory, const std::vector<std::string>& components,
                              size_t index, fs::path& found) {
    // Depth first, on the heap: the component as written, then every other
    // entry equal to it ignoring case, in listing order. A directory that
    // failed for a component index fails again however it was reached (a
    // case twin, a link, a ".."), so it is searched once for that index:
    // the work grows with the directories met, not with the ways to them.
    struct Level {
        fs::path directory;
        SearchKey key;
        bool writtenTried = false;
        std::shared_ptr<const std::vector<std::string>> names;
        size_t next = 0;
    };
    std::unordered_set<SearchKey, SearchKeyHash> failed;
    std::vector<Level> levels;
    // Whether the path completes the search; else a level may have been opened for it.
    auto enter = [&](fs::path path, size_t at) {
        if (at == components.size()) {
            if (!pathExists(path)) return false;
            found = std::move(path);
            return true;
        }
        DirectoryId id;
        if (!directoryId(path, id)) return false;
        SearchKey key{id.device, id.inode, at};
        if (!failed.contains(key)) levels.push_back(Level{std::move(path), key, false, nullptr, 0});
        return false;
    };
    if (enter(directory, index)) return true;
    while (!levels.empty()) {
        Level& level = levels.back();
        const std::string& component = components[level.key.index];
        fs::path candidate;
        if (!level.writtenTried) {
            level.writtenTried = true;
            candidate = level.directory / component;
        } else {
            if (!level.names) level.names = entryNames(level.directory);
            const std::vector<std::string>& names = *level.names;
            while (level.next < names.size() &&
                   (names[level.next] == component || !equalsIgnoreCase(names[level.next], component)))
                ++level.next;
            if (level.next == names.size()) {
                failed.insert(level.key);
                levels.pop_back();
                continue;
            }
            candidate = level.directory / names[level.next++];
        }
        // The level may move when the next one is opened.
        if (enter(std::move(candidate), level.key.index + 1)) return true;
    }
    return false;
}

fs::path resolvePathNoCase(const fs::path& base, const std::string& relativePath) {
    std::vector<std::string> components = normalComponents(relativePath);
    fs::path found;
    if (findDirectoryEntryNoCase(base, components, 0, found)) return found;

    fs::path current = base;
    // Below a path that does not exist nothing can match; the rest is appended as written.
    bool missing = false;
    for (const std::string& component : components) {
        fs::path joined = current / component;
        if (!missing) {
            if (pathExists(joined)) {
                current = std::move(joined);
                continue;
            }
            missing = !isDirectory(current);
        }
        if (missing) {
            current = std::move(joined);
            continue;
        }
        fs::path match = joined;
        auto names = entryNames(current);
        for (const std::string& name : *names) {
            if (equalsIgnoreCase(name, component)) {
                match = current / name;
                break;
            }
        }
        current = std::move(match);
    }
    return current;
}

std::vector<std::string> relativePathComponents(const std::string& relativePath) {
    return normalComponents(relativePath);
}

PackagesFolder packagesFolder(const fs::path& directory, const UObject* package) {
    const UObject* outermost = package;
    while (outermost && outermost->outer)
        outermost = outermost->outer;
    if (!outermost || outermost->name.isNone()) return {directory, {}};
    const std::string packageName = outermost->name.toString();
    std::vector<fs::path> parts;
    for (const fs::path& part : directory.lexically_normal())
        if (!part.empty()) parts.push_back(part);
    for (size_t i = parts.size(); i-- > 0;) {
        if (!equalsIgnoreCase(parts[i].native(), packageName)) continue;
        PackagesFolder folder;
        for (size_t k = 0; k < i; ++k)
            folder.root /= parts[k];
        // A relative directory that starts with the package folder: the current one holds it.
        if (folder.root.empty()) folder.root = ".";
        for (size_t k = i; k < parts.size(); ++k)
            folder.below.push_back(parts[k].native());
        return folder;
    }
    return {directory, {}};
}

bool assetFilePath(const fs::path& directory, const UObject* package, const std::string& name,
                   fs::path& found) {
    PackagesFolder folder = packagesFolder(directory, package);
    std::vector<std::string>& components = folder.below;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        std::string_view part(name.data() + start, end - start);
        if (part == "..") {
            if (components.empty()) return false;
            components.pop_back();
        } else if (!part.empty() && part != ".") {
            components.emplace_back(part);
        }
        start = end + 1;
    }
    std::string relative;
    for (const std::string& component : components)
        relative += (relative.empty() ? "" : "/") + component;
    found = resolvePathNoCase(folder.root, relative);
    return true;
}

std::string outsidePackagesWarning(const std::string& name) {
    return "Warning: " + name + " lies outside the folder that holds the packages";
}

fs::path findFileNoCase(const fs::path& directory, const std::string& relativePath) {
    fs::path found = resolvePathNoCase(directory, relativePath);
    if (pathExists(found)) return found;
    const fs::path& gameData = objects::registry().gameDataDirectory;
    // Without a game-data directory there is no second place to look.
    if (gameData.empty()) return found;
    return resolvePathNoCase(gameData / "System", relativePath);
}

namespace {

void makeParentFolder(const fs::path& path) {
    if (!path.has_parent_path()) return;
    std::error_code ignored; // the write then fails
    fs::create_directories(path.parent_path(), ignored);
}

void makeParentFolders(std::span<const FileBytes> files) {
    std::unordered_set<std::string> made;
    for (const FileBytes& file : files)
        if (made.insert(file.path.parent_path().string()).second) makeParentFolder(file.path);
}

} // namespace

bool writeFileBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    makeParentFolder(path);
    return replaceFileBytes(path, bytes);
}

std::vector<bool> writeEachFileBytes(std::span<const FileBytes> files) {
    makeParentFolders(files);
    return replaceEachFileBytes(files);
}

bool writeFilesBytes(std::span<const FileBytes> files, size_t* failed) {
    makeParentFolders(files);
    return replaceFilesBytes(files, failed);
}

void loadPackageContents(UObject* package) {
    Linker* linker = objects::findLinker(package->name);
    if (!linker) return;
    const int32_t count = int32_t(linker->packageFile().exports().size());
    for (int32_t i = 1; i <= count; ++i)
        objects::ensureLoaded(linker->objectAt(i));
    objects::flushLoadQueue();
}

} // namespace vc::compiler
