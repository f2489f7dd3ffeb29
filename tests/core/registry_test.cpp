/*
 * Exercises the shared object registry and the parts of UObject that work with it. Objects get an
 * index when registered, packages are found through stored paths and open linkers, and factories
 * decide the C++ type of a new object. Other tests look at an object's value block: the sync
 * copies name, class, outer and flags into it through property references held by the registry,
 * and a reset brings back the class defaults. The tests use one registry, and the first counts on
 * no object having been registered before it.
 */
#include "engine/core/registry.h"

#include "engine/core/class.h"
#include "engine/core/linker.h"
#include "engine/core/property.h"
#include "tests/core/package_fixture.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>
#include <utility>
#include <vector>

namespace vc {
namespace {

using objects::Registry;
using objects::registry;
using test::TestPackage;
using test::TypeBuilder;

// Adds nothing but a distinct dynamic type, by which the factory test tells which factory made an
// object.
class RegistryTexture : public UObject {};

const std::type_info& typeOf(const UObject& object) {
    return typeid(object);
}

uint32_t u32At(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

UObject* pointerAt(const uint8_t* p) {
    UObject* v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Index 0 is what an unregistered object carries, as the factory test shows, so slot 0 holds null
// and two registered objects make a list of three.
TEST(Registry, FirstObjectGetsIndexOneAndSlotZeroStaysEmpty) {
    UObject first, second;
    objects::registerObject(&first);
    objects::registerObject(&second);
    EXPECT_EQ(first.index, 1u);
    EXPECT_EQ(second.index, 2u);
    ASSERT_EQ(objects::allObjects().size(), 3u);
    EXPECT_EQ(objects::allObjects()[0], nullptr);

    // An emptied slot is never handed out again.
    objects::allObjects()[2] = nullptr;
    UObject third;
    // The list has three slots with the last one cleared, yet the next index is 3: new objects are
    // appended, so an old index cannot come to mean another object.
    objects::registerObject(&third);
    EXPECT_EQ(third.index, 3u);
}

TEST(Registry, UniqueNamesCountPerClassAndSkipNamesInUse) {
    TypeBuilder types;
    UClass* actor = types.cls("Actor").get();
    // Each call uses up a number even though no object is created, so the second call moves on to
    // Actor1.
    EXPECT_EQ(objects::uniqueObjectName(actor).toString(), "Actor0");
    EXPECT_EQ(objects::uniqueObjectName(actor).toString(), "Actor1");

    UClass* pawn = types.cls("Pawn").get();
    TestPackage pkg;
    int32_t pawn0 = pkg.exportObject("Pawn0", 0);
    pkg.install("Pkg");
    // Loading the export puts the name Pawn0 in use, so the count for this class passes over 0 and
    // yields 1.
    objects::loadPackageLinker(Name("Pkg"))->objectAt(pawn0);
    EXPECT_EQ(objects::uniqueObjectName(pawn).toString(), "Pawn1");
}

TEST(Registry, EmptyPackagePathForgetsThePackage) {
    TestPackage pkg;
    pkg.install("Foo");
    EXPECT_TRUE(registry().packagePaths.contains("foo"));
    // Package names ignore case: the key is stored as "foo", and FOO removes what was installed as
    // Foo.
    objects::setPackagePath(Name("FOO"), "");
    EXPECT_FALSE(registry().packagePaths.contains("foo"));
    EXPECT_EQ(objects::loadPackageLinker(Name("Foo")), nullptr);
    objects::setPackagePath(Name("Nothing"), ""); // nothing to remove
}

TEST(Registry, FactoriesServeSubclassesAndTheLastRegistrationWins) {
    TypeBuilder types;
    UClass* texture = types.cls("Texture").get();
    UClass* scripted = types.cls("ScriptedTexture", texture).get();
    UClass* plain = types.cls("Plain").get();

    objects::registerClassFactory(Name("Texture"), [] { return std::make_unique<UObject>(); });
    objects::registerClassFactory(Name("Texture"), [] { return std::make_unique<RegistryTexture>(); });

    // ScriptedTexture has no factory of its own, so the one of its parent Texture serves it. Plain
    // and a null class have none and fall back to a bare UObject.
    std::unique_ptr<UObject> fromSubclass = objects::newObjectOfClass(scripted);
    std::unique_ptr<UObject> fromClass = objects::newObjectOfClass(texture);
    std::unique_ptr<UObject> fromPlain = objects::newObjectOfClass(plain);
    std::unique_ptr<UObject> fromNull = objects::newObjectOfClass(nullptr);
    EXPECT_EQ(typeOf(*fromSubclass), typeid(RegistryTexture));
    EXPECT_EQ(typeOf(*fromClass), typeid(RegistryTexture));
    EXPECT_EQ(typeOf(*fromPlain), typeid(UObject));
    EXPECT_EQ(typeOf(*fromNull), typeid(UObject));
    // Creation alone neither registers nor names the object.
    EXPECT_EQ(fromSubclass->index, 0u);
    EXPECT_TRUE(fromSubclass->name.isNone());
}

TEST(Registry, OpenPackageLinkerReusesTheOpenLinker) {
    TestPackage pkg;
    std::filesystem::path file = pkg.install("Pkg");
    UObject* package = objects::findOrCreatePackage(Name("Pkg"));
    Linker* linker = objects::openPackageLinker(package, file);
    ASSERT_NE(linker, nullptr);
    EXPECT_EQ(linker->packageObject, package);
    // This path does not exist and would throw, as the next test shows; the open linker has to be
    // returned before the file is touched.
    EXPECT_EQ(objects::openPackageLinker(package, "/no/such/file.v"), linker);
    EXPECT_EQ(objects::findLinker(Name("Pkg")), linker);
}

TEST(Registry, OpenPackageLinkerLetsFileErrorsThrough) {
    UObject* package = objects::findOrCreatePackage(Name("Missing"));
    EXPECT_THROW(objects::openPackageLinker(package, "/no/such/file.v"), std::runtime_error);
    EXPECT_EQ(objects::findLinker(Name("Missing")), nullptr);
}

// An Object-like class with the four intrinsic properties, installed as the
// registry's intrinsic property references.
struct IntrinsicLayout {
    TypeBuilder types{"Core"};
    UClass* object;

    // The parameter order (name, flags, class, outer) differs from the order in which the
    // properties are declared (Name, Class, Outer, ObjectFlags). Each construction repoints the
    // registry's four references, so the latest layout is the one in force.
    explicit IntrinsicLayout(PropertyType nameType = PropertyType::NameProperty,
                             PropertyType flagsType = PropertyType::IntProperty,
                             PropertyType classType = PropertyType::ObjectProperty,
                             PropertyType outerType = PropertyType::ObjectProperty) {
        auto builder = types.cls("Object");
        builder.prop(nameType, "Name");
        registry().objectNameProperty = builder.last();
        builder.prop(classType, "Class");
        registry().objectClassProperty = builder.last();
        builder.prop(outerType, "Outer");
        registry().objectOuterProperty = builder.last();
        builder.prop(flagsType, "ObjectFlags");
        registry().objectFlagsProperty = builder.last();
        object = builder.link();
    }
};

TEST(Registry, SyncWritesTheFourIntrinsicValues) {
    IntrinsicLayout layout;
    // The inherited properties keep their offsets in an Actor block, so the references taken from
    // Object still find them. Class must hold actor, the object's real class, not Object.
    UClass* actor = layout.types.cls("Actor", layout.object).prop(PropertyType::IntProperty, "Health").link();
    UObject* thing = layout.types.instance(actor, "Thing");
    thing->objectFlags = 0x1234;
    thing->syncIntrinsicProperties();
    Registry& r = registry();
    EXPECT_EQ(u32At(thing->values + r.objectNameProperty->offset), thing->name.index());
    EXPECT_EQ(pointerAt(thing->values + r.objectClassProperty->offset), actor);
    EXPECT_EQ(pointerAt(thing->values + r.objectOuterProperty->offset), thing->outer);
    EXPECT_EQ(u32At(thing->values + r.objectFlagsProperty->offset), 0x1234u);
}

TEST(Registry, SyncWritesOnlyPropertiesOfTheRightTypeAndWidth) {
    using enum PropertyType;
    struct Case {
        PropertyType name, flags, cls, outer;
        bool nameWritten, flagsWritten, classWritten, outerWritten;
    };
    // In these rows name is written only to a NameProperty and flags only to an IntProperty, while
    // class and outer each accept an ObjectProperty or a ClassProperty. Width alone is not enough:
    // in the first row flags is a FloatProperty, also 4 bytes wide, and is skipped.
    const Case cases[] = {
        {StrProperty, FloatProperty, ObjectProperty, ObjectProperty, false, false, true, true},
        {NameProperty, IntProperty, ClassProperty, IntProperty, true, true, true, false},
        {IntProperty, ByteProperty, NameProperty, ClassProperty, false, false, false, true},
        {NameProperty, IntProperty, StrProperty, FloatProperty, true, true, false, false},
    };
    Registry& r = registry();
    int row = 0;
    for (const Case& c : cases) {
        IntrinsicLayout layout(c.name, c.flags, c.cls, c.outer);
        UObject* thing = layout.types.instance(layout.object, "Thing");
        thing->objectFlags = 0x1234;
        // A null outer would look the same as the cleared bytes, and a missed write would pass.
        ASSERT_NE(thing->outer, nullptr);
        // Values the sync writes start cleared, so that copied defaults cannot pass for them.
        for (auto [p, written] : {std::pair{r.objectNameProperty, c.nameWritten},
                                  {r.objectFlagsProperty, c.flagsWritten},
                                  {r.objectClassProperty, c.classWritten},
                                  {r.objectOuterProperty, c.outerWritten}})
            if (written) std::memset(thing->values + p->offset, 0, size_t(p->elementSize()));
        // What each property holds before, to see that a skipped one is untouched.
        auto bytesOf = [&](const UProperty* p) {
            return std::vector<uint8_t>(thing->values + p->offset,
                                        thing->values + p->offset + p->elementSize());
        };
        // Taken after the clearing and before the sync. These are raw bytes, so for a string
        // property they show its internal state, not its text.
        const auto nameBefore = bytesOf(r.objectNameProperty), flagsBefore = bytesOf(r.objectFlagsProperty),
                   classBefore = bytesOf(r.objectClassProperty), outerBefore = bytesOf(r.objectOuterProperty);
        thing->syncIntrinsicProperties();
        const uint8_t* v = thing->values;
        if (c.nameWritten)
            EXPECT_EQ(u32At(v + r.objectNameProperty->offset), thing->name.index()) << row;
        else
            EXPECT_EQ(bytesOf(r.objectNameProperty), nameBefore) << row;
        if (c.flagsWritten)
            EXPECT_EQ(u32At(v + r.objectFlagsProperty->offset), 0x1234u) << row;
        else
            EXPECT_EQ(bytesOf(r.objectFlagsProperty), flagsBefore) << row;
        if (c.classWritten)
            EXPECT_EQ(pointerAt(v + r.objectClassProperty->offset), layout.object) << row;
        else
            EXPECT_EQ(bytesOf(r.objectClassProperty), classBefore) << row;
        if (c.outerWritten)
            EXPECT_EQ(pointerAt(v + r.objectOuterProperty->offset), thing->outer) << row;
        else
            EXPECT_EQ(bytesOf(r.objectOuterProperty), outerBefore) << row;
        ++row;
    }
}

TEST(Registry, SyncLeavesBlocksOfUnrelatedLayoutsAlone) {
    IntrinsicLayout layout;
    // Not derived from Object: its own values lie where Object's would.
    UClass* stranger = layout.types.cls("Stranger")
                           .prop(PropertyType::IntProperty, "A")
                           .prop(PropertyType::StrProperty, "Text")
                           .link();
    UObject* thing = layout.types.instance(stranger, "Thing");
    *reinterpret_cast<std::string*>(thing->values + stranger->properties[1]->offset) = "kept";
    // The sync must notice that Stranger does not derive from Object. Going by offsets alone, it
    // would write the name index over A at byte 0 and the class pointer at byte 8, into the fields
    // of the Text string itself.
    thing->syncIntrinsicProperties();
    EXPECT_EQ(u32At(thing->values), 0u);
    EXPECT_EQ(*reinterpret_cast<std::string*>(thing->values + stranger->properties[1]->offset), "kept");

    // A class whose block ends before the Name value is not touched at all.
    UClass* tiny = layout.types.cls("Tiny").link();
    UObject* small = layout.types.instance(tiny, "Small");
    small->syncIntrinsicProperties();
    EXPECT_EQ(small->values[0], 0);
}

TEST(Registry, ResetToClassDefaultsReleasesOwnValuesAndLetsSharedBlocksGo) {
    TypeBuilder types;
    UClass* cls = types.cls("Thing").prop(PropertyType::StrProperty, "Label").link();
    UObject* defaults = types.defaultObject(cls);
    *reinterpret_cast<std::string*>(defaults->values) = "default label";

    UObject* own = types.instance(cls, "Own");
    *reinterpret_cast<std::string*>(own->values) = std::string(100, 'x'); // heap storage
    own->resetToClassDefaults();
    EXPECT_EQ(*reinterpret_cast<std::string*>(own->values), "default label");

    // A killed object's block belongs to the registry: it must survive.
    UObject* killed = types.instance(cls, "Killed");
    uint8_t* mine = killed->values;
    // The block built by instance() is released by hand, as the pointer to it is about to be
    // replaced. The string is destroyed first, while its memory still exists.
    cls->destroyValues(mine);
    freeValueBlock(mine);
    uint8_t* shared = allocateValueBlock(cls->size);
    cls->initializeValues(shared);
    *reinterpret_cast<std::string*>(shared) = std::string(100, 's');
    killed->values = shared;
    // Marks the block as not owned. The reset must then detach: it gives the object another block
    // holding the defaults and clears the flag, leaving the old block as it was.
    killed->sharedValues = true;
    killed->resetToClassDefaults();
    EXPECT_FALSE(killed->sharedValues);
    EXPECT_NE(killed->values, shared);
    EXPECT_EQ(*reinterpret_cast<std::string*>(shared), std::string(100, 's'));
    EXPECT_EQ(*reinterpret_cast<std::string*>(killed->values), "default label");
    // The object no longer refers to this block, so the test releases it itself.
    cls->destroyValues(shared);
    freeValueBlock(shared);
}

TEST(Registry, EditorModeFlag) {
    EXPECT_FALSE(objects::editorMode());
    objects::setEditorMode(true);
    EXPECT_TRUE(objects::editorMode());
    EXPECT_EQ(&objects::registry2(), &registry());
}

} // namespace
} // namespace vc
