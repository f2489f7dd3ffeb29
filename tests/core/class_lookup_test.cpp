/*
 * Tests booting Core, finding and creating classes, finding and loading objects by path, and
 * constructing objects. The tests install small packages or a minimal Core, boot, and then check
 * both the returned pointers and the state left in the shared registry: open linkers, the object
 * list, the load queue and the boot flag. Much of the checking concerns side effects, such as
 * which lookups open a package, make a class or empty the queue. Apart from the tests of the boot
 * itself, each test boots the minimal Core first, as Object is the root the other classes hang
 * from.
 */
#include "engine/core/class_lookup.h"

#include "engine/core/class.h"
#include "engine/core/linker.h"
#include "engine/core/property.h"
#include "tests/core/package_fixture.h"
#include "tests/support/error_text.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vc {
namespace {

using objects::bootCore;
using objects::classClass;
using objects::constructObject;
using objects::findClass;
using objects::findObject;
using objects::findOrCreateIntrinsicClass;
using objects::loadObject;
using objects::Registry;
using objects::registry;
using test::bootMinimalCore;
using test::errorText;
using test::installMinimalCore;
using test::TestPackage;
using test::TypeBuilder;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Compared as a whole with the error text of a failed boot, so a change to the wording has to be
// made in both places.
const std::string CoreNotFound =
    "Core package not found. Copy the Varkan Clashmoria game files into a game-data directory next to the "
    "executable, or set KELVOX_GAME_DATA to their location.";

// Lists the nearest superclass first and leaves out the class itself. The limit of 10 ends the
// walk even if the chain were to loop.
std::vector<std::string> superclassNames(const UClass* cls) {
    std::vector<std::string> names;
    for (const UField* s = cls->superField; s && names.size() < 10; s = s->superField)
        names.push_back(s->name.toString());
    return names;
}

TEST(CoreBoot, BootsOnceAndGivesEveryClassItsMetaClass) {
    test::installMinimalCore();
    UClass* object = bootCore();
    ASSERT_NE(object, nullptr);
    Linker* core = objects::findLinker(Name("Core"));
    ASSERT_NE(core, nullptr);
    // The exportObjects array counts from 0, while export numbers, as passed to setExportObject,
    // count from 1. Object is export 1 here.
    EXPECT_EQ(core->exportObjects[0], object);
    EXPECT_EQ(object->pathName(), "Core.Object");
    Registry& r = registry();
    EXPECT_EQ(r.coreObjectClass, object);
    EXPECT_FALSE(r.bootingCore);
    ASSERT_NE(r.classClass, nullptr);
    EXPECT_TRUE(r.bootDeferred.empty());
    // Covers classes made before the metaclass existed: by the end of the boot they too must have
    // it as their class, and a value block. The cast skips objects that are not classes.
    for (UObject* o : r.objects) {
        auto* cls = dynamic_cast<UClass*>(o);
        if (!cls) continue;
        EXPECT_EQ(cls->objectClass, r.classClass) << cls->pathName();
        EXPECT_NE(cls->values, nullptr) << cls->pathName();
    }
    UObject* package = core->packageObject;
    EXPECT_EQ(package->objectClass, findOrCreateIntrinsicClass(Name("Package")));
    EXPECT_NE(package->values, nullptr);
    EXPECT_EQ(package->objectFlags, 0x4u);

    // Nothing is read again, even with the file gone.
    objects::setPackagePath(Name("Core"), "");
    // The object count is compared as well as the pointer, since a second boot could return the
    // same Object and still leave extra objects behind.
    size_t count = r.objects.size();
    EXPECT_EQ(bootCore(), object);
    EXPECT_EQ(r.objects.size(), count);
}

// A failed boot leaves Core unbooted, not half-booted: the next call boots
// again instead of answering as if a boot were under way.
TEST(CoreBoot, WithoutCoreTheStartFailsWithTheFixedText) {
    EXPECT_EQ(errorText([] { bootCore(); }), CoreNotFound);
    EXPECT_FALSE(registry().bootingCore);
    EXPECT_EQ(registry().coreObjectClass, nullptr);

    // Installed in the same registry that just saw the failure, so the retry succeeds only if
    // nothing from the first attempt is in its way.
    installMinimalCore();
    UClass* object = bootCore();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->pathName(), "Core.Object");
}

