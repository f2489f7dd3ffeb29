#include "engine/core/linker.h"

#include "engine/core/chain_walk.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/field.h"
#include "engine/core/function.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/text_buffer.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace vc {

namespace {

// Exports with these flags exist only for the editor.
constexpr uint32_t EditorOnlyFlags = 0x00100000 | 0x00200000;
// The class chain of an export is followed through package data for at most
// this many names when its native kind is chosen.
constexpr int MaxKindSteps = 128;
// Creating an export first creates its outer and its class, and theirs, so a
// chain in the file as long as its export table would nest as deep on the
// stack. Real packages nest a handful of levels; a few thousand exhaust the
// stack (sooner under the address sanitizer).
constexpr int MaxOuterDepth = 256;
constexpr int MaxExportNesting = 1024;
int exportNesting = 0;
// Value blocks of one package: real content takes a few times its file size
// (an actor's block of a few KB comes with a few KB of tags and records); a
// small file naming many instances of a large class must not take gigabytes.
constexpr int64_t ValueBytesAllowance = int64_t(32) << 20;
constexpr int64_t ValueBytesPerFileByte = 64;

const Name& classNameName() {
    static const Name name("Class");
    return name;
}

const Name& objectNameName() {
    static const Name name("Object");
    return name;
}

// Whether the name is one at which the native-kind walk stops, remembered per
// name since the walk runs for every export created.
bool isIntrinsicKindName(Name name) {
    static std::unordered_map<Name, bool> known;
    auto [it, inserted] = known.try_emplace(name, false);
    if (inserted) it->second = objects::intrinsicSuperclasses().contains(toLower(name.toString()));
    return it->second;
}

std::unique_ptr<UObject> makePropertyObject(PropertyType type) {
    return std::make_unique<UProperty>(type);
}

} // namespace

Linker::Linker(Name name, std::unique_ptr<PackageFile> packageFile)
    : packageName(name), file(std::move(packageFile)) {
    static uint64_t linkersMade = 0;
    sequence = ++linkersMade;
    names.reserve(file->names().size());
    for (const PackageFile::NameEntry& entry : file->names())
        names.push_back(Name::intern(entry.text));
    exportObjects.assign(file->exports().size(), nullptr);
    importObjects.assign(file->imports().size(), nullptr);
    importResolved.assign(file->imports().size(), false);
}

Linker::~Linker() = default;

void Linker::fail(const char* text) const {
    throw std::runtime_error(text + packageName.toString());
}

Name Linker::globalName(int32_t nameIndex) const {
    if (nameIndex < 0 || size_t(nameIndex) >= names.size()) fail("name index out of range in ");
    return names[size_t(nameIndex)];
}

Name Linker::readName(PackageReader& reader) const {
    return globalName(reader.readCompactIndex());
}

int32_t Linker::findExport(Name objectName, Name className, std::string_view path) const {
    const auto& exports = file->exports();
    for (size_t i = 0; i < exports.size(); ++i) {
        const PackageFile::ExportEntry& entry = exports[i];
        if (globalName(entry.objectName) != objectName) continue;
        int32_t number = int32_t(i + 1);
        if (!className.isNone()) {
            Name exportClass = entry.classIndex == 0 ? classNameName() : objectNameOf(entry.classIndex);
            if (exportClass != className) continue;
        }
        if (path == "*" || (path.empty() && entry.packageIndex == 0) ||
            equalsIgnoreCase(file->objectPath(number), path))
            return number;
    }
    return 0;
}

Name Linker::objectNameOf(int32_t packageIndex) const {
    if (packageIndex == 0) return Name();
    int32_t nameIndex =
        packageIndex < 0 ? file->importAt(packageIndex).objectName : file->exportAt(packageIndex).objectName;
    return globalName(nameIndex);
}

int32_t Linker::outermostImport(int32_t packageIndex) const {
    // A chain of distinct imports cannot be longer than the import table.
    size_t steps = 0;
    for (int32_t outer; (outer = file->importAt(packageIndex).packageIndex) < 0; packageIndex = outer)
        if (++steps > file->imports().size()) fail("circular outer chain in ");
    return packageIndex;
}

UObject* Linker::objectAt(int32_t packageIndex) {
    if (packageIndex == 0) return nullptr;
    if (packageIndex < 0) {
        int64_t position = -int64_t(packageIndex) - 1;
        if (position >= int64_t(importObjects.size())) fail("import reference out of range in ");
        if (importResolved[size_t(position)]) return importObjects[size_t(position)];
        // Marked first: a request made while the import resolves gets null.
        importResolved[size_t(position)] = true;
        UObject* object = resolveImport(packageIndex);
        importObjects[size_t(position)] = object;
        return object;
    }
    if (size_t(packageIndex) > exportObjects.size()) fail("export reference out of range in ");
    if (UObject* object = exportObjects[size_t(packageIndex) - 1]) return object;
    if (!objects::editorMode() && (file->exportAt(packageIndex).objectFlags & EditorOnlyFlags))
        return nullptr;
    return createExport(packageIndex);
}

