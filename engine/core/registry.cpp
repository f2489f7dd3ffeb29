/*
 * Keeps the process-wide tables of the object system: objects by index, open linkers, package
 * paths, class factories and names. Everything goes through registry(), whose first call creates
 * the tables and fills in the object services. Making an object typically draws on
 * newObjectOfClass for the instance, uniqueObjectName for a name and registerObject for its index;
 * these are separate steps that share the name marks and slot lists. The end of the file connects
 * objects back to this state, copying native fields into script properties and checking class
 * registration.
 */
#include "engine/core/registry.h"

#include "engine/core/chain_walk.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/garbage_collection.h"
#include "engine/core/linker.h"
#include "engine/core/object_services.h"
#include "engine/core/package_file.h"
#include "engine/core/property.h"

#include <cstring>
#include <string>

namespace vc::objects {

namespace {

// Only stores the callbacks and calls none of them. That matters because it runs while the static
// in registry() is still being initialized, and a callback that reached registry() again at that
// point would be undefined behaviour.
void installObjectServices() {
    ObjectServices& services = objectServices();
    services.ensureLoaded = [](UObject* object) { ensureLoaded(object); };
    services.findClass = [](std::string_view path) { return findClass(path); };
    services.loadObject = [](std::string_view path, UClass* required) { return loadObject(path, required); };
    services.objectAtIndex = [](int32_t index) { return objectAtIndex(index); };
    services.constructObject = [](UClass* cls, UObject* outer, Name name, uint32_t flags) {
        return constructObject(cls, outer, name, flags);
    };
    services.findOrCreatePackage = [](Name name) { return findOrCreatePackage(name); };
    services.linkClass = [](UClass* cls) { cls->link(); };
    services.loadConfig = [](UObject* object) { object->loadConfig(); };
    services.addScriptObject = [](UObject* object) { addScriptObject(object); };
}

} // namespace

// Defined here and not in the header, where Linker is only declared: the unique_ptr members need
// the complete type to be destroyed.
Registry::Registry() = default;

// The map holds raw pointers, so its own destruction would not free the blocks.
Registry::~Registry() {
    for (auto& [cls, block] : killedDefaults)
        freeValueBlock(block);
}

Registry& registry() {
    // Never destroyed: the registry does not destroy the objects it holds, and
    // keeping it in place at exit keeps them reachable instead of leaked.
    static Registry* instance = [] {
        auto* made = new Registry;
        installObjectServices();
        return made;
    }();
    return *instance;
}

Registry& registry2() {
    return registry();
}

// The object's name must be set before the call. A newly made name must not be in madeNames yet,
// or the object's own registration would count as a second holder and the name would never be
// reused.
void registerObject(UObject* object, bool reuseFreeSlot) {
    Registry& r = registry();
    std::vector<UObject*>& objects = r.objects;
    // Index 0 is reserved for "no object", so the first object registered gets index 1.
    if (objects.empty()) objects.push_back(nullptr);
    // A second holder of a made name (or of one waiting to be made again)
    // keeps it from ever being handed out again.
    if (r.madeNames.contains(object->name) || r.spareNameMarks.contains(object->name))
        r.sharedNames.insert(object->name);
    if (reuseFreeSlot && !r.freeSlots.empty()) {
        // Taking the last free slot leaves the list's length unchanged: with 10 entries and slot 4
        // free, the object gets index 4, not 10.
        const uint32_t slot = r.freeSlots.back();
        r.freeSlots.pop_back();
        object->index = slot;
        objects[slot] = object;
        r.refilledSlots.push_back(slot);
        return;
    }
    object->index = uint32_t(objects.size());
    objects.push_back(object);
}

// Null gives 0, the slot that stays null. Asking for the index has a lasting effect on the object,
// so don't call this just to read the number.
int32_t indexForCode(const UObject* object) {
    if (!object) return 0;
    object->namedByCode = true;
    return int32_t(object->index);
}

// This is the live list. Registering an object may reallocate it, so a loop that can create
// objects should go by index and not hold iterators.
std::vector<UObject*>& allObjects() {
    return registry().objects;
}

Linker* findLinker(Name packageName) {
    auto& linkers = registry().linkers;
    auto it = linkers.find(packageName);
    return it == linkers.end() ? nullptr : it->second.get();
}

std::vector<std::string>& loadProblems() {
    return registry().loadProblems;
}

void setEditorMode(bool on) {
    registry().editorModeFlag = on;
}

bool editorMode() {
    return registry().editorModeFlag;
}

std::unique_ptr<UObject> newObjectOfClass(const UClass* cls) {
    const auto& factories = registry().classFactories;
    const ClassFactory* factory = nullptr;
    const UField* start = cls;
    // The walk starts at the class itself and stops at the first factory found. If a class has
    // none but its parent has, the parent's factory makes the object.
    walkChain(
        start, [](const UField* c) { return c->superField; },
        [&](const UField* c) {
            auto it = factories.find(c->name);
            if (it == factories.end()) return false;
            factory = &it->second;
            return true;
        });
    if (factory) return (*factory)();
    return std::make_unique<UObject>();
}

void queueForLoad(UObject* object) {
    registry().loadQueue.push_back(object);
}

void setPackagePath(Name packageName, const std::filesystem::path& path) {
    // Paths are keyed in lower case, so "Core" and "core" share one entry, and lookups have to
    // lower-case the name too.
    std::string key = toLower(packageName.toString());
    auto& paths = registry().packagePaths;
    if (path.empty())
        paths.erase(key);
    else
        paths[key] = path;
}

void registerClassFactory(Name className, ClassFactory factory) {
    registry().classFactories[className] = std::move(factory);
}

Linker* openPackageLinker(UObject* package, const std::filesystem::path& path) {
    Name key = Name::intern(package->pathName());
    // An open linker wins, and the path given is then ignored.
    if (Linker* open = findLinker(key)) return open;
    // The file is opened before the map is touched, so an exception leaves no half-made entry
    // behind.
    auto linker = std::make_unique<Linker>(key, PackageFile::open(path));
    linker->packageObject = package;
    // The pointer is taken before the move, which leaves the unique_ptr null. The map owns the
    // linker.
    Linker* raw = linker.get();
    registry().linkers[key] = std::move(linker);
    return raw;
}

Name uniqueObjectName(const UClass* cls) {
    Registry& r = registry();
    Name className = cls ? cls->name : Name("Object");
    if (auto spare = r.spareNames.find(className); spare != r.spareNames.end()) {
        // Spare names are tried from the newest back. One that has become shared is dropped from
        // the list for good and the next is tried.
        while (!spare->second.empty()) {
            const Name name = spare->second.back();
            spare->second.pop_back();
            // The mark must go before the name is handed out, otherwise registerObject would take
            // the new holder for a second one and mark the name shared.
            r.spareNameMarks.erase(name);
            if (!r.sharedNames.contains(name)) return name;
        }
    }
    uint32_t& counter = r.nameCounters[className];
    const std::string& base = className.toString();
    for (;;) {
        // The counter starts at 0 for each class and moves on even when a name is taken. If an
        // export already uses Actor0, insert fails and the next round returns Actor1.
        Name candidate = Name::intern(base + std::to_string(counter++));
        if (r.usedNames.insert(candidate)) return candidate;
    }
}

} // namespace vc::objects

