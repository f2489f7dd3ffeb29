/*
 * Finds classes and objects by name or dotted path, and makes the ones that no package file
 * supplies: built-in classes, package objects and script-made subclasses. State is shared through
 * the registry, which holds the name maps, the open linkers and the list of objects. Most lookups
 * lean on the boot of the Core package, which loads Object, and making a class or package can
 * re-enter the lookups. New entries are therefore put into their maps before anything further is
 * asked for. While the boot runs, linking and default values are put off, and a pass at its end
 * catches up on them.
 */
#include "engine/core/class_lookup.h"

#include "engine/core/chain_walk.h"
#include "engine/core/class.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/registry.h"
#include "engine/core/text_buffer.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace vc::objects {

namespace {

// The native class bit, NativeClassObjectFlag (0x4000000), joined with 0x4, the bit package
// objects also carry.
constexpr uint32_t IntrinsicClassFlags = 0x04000004;
constexpr uint32_t PackageFlags = 0x4;

const char* const CoreNotFound =
    "Core package not found. Copy the Varkan Clashmoria game files into a game-data directory next to the "
    "executable, or set KELVOX_GAME_DATA to their location.";

// Built on the first call rather than during static initialisation, so it does not depend on the
// order in which source files are initialised.
const Name& className() {
    static const Name name("Class");
    return name;
}

const Name& objectName() {
    static const Name name("Object");
    return name;
}

const Name& coreName() {
    static const Name name("Core");
    return name;
}

// The parts of a dotted path: the text before the first dot, between the
// first and the last, and after the last.
struct PathParts {
    // These are views into the path handed to splitPath, so they must not outlive its text.
    std::string_view package;
    std::string_view group;
    std::string_view name;
};

// "A.B.C.D" gives package "A", group "B.C" and name "D". Without a dot both searches return npos,
// and since npos + 1 wraps to 0, package and name are each the whole path.
PathParts splitPath(std::string_view path) {
    size_t first = path.find('.');
    size_t last = path.rfind('.');
    PathParts parts;
    parts.package = path.substr(0, first);
    // With a single dot, as in "A.B", the length would be last - first - 1, which wraps to the
    // largest size_t and would make "B" the group as well as the name. The test keeps the group
    // empty.
    parts.group = first == last ? std::string_view() : path.substr(first + 1, last - first - 1);
    parts.name = path.substr(last + 1);
    return parts;
}

// Uses find rather than operator[], so that asking for an unknown name does not leave a null entry
// in the map.
UClass* classInMap(Name name) {
    const auto& classes = registry().classes;
    auto it = classes.find(name);
    return it == classes.end() ? nullptr : it->second;
}

// The class export of that name in the linker (any group), loaded; the search
// ends here when the package has one, even when it yields no class.
bool takeClassExport(Linker& linker, Name name, UClass*& result) {
    // Export numbers start at 1, which leaves 0 free to mean that nothing was found.
    int32_t found = linker.findExport(name, className(), "*");
    if (found == 0) return false;
    result = dynamic_cast<UClass*>(linker.objectAt(found));
    ensureLoaded(result);
    return true;
}

// Objects of script type classes (classes, functions, states, properties,
// ...) must be made as their own C++ types, which only the linker does. The
// class's native kind is found as the linker finds it, at the nearest
// intrinsic class or class with a factory, and the object that kind makes is
// tested for its C++ type.
bool holdsScriptTypes(const UClass& cls) {
    const auto& factories = registry().classFactories;
    const UClass* kind = nullptr;
    // Typed as a field, not a class, because walkChain takes its node type from this pointer and
    // the chain is followed through superField.
    const UField* start = &cls;
    walkChain(
        start, [](const UField* c) { return c->superField; },
        [&](const UField* c) {
            auto* k = dynamic_cast<const UClass*>(c);
            if (!k || (!k->isRegistered() && !factories.contains(k->name))) return false;
            kind = k;
            return true;
        });
    // The chain ended, or looped back into itself, without reaching a native kind; the class then
    // counts as an ordinary one.
    if (!kind) return false;
    // A throwaway object: the unique_ptr destroys it on return, once its C++ type has been tested.
    std::unique_ptr<UObject> prototype = newObjectOfKind(kind->name);
    return dynamic_cast<UField*>(prototype.get()) || dynamic_cast<UTextBuffer*>(prototype.get());
}

} // namespace