// Here the package does open but holds just Thing. The second call must fail with the same text,
// which shows that the Core left open by the first is not taken for a booted one.
TEST(CoreBoot, ACoreWithoutObjectFailsEveryTime) {
    TestPackage core;
    core.exportObject("Thing", 0);
    core.install("Core");
    EXPECT_EQ(errorText([] { bootCore(); }), "Core package has no Object class");
    EXPECT_FALSE(registry().bootingCore);
    EXPECT_EQ(errorText([] { bootCore(); }), "Core package has no Object class");
    EXPECT_EQ(registry().coreObjectClass, nullptr);
}

TEST(CoreBoot, FindsTheFourIntrinsicPropertiesOfObject) {
    // Core's Object laid out in memory stands in for the package's class record.
    TestPackage core;
    core.exportObject("Object", 0);
    std::filesystem::path file = core.install("Core");
    TypeBuilder types("Core");
    auto builder = types.cls("Object");
    UProperty* name = builder.prop(PropertyType::NameProperty, "Name").last();
    // A ClassProperty here, whereas the link tests declare Class as an ObjectProperty; the boot
    // has to accept both kinds.
    UProperty* cls = builder.prop(PropertyType::ClassProperty, "Class").last();
    UProperty* outer = builder.prop(PropertyType::ObjectProperty, "Outer").last();
    UProperty* flags = builder.prop(PropertyType::IntProperty, "ObjectFlags").last();
    UClass* object = builder.link();
    // Opens the real file but fills export 1 by hand with the in-memory class, so the boot finds
    // that object instead of reading one from the package. This must be in the registry before
    // bootCore is called.
    auto linker = std::make_unique<Linker>(Name("Core"), PackageFile::open(file));
    linker->packageObject = types.package();
    linker->setExportObject(1, object);
    // Hands ownership to the registry; the local pointer is empty from here on.
    registry().linkers[Name("Core")] = std::move(linker);

    ASSERT_EQ(bootCore(), object);
    Registry& r = registry();
    EXPECT_EQ(r.objectNameProperty, name);
    EXPECT_EQ(r.objectClassProperty, cls);
    EXPECT_EQ(r.objectOuterProperty, outer);
    EXPECT_EQ(r.objectFlagsProperty, flags);

    UObject* made = constructObject(object, types.package(), Name("Made"), 0x20);
    ASSERT_NE(made, nullptr);
    uint32_t nameIndex, flagBits;
    UObject *classValue, *outerValue;
    // The name is stored as a 4-byte index and the flags as 4 bytes, while class and outer are
    // full pointers, hence the different copy sizes.
    std::memcpy(&nameIndex, made->values + name->offset, 4);
    std::memcpy(&classValue, made->values + cls->offset, sizeof classValue);
    std::memcpy(&outerValue, made->values + outer->offset, sizeof outerValue);
    std::memcpy(&flagBits, made->values + flags->offset, 4);
    EXPECT_EQ(nameIndex, Name("Made").index());
    EXPECT_EQ(classValue, object);
    EXPECT_EQ(outerValue, types.package());
    EXPECT_EQ(flagBits, 0x20u);
}

// The metaclass is an instance of itself, so following objectClass upwards never reaches null. Its
// superclass chain is a separate matter and ends at Object.
TEST(ClassLookup, ClassIsItsOwnClassAboveTheStructChain) {
    UClass* object = bootMinimalCore();
    UClass* meta = findOrCreateIntrinsicClass(Name("Class"));
    EXPECT_EQ(meta, classClass());
    EXPECT_EQ(meta->objectClass, meta);
    EXPECT_EQ(superclassNames(meta), (std::vector<std::string>{"State", "Struct", "Field", "Object"}));
    // Checks identity after the names: four steps up from Class, through State, Struct and Field,
    // must be the booted Object and not a second class of that name.
    EXPECT_EQ(meta->superField->superField->superField->superField, object);
    EXPECT_EQ(meta->pathName(), "Core.Class");
    EXPECT_EQ(meta->objectFlags, 0x04000004u);
    EXPECT_TRUE(meta->isRegistered());
}