UObject* Linker::readObject(PackageReader& reader) {
    return objectAt(reader.readCompactIndex());
}

Name Linker::nativeKind(const PackageFile::ExportEntry& entry) {
    if (entry.classIndex == 0) return classNameName();
    const auto& factories = objects::registry().classFactories;
    Linker* at = this;
    int32_t classRef = entry.classIndex;
    for (int examined = 0; examined < MaxKindSteps && classRef != 0; ++examined) {
        Name className = at->objectNameOf(classRef);
        if (isIntrinsicKindName(className) || factories.contains(className)) return className;
        if (classRef > 0) {
            classRef = at->file->exportAt(classRef).superIndex;
            continue;
        }
        int32_t package = at->outermostImport(classRef);
        Linker* home = objects::loadPackageLinker(at->objectNameOf(package));
        if (!home) break;
        int32_t found = home->findExport(className, classNameName(), at->file->objectPath(classRef));
        if (found == 0) return className;
        at = home;
        classRef = home->file->exportAt(found).superIndex;
    }
    return objectNameName();
}

UObject* Linker::createExport(int32_t exportNumber) {
    const PackageFile::ExportEntry& entry = file->exportAt(exportNumber);
    objects::Registry& registry = objects::registry();
    // Paths, outermost lookups and the loop check below walk the whole outer
    // chain, so its depth in the file is bounded. The walk ends at an import
    // and at this export (a loop, refused below).
    int depth = 0;
    for (int32_t outer = entry.packageIndex; outer > 0 && outer != exportNumber;
         outer = file->exportAt(outer).packageIndex)
        if (++depth > MaxOuterDepth) fail("outer chain too deep in ");
    if (exportNesting >= MaxExportNesting) fail("exports nested too deep in ");
    struct Nested {
        Nested() { ++exportNesting; }
        ~Nested() { --exportNesting; }
    } nested;

    Name name = globalName(entry.objectName);
    UObject* object = objects::newObjectOfKind(nativeKind(entry)).release(); // the registry's from here on
    object->name = name;
    registry.usedNames.insert(object->name);
    object->objectFlags = entry.objectFlags;
    object->linker = this;
    object->loaded = false;
    object->exportIndex = exportNumber;

    // Stored and registered before the outer and class are looked up, so that
    // references back to this export reach this object.
    exportObjects[size_t(exportNumber) - 1] = object;
    objects::registerObject(object);

    UObject* outer = entry.packageIndex != 0 ? objectAt(entry.packageIndex) : packageObject;
    // Outers are followed by every path and outermost lookup; one that leads
    // back to this object (possible only with damaged packages) is refused.
    bool circular = walkChain(
        outer, [](UObject* o) { return o->outer; }, [object](UObject* o) { return o == object; });
    if (circular) fail("circular outer chain in ");
    object->outer = outer;

    if (entry.classIndex == 0) {
        object->objectClass =
            registry.classClass ? registry.classClass : objects::findOrCreateIntrinsicClass(classNameName());
    } else {
        auto* cls = dynamic_cast<UClass*>(objectAt(entry.classIndex));
        if (!cls) {
            std::fprintf(stderr, "warning: missing class for %s\n", object->pathName().c_str());
            cls = objects::bootCore();
        }
        object->objectClass = cls;
    }

    objects::queueForLoad(object);
    return object;
}

UObject* Linker::resolveImport(int32_t packageIndex) {
    const PackageFile::ImportEntry& entry = file->importAt(packageIndex);
    Name objectName = globalName(entry.objectName);
    Name className = globalName(entry.className);

    if (entry.packageIndex == 0) {
        objects::loadPackageLinker(objectName);
        return objects::findOrCreatePackage(objectName);
    }

    Name package = objectNameOf(outermostImport(packageIndex));
    Linker* home = objects::loadPackageLinker(package);
    if (!home) {
        std::fprintf(stderr, "warning: package %s not found for %s\n", package.c_str(), objectName.c_str());
        return nullptr;
    }
    std::string path = file->objectPath(packageIndex);
    if (int32_t found = home->findExport(objectName, className, path)) return home->objectAt(found);
    if (className == classNameName()) {
        if (objects::isKnownIntrinsicClass(objectName)) return objects::findOrCreateIntrinsicClass(objectName);
        UClass*& standIn = standInClasses[objectName];
        if (!standIn) standIn = objects::makeStandInClass(objectName);
        return standIn;
    }
    if (int32_t found = home->findExport(objectName, className, "*")) return home->objectAt(found);
    std::fprintf(stderr, "warning: cannot resolve %s %s.%s.%s\n", className.c_str(), package.c_str(),
                 path.c_str(), objectName.c_str());
    return nullptr;
}

