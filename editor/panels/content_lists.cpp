/*
 * Finds which packages hold objects of given class kinds, lists one package's objects, builds the
 * quoted command lines for asset imports and new textures, and runs a paint step that reports
 * change. The package scan reads export tables and resolves class paths up the superclass chain,
 * while the object listing loads matching exports and merges them with objects already in memory.
 * Line builders first test required fields and safety, then append parameters that vanish when
 * empty, so an empty string is their one refusal signal. The functions keep no changing state of
 * their own; they work on the object registry, open linkers and the caller's paint state.
 */
#include "editor/panels/content_lists.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <unordered_set>

namespace vc::editor {
namespace {

namespace fs = std::filesystem;

bool named(const UObject* object, const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), object->name.toString()) != names.end();
}

// The object must have a class, since its pointer is dereferenced unchecked; the in-memory scan
// tests for null first. Superclasses are not considered here, unlike in classOfKind.
bool classListed(const UObject* object, const std::vector<std::string>& classNames) {
    return named(object->objectClass, classNames);
}

// The Package.Class path of the class of export `index`; empty for a class
// (an export without class).
std::string exportClassPath(const PackageFile& file, int32_t index, const std::string& packageName) {
    // The sign picks the table: 0 means the export is itself a class, a positive index is an
    // export of this same file, a negative one an import.
    const int32_t classIndex = file.exportAt(index).classIndex;
    if (classIndex == 0) return {};
    if (classIndex > 0) return packageName + "." + file.objectName(classIndex);
    // An import's outer chain ends at its package; a chain longer than the
    // table must loop.
    int32_t outer = classIndex;
    // Climbs from the class to the import without an outer. With class import -3 whose
    // packageIndex is -1, and import -1 whose packageIndex is 0, the path is the name of -1, a
    // dot, and the name of -3; groups in between are dropped.
    for (size_t steps = 0; file.importAt(outer).packageIndex < 0; ++steps) {
        if (steps > file.imports().size()) return {};
        outer = file.importAt(outer).packageIndex;
    }
    // A class import without an outer has no package to name, and a chain that ends at an export
    // (positive index) does not end at a package, so neither gives a path.
    if (outer == classIndex || file.importAt(outer).packageIndex != 0) return {};
    return file.objectName(outer) + "." + file.objectName(classIndex);
}

// Whether the class, or one of its superclasses, has one of the names.
bool classOfKind(const UClass* cls, const std::vector<std::string>& classNames) {
    // The depth cap ends the walk if the superclass links form a cycle. A null class, or a super
    // field that is not a class, ends it too.
    for (size_t depth = 0; cls && depth < 256; cls = dynamic_cast<const UClass*>(cls->superField), ++depth)
        if (named(cls, classNames)) return true;
    return false;
}

// The named int property of the object; 0 when its class has none.
int32_t intProperty(const UObject* object, const char* name) {
    if (!object->objectClass || !object->values) return 0;
    const UProperty* property = object->objectClass->findProperty(Name(name));
    if (!property || property->propertyType != PropertyType::IntProperty) return 0;
    int32_t value = 0;
    // Copying the bytes avoids assuming that the property storage is aligned for an int32_t.
    if (const uint8_t* bytes = object->propertyValue(Name(name), 0)) std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The four-iterator form of std::equal returns false for lists of different length instead of
// reading past the shorter one.
bool sameSparks(const std::vector<UFireTexture::Spark>& a, const std::vector<UFireTexture::Spark>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return std::memcmp(x.bytes, y.bytes, sizeof x.bytes) == 0; });
}

// An empty verb is allowed and yields just the parameters, each with its leading space, so that
// the result can be appended to a line already begun.
std::string paramsLine(const std::string& verb, const std::vector<std::pair<const char*, std::string>>& params) {
    std::string line = verb;
    for (const auto& [key, value] : params)
        line += quotedParam(key, value);
    return line;
}

// Whether every value is safe for the line's keys.
bool allSafe(const std::vector<std::string>& values, const std::vector<std::string>& keys) {
    return std::all_of(values.begin(), values.end(),
                       [&keys](const std::string& value) { return safeFieldValue(value, keys); });
}

} // namespace