// No Engine package is installed, so Level and its superclass LevelBase have to be made in memory.
// They still get Engine as their outer, and a default object.
TEST(ClassLookup, LevelIsMadeInEngineAboveLevelBase) {
    UClass* object = bootMinimalCore();
    UClass* level = findClass("Level");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->pathName(), "Engine.Level");
    auto* levelBase = dynamic_cast<UClass*>(level->superField);
    ASSERT_NE(levelBase, nullptr);
    EXPECT_EQ(levelBase->pathName(), "Engine.LevelBase");
    EXPECT_EQ(levelBase->superField, object);
    EXPECT_EQ(level->objectClass, classClass());
    EXPECT_NE(level->defaultObject, nullptr);
    // An Engine package object exists now, but no linker does: making the class must not count as
    // opening the package.
    EXPECT_EQ(objects::findLinker(Name("Engine")), nullptr);
    // Other capitals and the full path must lead to the same class, not create another one.
    EXPECT_EQ(findClass("level"), level);
    EXPECT_EQ(findClass("Engine.Level"), level);
}

// Being known by name is not enough for findClass, which returns null for Primitive until
// findOrCreateIntrinsicClass has made it. After that the plain lookup finds it.
TEST(ClassLookup, NamesOnlyInTheNativeSetAndTheEmptyNameAreNotMade) {
    UClass* object = bootMinimalCore();
    EXPECT_EQ(findClass("Primitive"), nullptr);
    EXPECT_EQ(findClass(""), nullptr);
    EXPECT_EQ(findClass("NoSuchClass"), nullptr);

    UClass* primitive = findOrCreateIntrinsicClass(Name("Primitive"));
    EXPECT_EQ(primitive->pathName(), "Engine.Primitive");
    EXPECT_EQ(primitive->superField, object);
    EXPECT_EQ(findClass("Primitive"), primitive);

    // A name without a known home goes into Core directly under Object, whereas Primitive above
    // was placed in Engine.
    UClass* other = findOrCreateIntrinsicClass(Name("Widget"));
    EXPECT_EQ(other->pathName(), "Core.Widget");
    EXPECT_EQ(other->superField, object);
    // An existing class is returned as it is, so asking for Object does not make a duplicate.
    EXPECT_EQ(findOrCreateIntrinsicClass(Name("Object")), object);
}

TEST(ClassLookup, DottedPathsOpenThePackageAndLoadTheClass) {
    bootMinimalCore();
    TestPackage engine;
    engine.exportObject("Actor", 0);
    engine.install("Engine");
    UClass* actor = findClass("Engine.Actor");
    ASSERT_NE(actor, nullptr);
    EXPECT_TRUE(actor->loaded);
    EXPECT_NE(objects::findLinker(Name("Engine")), nullptr);
    // Groups between the package and the last name don't matter to a class lookup: Some and Group
    // don't exist, yet Actor is found.
    EXPECT_EQ(findClass("Engine.Some.Group.Actor"), actor);
    // The bare name works because Actor is loaded by now. The failed lookups below return null and
    // don't throw, for a missing package as well as for a missing class.
    EXPECT_EQ(findClass("Actor"), actor);
    EXPECT_EQ(findClass("NoSuchPackage.Actor"), nullptr);
    EXPECT_EQ(findClass("Engine.Missing"), nullptr);
}

// Engine holds the classes Gadget and Widget, Name (a Gadget), the group G (a
// Gadget) and G.Name (a Widget).
void installEngineWithTwoNames() {
    TestPackage engine;
    int32_t gadget = engine.exportObject("Gadget", 0);
    engine.exportObject("Widget", 0);
    engine.exportObject("Name", gadget);
    int32_t group = engine.exportObject("G", gadget);
    // The literal 2 is the export number of Widget, the second export; the third argument puts
    // this object inside the group G.
    engine.exportObject("Name", 2, group);
    engine.install("Engine");
}

