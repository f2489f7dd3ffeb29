#pragma once

#include "engine/core/name.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vc {

class Linker;
class UClass;
class UObject;
class UProperty;

// A set of names kept as one bit per name index: names are dense indices, and
// every object made at run time adds one, so a bit is far cheaper than a
// hash-set node.
class NameMarks {
public:
    // True when the name was not marked yet.
    bool insert(Name name) {
        const uint32_t index = name.index();
        if (index >= marks_.size()) marks_.resize(std::max<size_t>(size_t(index) + 1, marks_.size() * 2));
        if (marks_[index]) return false;
        marks_[index] = true;
        return true;
    }
    void erase(Name name) {
        if (name.index() < marks_.size()) marks_[name.index()] = false;
    }
    bool contains(Name name) const { return name.index() < marks_.size() && marks_[name.index()]; }

private:
    std::vector<bool> marks_;
};

namespace objects {

// Makes a new, empty object of one native class: no name, class, outer,
// flags or registry index yet; the caller owns it until it is registered.
using ClassFactory = std::function<std::unique_ptr<UObject>()>;
// Hears of every set of objects about to be erased.
using EraseListener = std::function<void(const std::unordered_set<UObject*>&)>;

// The process-wide table of the object system. It never destroys an object by
// itself; objects go only through erasure.
struct Registry {
    Registry();
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Handed to scanPackageDirectories; other subsystems read files below it.
    std::filesystem::path gameDataDirectory;
    // Package file by lower-cased package name.
    std::map<std::string, std::filesystem::path> packagePaths;
    // At most one open linker per package name.
    std::unordered_map<Name, std::unique_ptr<Linker>> linkers;
    // Linkers taken out of `linkers` by detachLinker; their objects may still load.
    std::vector<std::unique_ptr<Linker>> retiredLinkers;
    // Top-level package objects.
    std::unordered_map<Name, UObject*> packages;
    std::unordered_map<Name, ClassFactory> classFactories;
    // The intrinsic classes only; package classes are reached through their linkers.
    std::unordered_map<Name, UClass*> classes;
    // By registry index; slot 0 stays null, an erased object's slot becomes null.
    std::vector<UObject*> objects;
    // Slots of erased objects that no script code names and that no loader
    // made, for the objects a running game makes and drops again (spawned
    // actors, login player objects) to take, so that the list does not grow
    // with every one of them.
    std::vector<uint32_t> freeSlots;
    // Free slots taken again since erasure last looked at the occupied ones.
    std::vector<uint32_t> refilledSlots;
    // Created exports whose data is not loaded yet, first in first out.
    std::deque<UObject*> loadQueue;
    std::unordered_map<Name, uint32_t> nameCounters;
    // Names given to exports, made by uniqueObjectName or given to new subclasses.
    NameMarks usedNames;
    // Names made by uniqueObjectName that an object holds now; when it is
    // erased, the name waits in spareNames (by the class's name) for the next
    // object of the class, as the name table keeps every name for good. A
    // made name that some other object was given as well is shared and never
    // handed out again.
    NameMarks madeNames;
    NameMarks spareNameMarks;
    NameMarks sharedNames;
    std::unordered_map<Name, std::vector<Name>> spareNames;
    // Objects that met the Core boot before a value block could be laid out for them.
    std::vector<UObject*> bootDeferred;
    std::vector<std::string> loadProblems;
    // The value block that all killed objects of a class share (allocateValueBlock).
    std::unordered_map<UClass*, uint8_t*> killedDefaults;
    std::vector<EraseListener> eraseListeners;
    // Objects made by the script's object-creation expression.
    std::unordered_set<UObject*> scriptObjects;
    uint64_t lastCollectCount = 0;
    // Set while bootCore loads the Object class.
    bool bootingCore = false;
    bool editorModeFlag = false;
    // The Object class's script properties Name, Class, Outer and ObjectFlags.
    UProperty* objectNameProperty = nullptr;
    UProperty* objectClassProperty = nullptr;
    UProperty* objectOuterProperty = nullptr;
    UProperty* objectFlagsProperty = nullptr;
    UClass* coreObjectClass = nullptr;
    // The Class meta-class.
    UClass* classClass = nullptr;
};

// The registry, made on first use; making it installs the object services
// (loading, class and object lookup) that the object model calls.
Registry& registry();
// The same registry.
Registry& registry2();

// Appends the object (slot 0 is made first) and stores its index in it; with
// reuseFreeSlot, the object takes a free slot when there is one.
void registerObject(UObject* object, bool reuseFreeSlot = false);
// The object's registry index, for script code to name it by: its slot is
// then never reused.
int32_t indexForCode(const UObject* object);
std::vector<UObject*>& allObjects();
// The open linker of a package, or null; never opens one.
Linker* findLinker(Name packageName);
std::vector<std::string>& loadProblems();
void setEditorMode(bool on);
bool editorMode();
// A new unregistered object of the nearest native class of the chain (a
// registered factory), else a plain object.
std::unique_ptr<UObject> newObjectOfClass(const UClass* cls);
void queueForLoad(UObject* object);
// Records where a package's file lies; an empty path forgets it.
void setPackagePath(Name packageName, const std::filesystem::path& path);
// A second registration under one name replaces the first.
void registerClassFactory(Name className, ClassFactory factory);
// The linker of an existing package object, reading the file when the
// package has no open linker yet; file errors reach the caller.
Linker* openPackageLinker(UObject* package, const std::filesystem::path& path);
// A name for a new object of the class: one that an erased object of the
// class had, else one never handed out before: the class name followed by a
// counter (Actor0, Actor1 ...).
Name uniqueObjectName(const UClass* cls);

} // namespace objects
} // namespace vc