// Entries must be lower case, because callers lower the name before they look. A name here gets
// the Engine package as its outer; one that intrinsicSuperclasses lacks, such as "primitive",
// derives from Object.
const std::unordered_set<std::string>& nativeClassNames() {
    static const std::unordered_set<std::string> names = {
        "primitive",     "mesh",      "lodmesh", "model",      "polys",        "level",          "levelbase",
        "sound",         "music",     "palette", "font",       "viewport",     "client",         "player",
        "netconnection", "netdriver", "engine",  "renderbase", "renderdevice", "audiosubsystem", "animation",
    };
    return names;
}

// Lower case as well; these names get the Editor package as their outer.
const std::unordered_set<std::string>& editorClassNames() {
    static const std::unordered_set<std::string> names = {"transbuffer"};
    return names;
}

// Keys are lower case for the lookup, while values keep the spelling under which the superclass is
// searched or made. Chains are followed one step at a time: "lodmesh" leads to Mesh, whose own
// entry leads to Primitive, which has no entry and so derives from Object.
const std::unordered_map<std::string, std::string>& intrinsicSuperclasses() {
    static const std::unordered_map<std::string, std::string> superclasses = {
        {"field", "Object"},
        {"struct", "Field"},
        {"function", "Struct"},
        {"state", "Struct"},
        {"class", "State"},
        {"const", "Field"},
        {"enum", "Field"},
        {"property", "Field"},
        {"byteproperty", "Property"},
        {"intproperty", "Property"},
        {"boolproperty", "Property"},
        {"floatproperty", "Property"},
        {"objectproperty", "Property"},
        {"classproperty", "ObjectProperty"},
        {"nameproperty", "Property"},
        {"strproperty", "Property"},
        {"stringproperty", "Property"},
        {"structproperty", "Property"},
        {"arrayproperty", "Property"},
        {"fixedarrayproperty", "Property"},
        {"mapproperty", "Property"},
        {"pointerproperty", "Property"},
        {"textbuffer", "Object"},
        {"package", "Object"},
        {"linker", "Object"},
        {"linkerload", "Linker"},
        {"linkersave", "Linker"},
        {"system", "Subsystem"},
        {"language", "Object"},
        {"viewport", "Player"},
        {"lodmesh", "Mesh"},
        {"client", "Object"},
        {"netconnection", "Player"},
        {"renderbase", "Subsystem"},
        {"netdriver", "Subsystem"},
        {"renderdevice", "Subsystem"},
        {"audiosubsystem", "Subsystem"},
        {"mesh", "Primitive"},
        {"model", "Primitive"},
        {"level", "LevelBase"},
    };
    return superclasses;
}

// Ignores case, and answers from the name tables alone without making a class.
bool isIntrinsicClassName(std::string_view name) {
    std::string lower = toLower(name);
    return nativeClassNames().contains(lower) || editorClassNames().contains(lower) ||
           intrinsicSuperclasses().contains(lower);
}