std::vector<std::vector<std::string>> packagesHolding(const std::vector<std::vector<std::string>>& kinds) {
    std::vector<std::vector<std::string>> found(kinds.size());
    // Each class path's answer per kind, worked out once.
    std::map<std::string, std::vector<bool>> kindsOfClass;
    // The returned reference stays valid while later paths are added, because std::map does not
    // move its entries.
    const auto kindsOf = [&](const std::string& classPath) -> const std::vector<bool>& {
        auto [entry, added] = kindsOfClass.try_emplace(classPath, kinds.size(), false);
        if (!added) return entry->second;
        // Stays null when the lookup throws, which leaves every kind false; that answer is cached
        // as well, so a failing class is tried once per scan.
        UClass* cls = nullptr;
        try {
            cls = objects::findClass(classPath);
        } catch (const std::exception&) {
            // A class that cannot be loaded is of no kind.
        }
        for (size_t kind = 0; kind < kinds.size(); ++kind)
            entry->second[kind] = classOfKind(cls, kinds[kind]);
        return entry->second;
    };
    // Copied: a class lookup may record more package files.
    const std::map<std::string, fs::path> paths = objects::registry().packagePaths;
    for (const auto& [key, path] : paths) {
        const std::string name = path.stem().string();
        // Flags set before an exception stay set, so a file that fails midway still counts for the
        // kinds found up to then.
        std::vector<bool> holds(kinds.size(), false);
        try {
            // Owns the file when no linker has it open, and must outlive the reference `file`
            // taken below.
            std::unique_ptr<PackageFile> read;
            const Linker* linker = objects::findLinker(Name(name));
            if (!linker) read = PackageFile::open(path);
            const PackageFile& file = linker ? linker->packageFile() : *read;
            const auto count = int32_t(file.exports().size());
            // Export indices start at 1, as 0 stands for no object.
            for (int32_t index = 1; index <= count; ++index) {
                const std::string classPath = exportClassPath(file, index, name);
                if (classPath.empty()) continue;
                const std::vector<bool>& of = kindsOf(classPath);
                for (size_t kind = 0; kind < kinds.size(); ++kind)
                    holds[kind] = holds[kind] || of[kind];
            }
        } catch (const std::exception&) {
            // An unreadable or damaged file holds nothing.
        }
        for (size_t kind = 0; kind < kinds.size(); ++kind)
            if (holds[kind]) found[kind].push_back(name);
    }
    // The paths were visited in key order, which need not be the order of the file stems.
    for (std::vector<std::string>& names : found)
        std::sort(names.begin(), names.end());
    return found;
}

void addUniqueName(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) != names.end()) return;
    names.push_back(name);
    std::sort(names.begin(), names.end());
}

std::string qualifiedObjectName(const UObject* object) {
    // Builds from the innermost name outwards and stops at the object without an outer. For Tex in
    // group G of package P it goes from "Tex" to "G.Tex"; P is left out, and a package itself or
    // null gives an empty string.
    std::string path;
    for (const UObject* o = object; o && o->outer; o = o->outer)
        path = path.empty() ? o->name.toString() : o->name.toString() + "." + path;
    return path;
}

std::vector<UObject*> objectsOfClass(const std::string& packageName, const std::vector<std::string>& classNames) {
    std::vector<UObject*> list;
    // Stays null when loading fails; the in-memory objects are then still listed.
    Linker* linker = nullptr;
    try {
        linker = objects::loadPackageLinker(Name(packageName));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    if (linker) {
        const PackageFile& file = linker->packageFile();
        const auto count = int32_t(file.exports().size());
        for (int32_t index = 1; index <= count; ++index) {
            // Testing the name in the table first means that only exports of the wanted classes
            // are loaded.
            const std::string& className = file.className(index);
            if (std::find(classNames.begin(), classNames.end(), className) == classNames.end()) continue;
            UObject* object = nullptr;
            // Caught per export, so one that fails to load does not cost the rest of the list.
            try {
                object = linker->objectAt(index);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s\n", error.what());
            }
            if (object && !object->pendingKill) list.push_back(object);
        }
    }
    // Exports loaded above can turn up again among all objects; this set keeps each object listed
    // once.
    std::unordered_set<UObject*> listed(list.begin(), list.end());
    UObject* package = objects::findOrCreatePackage(Name(packageName));
    for (UObject* object : objects::allObjects()) {
        if (!object || object->pendingKill || !object->objectClass || object == package) continue;
        if (object->outermost() != package || !classListed(object, classNames)) continue;
        if (listed.insert(object).second) list.push_back(object);
    }
    // Keys are built once per object rather than in each comparison. The stable sort keeps names
    // that differ only in case in their found order, exports first.
    std::vector<std::pair<std::string, UObject*>> keyed;
    keyed.reserve(list.size());
    for (UObject* object : list)
        keyed.emplace_back(toLower(qualifiedObjectName(object)), object);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i)
        list[i] = keyed[i].second;
    return list;
}

std::string quotedParam(const std::string& key, const std::string& value) {
    return value.empty() ? std::string() : " " + key + "=\"" + value + "\"";
}

