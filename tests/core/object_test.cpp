/*
 * Pins down the starting state of objects, the class and name queries, and the order in which
 * objects and classes give up their values. Most tests take their types from a TypeBuilder, and
 * link() settles a class's size and property offsets. Tests that need values then allocate a block
 * of that size, let the class initialize it and hang it on an object. The lifetime tests let a
 * scope end and look at what the destructors left behind, or leave it to the sanitizers to notice.
 */
#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/text_buffer.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace vc {
namespace {

using test::TypeBuilder;
using PT = PropertyType;

TEST(Object, PlainConstructionStartsEmptyAndLoaded) {
    UObject o;
    EXPECT_TRUE(o.loaded);
    EXPECT_FALSE(o.pendingKill || o.sharedValues || o.inSingularCall);
    EXPECT_EQ(o.exportIndex, 0);
    EXPECT_EQ(o.index, 0u);
    EXPECT_EQ(o.objectFlags, 0u);
    EXPECT_TRUE(o.name.isNone());
    EXPECT_EQ(o.objectClass, nullptr);
    EXPECT_EQ(o.outer, nullptr);
    EXPECT_EQ(o.values, nullptr);
    EXPECT_EQ(o.linker, nullptr);
    EXPECT_EQ(o.stateFrameData, nullptr);

    UProperty p(PT::BoolProperty);
    EXPECT_EQ(p.arrayDim, 1);
    EXPECT_EQ(p.offset, 0);
    EXPECT_EQ(p.propertyFlags, 0u);
    EXPECT_TRUE(p.category.isNone());
    EXPECT_TRUE(!p.enumType && !p.propertyClass && !p.metaClass && !p.structType && !p.inner &&
                !p.valueProperty);
    EXPECT_EQ(p.fixedCount, 0);

    UClass c;
    EXPECT_EQ(c.size, 0);
    EXPECT_EQ(c.alignment, 1);
    EXPECT_FALSE(c.linked);
    EXPECT_EQ(c.defaultObject, nullptr);
    EXPECT_TRUE(UTextBuffer().text.empty());
}

TEST(Object, IsAFollowsTheSuperclassChain) {
    TypeBuilder t;
    UClass* object = t.cls("Object").link();
    UClass* actor = t.cls("Actor", object).link();
    UClass* pawn = t.cls("Pawn", actor).link();
    UObject* a = t.instance(actor);
    UObject* p = t.instance(pawn);

    EXPECT_TRUE(a->isA(actor));
    EXPECT_TRUE(a->isA(object));
    EXPECT_FALSE(a->isA(pawn));
    EXPECT_TRUE(p->isA(actor));
    // Object has no superclass, so the chain itself ends in null; a walk that compared before
    // checking for the end would take nullptr for a match.
    EXPECT_FALSE(a->isA(nullptr));
    EXPECT_FALSE(UObject().isA(object));

    // Names compare without regard to case, and the lookup by name climbs the same chain: "object"
    // matches two steps above Pawn.
    EXPECT_TRUE(p->isAName(Name("PAWN")));
    EXPECT_TRUE(p->isAName(Name("object")));
    EXPECT_FALSE(a->isAName(Name("Pawn")));
    EXPECT_FALSE(UObject().isAName(Name("Object")));
}

TEST(Object, PathAndFullNamesUseTheFirstEnteredForm) {
    TypeBuilder t("ObjTestPkg");
    UClass* texture = t.cls("Texture").link();
    UObject* group = t.instance(texture, "Grp");
    UObject* tex = t.instance(texture, "SpriteTEX", group);
    Name("spritetex"); // a later spelling does not change the text

    EXPECT_EQ(tex->pathName(), "ObjTestPkg.Grp.SpriteTEX");
    EXPECT_EQ(tex->fullName(), "Texture ObjTestPkg.Grp.SpriteTEX");
    EXPECT_EQ(t.package()->pathName(), "ObjTestPkg");
    EXPECT_EQ(t.package()->fullName(), "None ObjTestPkg");
    EXPECT_EQ(t.package()->outermost(), t.package());
    EXPECT_EQ(tex->outermost(), t.package());
}

TEST(Object, SuperStructIsNullForNonStructSuperFields) {
    TypeBuilder t;
    UStruct* base = t.structure("Base").get();
    UStruct* derived = t.structure("Derived", base).get();
    EXPECT_EQ(derived->superStruct(), base);

    UStruct* odd = t.structure("Odd").get();
    // superField accepts other kinds of field too and superStruct() filters by kind, so a property
    // or an enum gives null although the link stays set.
    odd->superField = t.property(PT::IntProperty, "P");
    EXPECT_EQ(odd->superStruct(), nullptr);
    odd->superField = t.enumeration("E", {"A"});
    EXPECT_EQ(odd->superStruct(), nullptr);
    EXPECT_NE(odd->superField, nullptr);
}

// A default object that records what of its class is still intact when it goes.
struct WatchedDefault : UObject {
    int* propertiesSeen;
    int* statesSeen;
    WatchedDefault(int* p, int* s) : propertiesSeen(p), statesSeen(s) {}
    // Runs before the UObject base destructor, while objectClass is still set. If the class had
    // torn down its own containers before its default object, these reads would hit destroyed
    // members.
    ~WatchedDefault() override {
        *propertiesSeen = int(objectClass->nonTrivialProperties.size());
        *statesSeen = int(objectClass->stateMap.size());
    }
};

TEST(Object, ClassDestroysItsDefaultObjectFirst) {
    TypeBuilder t;
    int propertiesSeen = -1, statesSeen = -1;
    {
        auto cls = std::make_unique<UClass>();
        auto text = t.property(PT::StrProperty, "Text");
        text->outer = cls.get();
        cls->children = text;
        // link() must come after the property is attached, because the block below is sized and
        // indexed with the size and offset it works out.
        cls->link();
        cls->stateMap[Name("Idle")] = nullptr;
        auto d = std::make_unique<WatchedDefault>(&propertiesSeen, &statesSeen);
        d->objectClass = cls.get();
        d->values = allocateValueBlock(cls->size);
        // Constructs the string in the raw block, which the assignment below needs. A hundred
        // characters exceed the small-string buffer, so skipping the string's destructor would
        // leak heap memory.
        cls->initializeValues(d->values);
        *reinterpret_cast<std::string*>(d->values + text->offset) = std::string(100, 'x');
        cls->defaultObject = std::move(d);
    }
    EXPECT_EQ(propertiesSeen, 1);
    EXPECT_EQ(statesSeen, 1);
}

TEST(Object, DestructionReleasesValuesAndStateFrameButNeverASharedBlock) {
    TypeBuilder t;
    UClass* cls = t.cls("Holder").prop(PT::StrProperty, "S").prop(PT::IntProperty, "I").link();
    uint8_t* shared = allocateValueBlock(cls->size);
    cls->initializeValues(shared);
    auto& sharedText = *reinterpret_cast<std::string*>(shared + cls->findProperty(Name("S"))->offset);
    sharedText = std::string(64, 's');
    {
        UObject owner;
        owner.objectClass = cls;
        owner.values = allocateValueBlock(cls->size);
        // The cast below adds no offset: S was added first to a class without a superclass, so it
        // sits at offset 0.
        cls->initializeValues(owner.values);
        *reinterpret_cast<std::string*>(owner.values) = std::string(64, 'o'); // freed by the destructor
        owner.stateFrameData = std::make_unique<StateFrame>();

        // Declared last, so it is destroyed before owner. sharedValues tells its destructor to
        // leave the block alone; the test still reads and frees that block afterwards.
        UObject user;
        user.objectClass = cls;
        user.values = shared;
        user.sharedValues = true;
    }
    EXPECT_EQ(sharedText, std::string(64, 's'));
    // Destroy first, free second: the values' destructors need the block's memory.
    cls->destroyValues(shared);
    freeValueBlock(shared);

    UObject classless; // frees its block without reading a layout
    classless.values = allocateValueBlock(0);
}

TEST(Object, AClassThatIsItsOwnClassReleasesItsValuesAsAClass) {
    // A damaged package can make a class its own class; its values (laid out
    // by itself) must be released while it is still a class. Under the
    // sanitizers the old order was a call into a half-destroyed object, and
    // the string below leaks unless its layout destroys it.
    TypeBuilder t;
    auto cls = std::make_unique<UClass>();
    auto text = t.property(PT::StrProperty, "Text");
    text->outer = cls.get();
    cls->children = text;
    cls->link();
    // In destruction the UClass part goes before the UObject base, so by the time the base
    // destructor runs, the layout that describes these values is gone. The release has to happen
    // earlier, in the class part.
    cls->objectClass = cls.get();
    cls->values = allocateValueBlock(cls->size);
    cls->initializeValues(cls->values);
    *reinterpret_cast<std::string*>(cls->values + text->offset) = std::string(100, 'x');
    // There is no expectation to check: passing means that this line neither crashes nor leaks.
    cls.reset();
}

TEST(Object, StateFrameStartsEmpty) {
    StateFrame f;
    EXPECT_EQ(f.object, nullptr);
    EXPECT_EQ(f.node, nullptr);
    EXPECT_EQ(f.code, nullptr);
    EXPECT_EQ(f.locals, nullptr);
    EXPECT_EQ(f.previousFrame, nullptr);
    EXPECT_EQ(f.lastLvalue, nullptr);
    EXPECT_EQ(f.lastLvalueProperty, nullptr);
    EXPECT_EQ(f.skippedResult, nullptr);
    EXPECT_EQ(f.state, nullptr);
    EXPECT_EQ(f.latentAction, 0);
    EXPECT_EQ(f.probeDisableMask, 0u);
    EXPECT_FALSE(f.running || f.inEndState || f.stateChanged);
}

} // namespace
} // namespace vc