// A dotted path opens its package if need be, then tries that package's exports, the intrinsic
// classes and finally the registered objects. A bare name tries the intrinsic classes first and
// then the packages already open, so it can find a different class than the dotted form does.
UClass* findClass(std::string_view path) {
    Registry& r = registry();
    if (path.find('.') != std::string_view::npos) {
        PathParts parts = splitPath(path);
        Name package = Name::intern(parts.package);
        Linker* linker = loadPackageLinker(package);
        // Looked up after the package's names were interned by opening it.
        Name name = findName(parts.name);
        if (name.isNone()) return nullptr;
        UClass* result = nullptr;
        if (linker) {
            if (takeClassExport(*linker, name, result)) return result;
            // The package part no longer counts here: once the package is open and has no such
            // class export, an intrinsic class of that name is accepted whatever its outer is.
            if (UClass* intrinsic = classInMap(name)) return intrinsic;
        }
        // Reaches classes that exist in memory without an export, such as those from
        // createSubclass. The group is ignored; the name and the outermost package must match.
        for (UObject* object : r.objects) {
            if (!object || object->pendingKill || object->name != name) continue;
            auto* cls = dynamic_cast<UClass*>(object);
            if (cls && cls->outermost()->name == package) return cls;
        }
        return nullptr;
    }

    if (path.empty()) return nullptr;
    Name name = findName(path);
    if (UClass* known = classInMap(name)) return known;
    // Names in the superclass table are made on demand, even when the name was never interned.
    // Those found in nativeClassNames alone, such as "palette", are not made here and go on to the
    // open packages.
    if (intrinsicSuperclasses().contains(toLower(path)))
        return findOrCreateIntrinsicClass(name.isNone() ? Name::intern(path) : name);
    if (name.isNone()) return nullptr;
    // The linkers are copied out first, because loading a class can open further packages, and
    // adding to r.linkers would disturb a loop running over it.
    std::vector<Linker*> open;
    for (auto& [packageName, linker] : r.linkers)
        open.push_back(linker.get());
    for (Linker* linker : open) {
        UClass* result = nullptr;
        // The first open package with a class export of that name settles the search, even if the
        // result is null.
        if (takeClassExport(*linker, name, result)) return result;
    }
    return nullptr;
}

namespace {

// An intrinsic class is entered among the classes found by name; a stand-in
// is not, and whoever asked for it keeps track of it.
UClass* makeIntrinsicLikeClass(Name name, bool entered) {
    Registry& r = registry();
    auto* cls = new UClass; // the registry's, like every registered object
    cls->name = name;
    cls->objectFlags = IntrinsicClassFlags;
    // There is no class record to read for it, so it counts as loaded from the start.
    cls->loaded = true;
    // Entered before anything else is looked up, so recursive lookups of the
    // same name find this class.
    if (entered) r.classes[name] = cls;
    registerObject(cls);

    std::string lower = toLower(name.toString());
    if (nativeClassNames().contains(lower)) {
        cls->outer = findOrCreatePackage(Name("Engine"));
    } else if (editorClassNames().contains(lower)) {
        cls->outer = findOrCreatePackage(Name("Editor"));
    } else if (Linker* core = findLinker(coreName())) {
        // For the remaining names the outer is Core's package object, or stays null while Core has
        // no linker.
        cls->outer = core->packageObject;
    }

    auto super = intrinsicSuperclasses().find(lower);
    if (super != intrinsicSuperclasses().end()) {
        const std::string& superName = super->second;
        UClass* superClass = findClass(superName);
        // The superclass may exist as an object without being found by name, so the registered
        // classes are searched for one that sits directly in a package.
        if (!superClass) {
            Name wanted = findName(superName);
            for (UObject* object : r.objects) {
                auto* candidate = dynamic_cast<UClass*>(object);
                if (candidate && !candidate->pendingKill && candidate->name == wanted && candidate->outer &&
                    !candidate->outer->outer) {
                    superClass = candidate;
                    break;
                }
            }
        }
        // Covers superclasses that findClass does not make from a bare name. For "mesh" the table
        // gives "Primitive", which is no key of that table, so findClass can come back empty; it
        // is a native name, though, and is made here.
        if (!superClass && isIntrinsicClassName(superName))
            superClass = findOrCreateIntrinsicClass(Name::intern(superName));
        cls->superField = superClass;
    } else {
        cls->superField = bootCore();
    }

    // The class named Class is its own class; the others take classClass(), which may make Class
    // on the spot.
    cls->objectClass = name == className() ? cls : classClass();
    // Linking needs a loaded Object, which a running boot does not have yet. fixClassMetaClass
    // links the entered classes and fills in missing values once the boot is through.
    if (!r.bootingCore) {
        cls->link();
        cls->resetToClassDefaults();
    }
    return cls;
}

} // namespace