bool safeFieldValue(const std::string& value, const std::vector<std::string>& keys) {
    if (value.find_first_of("\"\r\n") != std::string::npos) return false;
    const std::string lower = toLower(value);
    // The key is matched anywhere, even inside a word: with key X, "box=2" is refused because it
    // contains "x=", while "box" passes.
    return std::none_of(keys.begin(), keys.end(), [&lower](const std::string& key) {
        return lower.find(toLower(key) + "=") != std::string::npos;
    });
}

std::string textureImportLine(const std::string& file, const std::string& package, const std::string& group,
                              const std::string& name, bool mipmaps, bool masked, const std::string& detail) {
    static const std::vector<std::string> keys = {"FILE", "PACKAGE", "GROUP", "NAME", "MIPS", "FLAGS", "DETAIL"};
    // Group, name and detail may be empty: an empty value passes the check and its parameter is
    // left out.
    if (file.empty() || package.empty() || !allSafe({file, package, group, name, detail}, keys)) return {};
    std::string line =
        paramsLine("textureimport", {{"FILE", file}, {"PACKAGE", package}, {"GROUP", group}, {"NAME", name}});
    line += mipmaps ? " MIPS=1" : " MIPS=0";
    if (masked) line += " FLAGS=2";
    return line + quotedParam("DETAIL", detail);
}

std::string textureNewLine(const std::string& name, const std::string& classPath, const std::string& package,
                           const std::string& group, int width, int height) {
    static const std::vector<std::string> keys = {"NAME", "CLASS", "PACKAGE", "GROUP", "USIZE", "VSIZE"};
    if (classPath.empty() || package.empty() || name.empty() || !allSafe({name, package, group}, keys)) return {};
    // CLASS is written without quotes between two parameter runs. Name Lava, class A.B, package P,
    // no group and size 8 by 8 give: texturenew NAME="Lava" CLASS=A.B PACKAGE="P" USIZE=8 VSIZE=8
    return paramsLine("texturenew", {{"NAME", name}}) + " CLASS=" + classPath +
           paramsLine("", {{"PACKAGE", package}, {"GROUP", group}}) + " USIZE=" + std::to_string(width) +
           " VSIZE=" + std::to_string(height);
}

std::string soundImportLine(const std::string& file, const std::string& package, const std::string& group,
                            const std::string& name) {
    static const std::vector<std::string> keys = {"FILE", "PACKAGE", "GROUP", "NAME"};
    if (file.empty() || package.empty() || !allSafe({file, package, group, name}, keys)) return {};
    return paramsLine("audioimport", {{"FILE", file}, {"PACKAGE", package}, {"GROUP", group}, {"NAME", name}});
}

std::string meshImportLine(const std::string& name, const std::string& package, const std::string& animFile,
                           const std::string& dataFile, bool levelOfDetail, const float scale[3]) {
    // Must name every key the line below writes, including the one-letter scale keys, or a field
    // could pass as one of them.
    static const std::vector<std::string> keys = {"MESH", "PACKAGE", "ANIVFILE", "DATAFILE", "MLOD", "X", "Y", "Z"};
    if (name.empty() || package.empty() || animFile.empty() || dataFile.empty() ||
        !allSafe({name, package, animFile, dataFile}, keys))
        return {};
    std::string line = paramsLine(
        "meshimport", {{"MESH", name}, {"PACKAGE", package}, {"ANIVFILE", animFile}, {"DATAFILE", dataFile}});
    line += levelOfDetail ? " MLOD=1" : " MLOD=0";
    char text[128];
    // %g keeps six significant digits and drops trailing zeros: scales 1, 1 and 0.25 become X=1
    // Y=1 Z=0.25. `scale` must point to three floats.
    std::snprintf(text, sizeof text, " X=%g Y=%g Z=%g", double(scale[0]), double(scale[1]), double(scale[2]));
    return line + text;
}

bool proceduralPaintChanged(UObject* texture, ProceduralPaintState& state, int x, int y, bool left, bool right) {
    if (!texture || !isPaintableTexture(texture)) return false;
    auto* fire = dynamic_cast<UFireTexture*>(texture);
    const char* countName = fire ? "NumSparks" : "NumDrops";
    const int32_t count = intProperty(texture, countName);
    // A copy, because the paint step may alter the texture's own list in place.
    std::vector<UFireTexture::Spark> sparks;
    if (fire) sparks = fire->sparks;
    proceduralPaint(texture, state, x, y, left, right);
    // The count alone decides for a texture that is not a fire texture; a step that leaves its
    // drop count equal returns false.
    if (intProperty(texture, countName) != count) return true;
    return fire && fire->sparks.size() == sparks.size() && !sameSparks(fire->sparks, sparks);
}

} // namespace vc::editor