namespace vc {

namespace {

// Whether the object's class derives from the struct that declares a
// property. The intrinsic properties are normally all declared by Object, so
// the answer for the last owner asked about is kept for the next property.
struct OwnerTest {
    // The cached answer holds for this object only, so a new OwnerTest is needed for each object.
    // Its objectClass must not be null.
    const UObject& object;
    const UObject* lastOuter = nullptr;
    bool lastAnswer = false;

    bool derivesFromOwnerOf(const UProperty* property) {
        if (lastOuter && property->outer == lastOuter) return lastAnswer;
        // An outer that is null or not a struct gives a null owner, and so the answer false.
        auto* owner = dynamic_cast<const UStruct*>(property->outer);
        lastOuter = property->outer;
        lastAnswer = owner && object.objectClass->isChildOf(owner);
        return lastAnswer;
    }
};

// A value of `width` bytes may be written for the property into the object's
// block: the property has that width, lies inside the block and belongs to a
// struct the object's class derives from, so the bytes hold its value.
bool writable(OwnerTest& owners, const UProperty* property, PropertyType type, PropertyType otherType,
              int64_t width) {
    if (!property) return false;
    // Callers that accept a single type pass it twice.
    if (property->propertyType != type && property->propertyType != otherType) return false;
    if (property->elementSize() != width) return false;
    // In a class of 40 bytes, an 8-byte value at offset 36 would end at 44 and is refused.
    if (property->offset < 0 || property->offset + width > owners.object.objectClass->size) return false;
    return owners.derivesFromOwnerOf(property);
}

} // namespace

// Copies name, class, outer and flags from the native fields into the value block, in that
// direction only. Call it again after one of these fields changes, or script keeps seeing the old
// value.
void UObject::syncIntrinsicProperties() {
    objects::Registry& r = objects::registry();
    // Objects without a value block or class, and calls made before the Name property is known,
    // have nothing to write to.
    if (!values || !r.objectNameProperty || !objectClass) return;
    if (objectClass->size < r.objectNameProperty->offset + 4) return;
    using enum PropertyType;
    OwnerTest owners{*this};
    if (writable(owners, r.objectNameProperty, NameProperty, NameProperty, 4)) {
        uint32_t nameIndex = name.index();
        std::memcpy(values + r.objectNameProperty->offset, &nameIndex, 4);
    }
    if (writable(owners, r.objectClassProperty, ObjectProperty, ClassProperty, sizeof(UObject*))) {
        // Converted to UObject* first, so that the stored bytes are a UObject pointer like those
        // of other object properties.
        UObject* cls = objectClass;
        std::memcpy(values + r.objectClassProperty->offset, &cls, sizeof cls);
    }
    if (writable(owners, r.objectOuterProperty, ObjectProperty, ClassProperty, sizeof(UObject*)))
        std::memcpy(values + r.objectOuterProperty->offset, &outer, sizeof outer);
    if (writable(owners, r.objectFlagsProperty, IntProperty, IntProperty, 4))
        std::memcpy(values + r.objectFlagsProperty->offset, &objectFlags, 4);
}

// A matching name is not enough: a different class with the same name as a registered one gives
// false, because the pointers are compared too.
bool UClass::isRegistered() const {
    const auto& classes = objects::registry().classes;
    auto it = classes.find(name);
    return it != classes.end() && it->second == this;
}

} // namespace vc