UClass* findOrCreateIntrinsicClass(Name name) {
    if (UClass* known = classInMap(name)) return known;
    // Object is not made up like the others but loaded from Core. During the boot this can return
    // it unloaded, or null if Core is not open yet.
    if (name == objectName()) return bootCore();
    return makeIntrinsicLikeClass(name, true);
}

bool isKnownIntrinsicClass(Name name) {
    const Registry& r = registry();
    return name == objectName() || r.classes.contains(name) || r.classFactories.contains(name) ||
           isIntrinsicClassName(name.toString());
}

// Nothing is entered in the class map, so each call makes a new class, even for a name used
// before.
UClass* makeStandInClass(Name name) {
    return makeIntrinsicLikeClass(name, false);
}

void releaseIntrinsicClass(UClass* cls) {
    auto& classes = registry().classes;
    if (auto it = classes.find(cls->name); it != classes.end() && it->second == cls) classes.erase(it);
}

// Until fixClassMetaClass has stored the class in the registry, it is looked up or made by name.
UClass* classClass() {
    Registry& r = registry();
    return r.classClass ? r.classClass : findOrCreateIntrinsicClass(className());
}

void fixClassMetaClass() {
    Registry& r = registry();
    UClass* meta = findOrCreateIntrinsicClass(className());
    r.classClass = meta;

    // Copied before the loop, since linking can make further intrinsic classes and so change the
    // map under the iteration.
    std::vector<UClass*> intrinsic;
    for (auto& [name, cls] : r.classes)
        intrinsic.push_back(cls);
    for (UClass* cls : intrinsic) {
        cls->objectClass = meta;
        // Classes that already have a default object return from link at once, so calling it for
        // the whole map does no work twice.
        cls->link();
    }

    // A copy again, as resetting a class may register objects. Empty slots need no test of their
    // own: dynamic_cast turns null into null.
    std::vector<UObject*> everything = r.objects;
    for (UObject* object : everything) {
        auto* cls = dynamic_cast<UClass*>(object);
        if (!cls) continue;
        // Classes made during the boot may lack a class, or have one but no values yet. Those that
        // have both are left alone.
        if (!cls->objectClass) {
            cls->objectClass = meta;
            cls->resetToClassDefaults();
        } else if (!cls->values) {
            cls->resetToClassDefaults();
        }
    }

    // Packages made during the boot had their defaults put off; they are reset here, after the
    // intrinsic classes have been linked.
    std::vector<UObject*> deferred = std::move(r.bootDeferred);
    r.bootDeferred.clear();
    for (UObject* object : deferred) {
        if (!object->objectClass) object->objectClass = meta;
        object->resetToClassDefaults();
    }
}

UObject* findOrCreatePackage(Name name) {
    Registry& r = registry();
    if (auto it = r.packages.find(name); it != r.packages.end()) return it->second;
    auto* package = new UObject; // the registry's, like every registered object
    package->name = name;
    package->objectFlags = PackageFlags;
    // Entered before its class is looked up below: that lookup may make the Package class or boot
    // Core, and a nested request for this package must find this object rather than make a second.
    r.packages[name] = package;
    registerObject(package);
    if (Linker* linker = findLinker(name)) linker->packageObject = package;
    package->objectClass = findOrCreateIntrinsicClass(Name("Package"));
    if (!r.bootingCore)
        package->resetToClassDefaults();
    else
        r.bootDeferred.push_back(package);
    return package;
}

// Returns the open linker or opens the package's file; null means that no file is known for the
// name. Nothing is entered in the registry until the file has been opened, so a failed open leaves
// no half-made entry.
Linker* loadPackageLinker(Name packageName) {
    if (Linker* open = findLinker(packageName)) return open;
    Registry& r = registry();
    auto path = r.packagePaths.find(toLower(packageName.toString()));
    if (path == r.packagePaths.end()) return nullptr;
    auto linker = std::make_unique<Linker>(packageName, PackageFile::open(path->second));
    Linker* raw = linker.get();
    // Entered first, so that the new package object attaches to it.
    r.linkers[packageName] = std::move(linker);
    // findOrCreatePackage attaches a linker only to a package it has just made. This assignment
    // also covers a package object that existed before its file was opened.
    raw->packageObject = findOrCreatePackage(packageName);
    return raw;
}

