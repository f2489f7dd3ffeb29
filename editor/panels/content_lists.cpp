#include "editor/panels/content_lists.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/directories.h"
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
#include <system_error>
#include <unordered_set>

namespace vc::editor {
namespace {

namespace fs = std::filesystem;

void collectStems(const fs::path& folder, const std::string& extension, std::vector<std::string>& names) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        if (toLower(it->path().extension().string()) == extension) names.push_back(it->path().stem().string());
}

bool classListed(const UObject* object, const std::vector<std::string>& classNames) {
    const std::string& own = object->objectClass->name.toString();
    return std::find(classNames.begin(), classNames.end(), own) != classNames.end();
}

// The named int property of the object; 0 when its class has none.
int32_t intProperty(const UObject* object, const char* name) {
    if (!object->objectClass || !object->values) return 0;
    const UProperty* property = object->objectClass->findProperty(Name(name));
    if (!property || property->propertyType != PropertyType::IntProperty) return 0;
    int32_t value = 0;
    if (const uint8_t* bytes = object->propertyValue(Name(name), 0)) std::memcpy(&value, bytes, sizeof value);
    return value;
}

bool sameSparks(const std::vector<UFireTexture::Spark>& a, const std::vector<UFireTexture::Spark>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return std::memcmp(x.bytes, y.bytes, sizeof x.bytes) == 0; });
}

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

std::vector<std::string> packageFilesOfType(const std::string& folder, const std::string& extension) {
    std::vector<std::string> names;
    collectStems(objects::registry().gameDataDirectory / folder, extension, names);
    try {
        collectStems(userDataDirectory() / folder, extension, names);
    } catch (const std::exception&) {
        // No usable user data directory: only the game data's packages.
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

void addUniqueName(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) != names.end()) return;
    names.push_back(name);
    std::sort(names.begin(), names.end());
}

std::string qualifiedObjectName(const UObject* object) {
    std::string path;
    for (const UObject* o = object; o && o->outer; o = o->outer)
        path = path.empty() ? o->name.toString() : o->name.toString() + "." + path;
    return path;
}

std::vector<UObject*> objectsOfClass(const std::string& packageName, const std::vector<std::string>& classNames) {
    std::vector<UObject*> list;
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
            const std::string& className = file.className(index);
            if (std::find(classNames.begin(), classNames.end(), className) == classNames.end()) continue;
            UObject* object = nullptr;
            try {
                object = linker->objectAt(index);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s\n", error.what());
            }
            if (object && !object->pendingKill) list.push_back(object);
        }
    }
    std::unordered_set<UObject*> listed(list.begin(), list.end());
    UObject* package = objects::findOrCreatePackage(Name(packageName));
    for (UObject* object : objects::allObjects()) {
        if (!object || object->pendingKill || !object->objectClass || object == package) continue;
        if (object->outermost() != package || !classListed(object, classNames)) continue;
        if (listed.insert(object).second) list.push_back(object);
    }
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
    return std::none_of(keys.begin(), keys.end(), [&lower](const std::string& key) {
        return lower.find(toLower(key) + "=") != std::string::npos;
    });
}

std::string textureImportLine(const std::string& file, const std::string& package, const std::string& group,
                              const std::string& name, bool mipmaps, bool masked, const std::string& detail) {
    static const std::vector<std::string> keys = {"FILE", "PACKAGE", "GROUP", "NAME", "MIPS", "FLAGS", "DETAIL"};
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
    static const std::vector<std::string> keys = {"MESH", "PACKAGE", "ANIVFILE", "DATAFILE", "MLOD", "X", "Y", "Z"};
    if (name.empty() || package.empty() || animFile.empty() || dataFile.empty() ||
        !allSafe({name, package, animFile, dataFile}, keys))
        return {};
    std::string line = paramsLine(
        "meshimport", {{"MESH", name}, {"PACKAGE", package}, {"ANIVFILE", animFile}, {"DATAFILE", dataFile}});
    line += levelOfDetail ? " MLOD=1" : " MLOD=0";
    char text[128];
    std::snprintf(text, sizeof text, " X=%g Y=%g Z=%g", double(scale[0]), double(scale[1]), double(scale[2]));
    return line + text;
}

bool proceduralPaintChanged(UObject* texture, ProceduralPaintState& state, int x, int y, bool left, bool right) {
    if (!texture || !isPaintableTexture(texture)) return false;
    auto* fire = dynamic_cast<UFireTexture*>(texture);
    const char* countName = fire ? "NumSparks" : "NumDrops";
    const int32_t count = intProperty(texture, countName);
    std::vector<UFireTexture::Spark> sparks;
    if (fire) sparks = fire->sparks;
    proceduralPaint(texture, state, x, y, left, right);
    if (intProperty(texture, countName) != count) return true;
    return fire && fire->sparks.size() == sparks.size() && !sameSparks(fire->sparks, sparks);
}

} // namespace vc::editor