TEST(ClassLookup, FindObjectNeverOpensAPackageLoadObjectDoes) {
    bootMinimalCore();
    installEngineWithTwoNames();
    // The path is valid, but findObject neither finds it nor opens Engine on the way. The same
    // call succeeds at the end, once loadObject has opened the package.
    EXPECT_EQ(findObject("Engine.Name", nullptr), nullptr);
    EXPECT_EQ(objects::findLinker(Name("Engine")), nullptr);

    UObject* found = loadObject("Engine.Name", nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->pathName(), "Engine.Name");
    EXPECT_NE(objects::findLinker(Name("Engine")), nullptr);
    // loadObject must finish what it queued before it returns, so callers get a loaded object.
    EXPECT_TRUE(registry().loadQueue.empty());
    EXPECT_EQ(findObject("Engine.Name", nullptr), found);
}

TEST(ClassLookup, FindObjectWithAClassLooksOnlyAtTheAskedGroup) {
    bootMinimalCore();
    installEngineWithTwoNames();
    // Opens Engine, which the findObject calls below need because they don't open packages
    // themselves.
    UClass* widget = findClass("Engine.Widget");
    ASSERT_NE(widget, nullptr);
    // Engine.Name exists but is a Gadget, and the Widget of that name sits in G. With a class
    // given, the search must not wander into G to find a match.
    EXPECT_EQ(findObject("Engine.Name", widget), nullptr);
    UObject* grouped = findObject("Engine.G.Name", widget);
    ASSERT_NE(grouped, nullptr);
    EXPECT_EQ(grouped->pathName(), "Engine.G.Name");
    EXPECT_EQ(findObject("Engine.Wrong.Name", widget), nullptr);
    // Without a class, a wrong group falls back to any group.
    EXPECT_EQ(findObject("Engine.Wrong.Name", nullptr)->pathName(), "Engine.Name");
}

TEST(ClassLookup, PendingKillObjectsAreFoundOnlyByBareName) {
    UClass* object = bootMinimalCore();
    UObject* loose = objects::findOrCreatePackage(Name("Loose"));
    UObject* thing = constructObject(object, loose, Name("Thing"), 0);
    EXPECT_EQ(findObject("Loose.Thing", nullptr), thing);
    // From here the dotted path, which found the object a line earlier, gives null, while the bare
    // name still finds it.
    thing->pendingKill = true;
    EXPECT_EQ(findObject("Thing", nullptr), thing);
    EXPECT_EQ(findObject("Thing", object), thing);
    EXPECT_EQ(findObject("Loose.Thing", nullptr), nullptr);
    // The class filter still applies to a bare name: Thing is a plain Object and not a class.
    EXPECT_EQ(findObject("Thing", classClass()), nullptr);
}

TEST(ClassLookup, SubclassesAreObjectsButNotIntrinsicClasses) {
    UClass* object = bootMinimalCore();
    UClass* sub = object->createSubclass(Name("MySub"));
    ASSERT_NE(sub, nullptr);
    // createSubclass makes an object that findObject can see, but does not register it as an
    // intrinsic class, so findClass by bare name misses it.
    EXPECT_EQ(findClass("MySub"), nullptr);
    EXPECT_EQ(findObject("MySub", nullptr), sub);
    EXPECT_EQ(findObject("MySub", classClass()), sub);
    EXPECT_FALSE(sub->isRegistered());
    EXPECT_EQ(sub->superField, object);
    EXPECT_EQ(sub->objectClass, classClass());
    EXPECT_EQ(sub->outer, object->outer);
    EXPECT_NE(sub->defaultObject, nullptr);
    EXPECT_NE(sub->values, nullptr);
    EXPECT_TRUE(registry().usedNames.contains(Name("MySub")));
}