// Answers from the open linkers and the known paths without opening a file.
bool packageKnown(Name packageName) {
    return findLinker(packageName) || registry().packagePaths.count(toLower(packageName.toString())) != 0;
}

// Loads Core's Object once and returns it from then on. Calls that arrive while the boot is
// running get a provisional answer instead of starting a second boot.
UClass* bootCore() {
    Registry& r = registry();
    if (r.coreObjectClass) return r.coreObjectClass;
    if (r.bootingCore) {
        // A lookup during the boot: Core's Object as it stands, not loaded.
        Linker* core = findLinker(coreName());
        // Null until Core's linker has been entered, so callers within the boot must cope with
        // having no Object.
        if (!core) return nullptr;
        int32_t found = core->findExport(objectName(), className(), "");
        return found ? dynamic_cast<UClass*>(core->objectAt(found)) : nullptr;
    }

    r.bootingCore = true;
    // A boot that throws must not leave the flag set: objects loaded later
    // would never get their class linked, and the next boot would never run.
    struct BootFlag {
        bool& flag;
        ~BootFlag() { flag = false; }
    } booting{r.bootingCore};
    Linker* core = loadPackageLinker(coreName());
    if (!core) throw std::runtime_error(CoreNotFound);
    int32_t found = core->findExport(objectName(), className(), "");
    auto* object = found ? dynamic_cast<UClass*>(core->objectAt(found)) : nullptr;
    if (!object) throw std::runtime_error("Core package has no Object class");
    ensureLoaded(object);
    // Stored after loading has succeeded; if loading throws, the next call starts the boot afresh.
    r.coreObjectClass = object;

    // The properties are found in the class's layout.
    object->ensureLinked();
    r.objectNameProperty = object->findProperty(Name("Name"));
    r.objectClassProperty = object->findProperty(className());
    r.objectOuterProperty = object->findProperty(Name("Outer"));
    r.objectFlagsProperty = object->findProperty(Name("ObjectFlags"));

    // Cleared before fixClassMetaClass rather than left to BootFlag: with the flag still set,
    // classes made in there would not be linked, and packages would be put on the deferred list
    // instead of getting their defaults.
    r.bootingCore = false;
    fixClassMetaClass();
    return object;
}

// Returns null for a null class and, with a warning, for a script type class. A given name is used
// as it stands, with no check here for another object of that name; a none name is replaced by a
// unique one.
UObject* constructObject(UClass* cls, UObject* outer, Name name, uint32_t flags, bool reuseFreeSlot) {
    if (!cls) return nullptr;
    ensureLoaded(cls);
    cls->link();
    if (holdsScriptTypes(*cls)) {
        std::fprintf(stderr, "warning: cannot construct an object of script type class %s\n",
                     cls->pathName().c_str());
        return nullptr;
    }
    // The class is linked by this point, which the value block below relies on: link sets the
    // layout that its size and default values come from.
    UObject* object = newObjectOfClass(cls).release(); // the registry's from here on
    object->objectClass = cls;
    object->outer = outer;
    object->name = name.isNone() ? uniqueObjectName(cls) : name;
    object->objectFlags = flags;
    object->values = allocateValueBlock(cls->size);
    cls->initializeValues(object->values);
    // The block is initialised first and then overwritten with the class's defaults, which already
    // include those of its superclasses.
    if (cls->defaultObject && cls->defaultObject->values)
        cls->copyValues(object->values, cls->defaultObject->values);
    registerObject(object, reuseFreeSlot);
    // Marked once registered, so that the registration does not count as a
    // second holder; its erasure gives the name back.
    if (name.isNone()) registry().madeNames.insert(object->name);
    object->syncIntrinsicProperties();
    return object;
}

