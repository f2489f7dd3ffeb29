/*
 * Chooses a file for a package by what it holds, and saves either a whole package or the members
 * of one group as a package of their own. Each of these operations loads the package's contents
 * before collecting its objects, so that the choice and the saved file reflect what is in its file
 * as well as in memory.
 */
#include "compiler/content_packages.h"

#include "compiler/script_package.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/command_grammar.h"
#include "engine/core/directories.h"
#include "engine/core/object.h"
#include "engine/core/object_paths.h"
#include "engine/core/package_output.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace vc::compiler {
namespace {

void createParentDirectories(const fs::path& file) {
    std::error_code ignored; // the write then fails and says why
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ignored);
}

bool liesInside(const UObject* object, const UObject* group) {
    // Starts at the object's outer, so a group does not lie inside itself, while members of nested
    // groups do count.
    for (const UObject* outer = object->outer; outer; outer = outer->outer)
        if (outer == group) return true;
    return false;
}

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

} // namespace

fs::path defaultContentPackagePath(UObject* package) {
    loadPackageContents(package);
    // Flags are gathered over all objects first, because the order of the tests below decides, not
    // the order of the objects: one mesh among fifty textures still sends the package to System.
    bool code = false, sounds = false, music = false, textures = false;
    for (UObject* object : collectPackageObjects(package)) {
        if (dynamic_cast<UClass*>(object) || dynamic_cast<UMesh*>(object))
            code = true;
        else if (dynamic_cast<USound*>(object))
            sounds = true;
        else if (dynamic_cast<UMusic*>(object))
            music = true;
        else if (dynamic_cast<UTexture*>(object) || dynamic_cast<UFont*>(object))
            textures = true;
    }
    const std::string name = package->name.toString();
    const fs::path root = userDataDirectory();
    if (code) return root / "System" / (name + ".v");
    if (sounds) return root / "Sounds" / (name + ".vax");
    if (music) return root / "Music" / (name + ".vmx");
    if (textures) return root / "Textures" / (name + ".vtx");
    return root / "System" / (name + ".v");
}

bool saveContentPackage(UObject* package, const fs::path& target, std::string* error) {
    loadPackageContents(package);
    createParentDirectories(target);
    // Objects of the package's file come first, in the file's order.
    if (!saveScriptPackage(package, collectPackageObjects(package), target, error)) return false;
    // Recorded only after a successful write, so a failed save leaves the earlier path in place.
    objects::setPackagePath(package->name, target);
    return true;
}

bool saveGroupCommand(UObject* package, const fs::path& directory, const std::string& line,
                      std::string* error) {
    std::string file, path;
    // Returning true with nothing written means the command did not apply; false is kept for real
    // failures.
    if (!parseString(line, "FILE=", file) || !parseString(line, "PACKAGE=", path)) return true;
    const size_t dot = path.find('.');
    // ".Group" names no package either.
    if (dot == std::string::npos || dot == 0) return true;
    std::error_code ignored;
    if (fs::exists(findFileNoCase(directory, file), ignored)) return true;
    // Written where the test above looked first, below the directory and
    // never above it: an existing file is never overwritten.
    const fs::path target = resolvePathNoCase(directory, file);

    UObject* owner = objects::findOrCreatePackage(Name::intern(path.substr(0, dot)));
    // The package passed in may exist only in memory and is accepted as it is; any other must
    // yield a linker before its group can be looked up.
    if (owner != package && !objects::loadPackageLinker(owner->name)) {
        setError(error, "package " + owner->name.toString() + " not found");
        return false;
    }
    loadPackageContents(owner);
    UObject* group = resolvePackagePath(path, false);
    if (!group) {
        setError(error, "group " + path + " not found");
        return false;
    }
    std::vector<UObject*> members = collectPackageObjects(owner);
    // Keeps members at any depth, in the order collected. The group itself drops out, since it
    // takes the place of the package in the new file.
    std::erase_if(members, [group](const UObject* object) { return !liesInside(object, group); });

    createParentDirectories(target);
    return saveScriptPackage(group, members, target, error);
}

} // namespace vc::compiler