TEST(ClassLookup, LoadObjectOfAClassIsAClassLookupAndLeavesTheQueue) {
    bootMinimalCore();
    TestPackage p;
    int32_t gadget = p.exportObject("Gadget", 0);
    int32_t thing = p.exportObject("Thing", gadget);
    p.install("P");
    // Fetching the export directly leaves entries in the load queue, which gives the later checks
    // something to lose.
    objects::loadPackageLinker(Name("P"))->objectAt(thing);
    size_t queued = registry().loadQueue.size();
    // Without a non-empty queue the unchanged count below would prove nothing.
    ASSERT_GT(queued, 0u);
    // Asking for an object of class Class goes the way of findClass and leaves the pending entries
    // alone. The ordinary load of P.Thing further down empties the queue.
    UObject* viaLoad = loadObject("P.Gadget", classClass());
    EXPECT_EQ(viaLoad, findClass("P.Gadget"));
    EXPECT_NE(viaLoad, nullptr);
    EXPECT_EQ(registry().loadQueue.size(), queued);
    EXPECT_NE(loadObject("P.Thing", nullptr), nullptr);
    EXPECT_TRUE(registry().loadQueue.empty());
}

// An empty name is replaced by the class name and a number counting from 0, so two unnamed objects
// become Object0 and Object1. A given name is kept unchanged.
TEST(ConstructObject, MakesANamedObjectWithClassDefaults) {
    UClass* object = bootMinimalCore();
    UObject* outer = objects::findOrCreatePackage(Name("Transient"));
    UObject* first = constructObject(object, outer, Name(), 0x10);
    UObject* second = constructObject(object, outer, Name(), 0);
    UObject* named = constructObject(object, outer, Name("Named"), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name.toString(), "Object0");
    EXPECT_EQ(second->name.toString(), "Object1");
    EXPECT_EQ(named->name.toString(), "Named");
    EXPECT_EQ(first->objectFlags, 0x10u);
    EXPECT_EQ(first->outer, outer);
    EXPECT_EQ(first->objectClass, object);
    EXPECT_NE(first->values, nullptr);
    EXPECT_EQ(objects::allObjects()[first->index], first);
    // A null class is refused with a null result.
    EXPECT_EQ(constructObject(nullptr, outer, Name(), 0), nullptr);
}

TEST(ConstructObject, RefusesClassesOfScriptTypes) {
    UClass* object = bootMinimalCore();
    UClass* function = findOrCreateIntrinsicClass(Name("Function"));
    const char* refused[] = {"Class", "Function", "State", "IntProperty", "ClassProperty", "TextBuffer"};
    for (const char* name : refused) {
        // Capturing starts before the class is made, so the comparison also requires that making
        // it prints nothing.
        CaptureStderr();
        UClass* cls = findOrCreateIntrinsicClass(Name(name));
        EXPECT_EQ(constructObject(cls, nullptr, Name(), 0), nullptr) << name;
        EXPECT_EQ(GetCapturedStderr(),
                  "warning: cannot construct an object of script type class " + cls->pathName() + "\n");
    }
    // The test is by ancestry, not by name: a script subclass of Function is
    // refused, an Object subclass named Function is not.
    EXPECT_EQ(constructObject(function->createSubclass(Name("MyFunction")), nullptr, Name(), 0), nullptr);
    // Carries the name of a refused class, but its chain leads straight to Object, so construction
    // must succeed.
    UClass* lookalike = object->createSubclass(Name("Function"));
    EXPECT_NE(constructObject(lookalike, nullptr, Name(), 0), nullptr);
}

// Adds nothing to UObject; its distinct C++ type lets the test tell whether the registered factory
// was used.
class TestTexture : public UObject {};

TEST(ConstructObject, UsesTheFactoryOfTheNearestNativeClass) {
    UClass* object = bootMinimalCore();
    objects::registerClassFactory(Name("Texture"), [] { return std::make_unique<TestTexture>(); });
    UClass* texture = object->createSubclass(Name("Texture"));
    UClass* scripted = texture->createSubclass(Name("ScriptedTexture"));
    // ScriptedTexture has no factory of its own, so the search goes one step up to Texture and
    // uses the one registered there.
    UObject* made = constructObject(scripted, nullptr, Name(), 0);
    EXPECT_NE(dynamic_cast<TestTexture*>(made), nullptr);
    // The number is attached to the name of the requested class, not to that of the class whose
    // factory made the object.
    EXPECT_EQ(made->name.toString(), "ScriptedTexture0");
}

} // namespace
} // namespace vc