UObject* findObject(std::string_view path, UClass* required) {
    Registry& r = registry();
    // Without a dot the registered objects are searched and no package is consulted.
    if (path.find('.') == std::string_view::npos) {
        Name name = findName(path);
        if (name.isNone() && !path.empty()) return nullptr;
        for (UObject* object : r.objects)
            if (object && object->name == name && (!required || object->isA(required))) return object;
        return nullptr;
    }

    PathParts parts = splitPath(path);
    // Unlike findClass, this neither interns the names nor opens the package; loadObject opens it
    // beforehand. A name that was never interned cannot belong to an object.
    Name package = findName(parts.package);
    Name name = findName(parts.name);
    if (package.isNone() || name.isNone()) return nullptr;

    if (Linker* linker = findLinker(package)) {
        int32_t found = linker->findExport(name, Name(), parts.group);
        // The group in the path is tried first, then any group, so a path with a missing or
        // different group can still find its object.
        if (found == 0) found = linker->findExport(name, Name(), "*");
        // For an open package the exports alone decide; the scan of registered objects further
        // down serves packages without a linker.
        if (found == 0) return nullptr;
        UObject* object = linker->objectAt(found);
        ensureLoaded(object);
        if (!required || (object && object->isA(required))) return object;
        // Several exports may share a name and differ in class, and findExport returned one of the
        // wrong class. The others are tried in export order, this time without falling back to any
        // group.
        const auto& exports = linker->packageFile().exports();
        for (size_t i = 0; i < exports.size(); ++i) {
            int32_t number = int32_t(i + 1);
            if (linker->globalName(exports[i].objectName) != name) continue;
            if (!equalsIgnoreCase(linker->packageFile().objectPath(number), parts.group)) continue;
            UObject* candidate = linker->objectAt(number);
            ensureLoaded(candidate);
            if (candidate && candidate->isA(required)) return candidate;
        }
        return nullptr;
    }

    // Objects without an outer, which package objects are, are skipped: the path asks for
    // something inside a package.
    for (UObject* object : r.objects) {
        if (!object || object->pendingKill || !object->outer || object->name != name) continue;
        if (object->outermost()->name == package && (!required || object->isA(required))) return object;
    }
    return nullptr;
}

// Opens the package named before the first dot and then searches. A bare name opens nothing and is
// found only among what is already there.
UObject* loadObject(std::string_view path, UClass* required) {
    if (size_t dot = path.find('.'); dot != std::string_view::npos)
        loadPackageLinker(Name::intern(path.substr(0, dot)));
    // Requests for a class go to findClass, which also knows the intrinsic classes and can make
    // them.
    if (required && required == classClass()) return findClass(path);
    UObject* found = findObject(path, required);
    flushLoadQueue();
    return found;
}

} // namespace vc::objects

namespace vc {

// The base class is loaded and linked first, because linking the subclass copies its function and
// state maps and its default values.
UClass* UClass::createSubclass(Name subclassName) {
    objects::Registry& r = objects::registry();
    objects::ensureLoaded(this);
    link();

    auto* subclass = new UClass; // the registry's, like every registered object
    subclass->name = subclassName;
    r.usedNames.insert(subclassName);
    subclass->superField = this;
    subclass->objectClass = r.classClass ? r.classClass : objects::classClass();
    subclass->outer = outer;
    subclass->objectFlags = objectFlags;
    subclass->classFlags = classFlags;
    subclass->withinClass = withinClass;
    // If the base sets no configuration name of its own, none is copied, and the subclass goes on
    // inheriting through the superclass chain.
    subclass->ownConfigName = ownConfigName;

    UClass* meta = subclass->objectClass;
    // A class is itself an object of the class Class, so its value block follows the layout of
    // meta, not its own; the values for its instances live in the default object that link makes.
    subclass->values = allocateValueBlock(meta->size);
    meta->initializeValues(subclass->values);

    objects::registerObject(subclass);
    subclass->syncIntrinsicProperties();
    subclass->link();
    return subclass;
}

} // namespace vc