void Linker::setExportObject(int32_t exportNumber, UObject* object) {
    exportObjects.at(size_t(exportNumber) - 1) = object;
}

void Linker::chargeValueBlock(int64_t size) {
    int64_t budget = ValueBytesAllowance + ValueBytesPerFileByte * int64_t(file->bytes().size());
    int64_t charged = valueBytes + std::max<int64_t>(size, 1);
    if (charged > budget) fail("too much value data for the size of ");
    valueBytes = charged;
}

void Linker::forgetImports(const std::unordered_set<UObject*>& gone) {
    for (UObject*& object : importObjects)
        if (object && gone.contains(object)) object = nullptr;
}

namespace objects {

std::unique_ptr<UObject> newObjectOfKind(Name kind) {
    using Make = std::unique_ptr<UObject> (*)();
    using enum PropertyType;
    static const std::unordered_map<std::string, Make> scriptKinds = {
        {"function", []() -> std::unique_ptr<UObject> { return std::make_unique<UFunction>(); }},
        {"state", []() -> std::unique_ptr<UObject> { return std::make_unique<UState>(); }},
        {"struct", []() -> std::unique_ptr<UObject> { return std::make_unique<UStruct>(); }},
        {"class", []() -> std::unique_ptr<UObject> { return std::make_unique<UClass>(); }},
        {"const", []() -> std::unique_ptr<UObject> { return std::make_unique<UConst>(); }},
        {"enum", []() -> std::unique_ptr<UObject> { return std::make_unique<UEnum>(); }},
        {"textbuffer", []() -> std::unique_ptr<UObject> { return std::make_unique<UTextBuffer>(); }},
        {"byteproperty", [] { return makePropertyObject(ByteProperty); }},
        {"intproperty", [] { return makePropertyObject(IntProperty); }},
        {"boolproperty", [] { return makePropertyObject(BoolProperty); }},
        {"floatproperty", [] { return makePropertyObject(FloatProperty); }},
        {"objectproperty", [] { return makePropertyObject(ObjectProperty); }},
        {"classproperty", [] { return makePropertyObject(ClassProperty); }},
        {"nameproperty", [] { return makePropertyObject(NameProperty); }},
        {"strproperty", [] { return makePropertyObject(StrProperty); }},
        {"stringproperty", [] { return makePropertyObject(StringProperty); }},
        {"structproperty", [] { return makePropertyObject(StructProperty); }},
        {"arrayproperty", [] { return makePropertyObject(ArrayProperty); }},
        {"mapproperty", [] { return makePropertyObject(MapProperty); }},
        {"fixedarrayproperty", [] { return makePropertyObject(FixedArrayProperty); }},
        {"pointerproperty", [] { return makePropertyObject(PointerProperty); }},
    };
    // Remembered per name: every export created asks.
    static std::unordered_map<Name, Make> byName;
    auto [known, inserted] = byName.try_emplace(kind, nullptr);
    if (inserted) {
        auto it = scriptKinds.find(toLower(kind.toString()));
        known->second = it == scriptKinds.end() ? nullptr : it->second;
    }
    if (known->second) return known->second();
    const auto& factories = registry().classFactories;
    auto factory = factories.find(kind);
    if (factory != factories.end()) return factory->second();
    return std::make_unique<UObject>();
}

void loadExportsNamed(Name objectName) {
    // Creating exports may open further linkers, so walk a snapshot.
    std::vector<Linker*> open;
    for (auto& [name, linker] : registry().linkers)
        open.push_back(linker.get());
    for (Linker* linker : open) {
        const auto& exports = linker->packageFile().exports();
        for (size_t i = 0; i < exports.size(); ++i)
            if (linker->globalName(exports[i].objectName) == objectName) linker->objectAt(int32_t(i + 1));
    }
}

void detachLinker(Name packageName) {
    Registry& r = registry();
    auto it = r.linkers.find(packageName);
    if (it == r.linkers.end()) return;
    r.retiredLinkers.push_back(std::move(it->second));
    r.linkers.erase(it);
    r.packages.erase(packageName);
}

} // namespace objects
} // namespace vc
