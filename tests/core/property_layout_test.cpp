/*
 * Checks how linking turns declared properties into a memory layout: offsets, sizes and
 * alignments, and the lists and lookups built beside them. Tests declare types through the
 * builder, link them and compare the result with figures worked out by hand. Structs and classes
 * continue the layout of their parent, while functions and states start from zero. Linking also
 * reaches out through the global object services, to load fields and to bind native functions, so
 * some tests install hooks there. Sizes that cannot be held and types that contain themselves must
 * end in an exception, not in a huge allocation or endless recursion.
 */
#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/object_services.h"
#include "engine/core/property.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <vector>

namespace vc {
namespace {

using test::PropertySpec;
using test::TypeBuilder;
using PT = PropertyType;

class PropertyLayout : public ::testing::Test {
protected:
    // The services are global and some tests install hooks that capture their own locals by
    // reference, so the hooks must be gone before the next test runs.
    void TearDown() override { objectServices() = {}; }
    TypeBuilder t;
};

TEST_F(PropertyLayout, DerivedMembersStartAfterTheInheritedBlock) {
    // An odd size with alignment 1 leaves the derived members to do their own padding: 13 bytes
    // give no help to what follows.
    UStruct* base = t.structure("Base13").prop(PT::ByteProperty, "Pad").dim(13).link();
    ASSERT_EQ(base->size, 13);
    ASSERT_EQ(base->alignment, 1);

    auto b = t.structure("Derived", base);
    UProperty* byte = b.prop(PT::ByteProperty, "B").last();
    UProperty* object = b.prop(PT::ObjectProperty, "O").last();
    UProperty* bools = b.prop(PT::BoolProperty, "Flags").dim(3).last();
    UStruct* s = b.link();

    // The byte needs no padding and sits at 13. The object reference needs a multiple of 8, so it
    // moves from 14 to 16 and ends at 24. Three bools of 4 bytes end at 36, and the total is
    // rounded up to the alignment of 8, giving 40.
    EXPECT_EQ(byte->offset, 13);
    EXPECT_EQ(object->offset, 16);
    EXPECT_EQ(bools->offset, 24);
    EXPECT_EQ(s->size, 40);
    EXPECT_EQ(s->alignment, 8);
    // The inherited property comes first in the list and is the parent's own object, not a copy.
    ASSERT_EQ(s->properties.size(), 4u);
    EXPECT_EQ(s->properties[0], base->properties[0]);
    EXPECT_EQ(s->properties[3], bools);
}

TEST_F(PropertyLayout, SmallLayouts) {
    struct Case {
        std::vector<PT> types;
        std::vector<int64_t> offsets;
        int64_t size, alignment;
    };
    // Each row gives the member types, their offsets, then size and alignment. In the fourth, the
    // array starts at 8 and takes 24 bytes, the last byte sits at 32, and 33 is rounded up to 40.
    // The type numbered 14 has no size, so the byte after it shares its offset, 1.
    const Case cases[] = {
        {{PT::ByteProperty, PT::IntProperty}, {0, 4}, 8, 4},
        {{PT::ByteProperty, PT::StrProperty}, {0, 8}, 40, 8},
        {{PT::BoolProperty, PT::BoolProperty, PT::BoolProperty}, {0, 4, 8}, 12, 4},
        {{PT::ByteProperty, PT::ArrayProperty, PT::ByteProperty}, {0, 8, 32}, 40, 8},
        {{PT::NameProperty, PT::MapProperty, PT::PointerProperty}, {0, 8, 16}, 24, 8},
        {{PT::ByteProperty, PT(14), PT::ByteProperty}, {0, 1, 1}, 2, 1},
        {{}, {}, 0, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter keeps the struct names apart. It has already moved on when a check fails, so
        // a message showing 1 means the first row.
        auto b = t.structure("Layout" + std::to_string(n++));
        for (PT type : c.types)
            b.prop(type, "P");
        UStruct* s = b.link();
        ASSERT_EQ(s->properties.size(), c.offsets.size());
        for (size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_EQ(s->properties[i]->offset, c.offsets[i]) << n;
        EXPECT_EQ(s->size, c.size) << n;
        EXPECT_EQ(s->alignment, c.alignment) << n;
        EXPECT_TRUE(s->linked);
    }
}

TEST_F(PropertyLayout, HugeCountsAreRefusedInsteadOfAllocated) {
    // A damaged static array dimension, and fixed arrays nested deep enough to
    // overflow a 64-bit size if multiplied out.
    UClass* wide = t.cls("Wide").prop(PT::IntProperty, "Many", {.arrayDim = 1 << 30}).get();
    // 2^30 ints of 4 bytes would need 4 GiB. The refusal must leave the class without a partial
    // layout, hence the checks of size and list below.
    EXPECT_THROW(wide->link(), std::runtime_error);
    EXPECT_EQ(wide->size, 0);
    EXPECT_TRUE(wide->properties.empty());

    // Four levels are built, and the member below wraps the third of them once more. That again
    // makes four counts of 2^30, or 2^122 bytes with the int, far past 64 bits.
    UProperty* inner = t.property(PT::IntProperty);
    for (int i = 0; i < 4; ++i)
        inner = t.property(PT::FixedArrayProperty, "Nested", {.inner = inner, .fixedCount = 1 << 30});
    UClass* deep = t.cls("Deep")
                       .prop(PT::FixedArrayProperty, "Deep", {.inner = inner->inner, .fixedCount = 1 << 30})
                       .get();
    EXPECT_THROW(deep->link(), std::runtime_error);

    // The property has to exist before it can be its own element type, so the loop is closed by
    // hand.
    UProperty* looping = t.property(PT::FixedArrayProperty, "Loop", {.fixedCount = 2});
    looping->inner = looping;
    UClass* circular = t.cls("Circular").prop(PT::ArrayProperty, "Items", {.inner = looping}).get();
    // An array slot takes a fixed size in its owner whatever it holds, yet linking must still
    // follow the element type and notice the loop.
    EXPECT_THROW(circular->link(), std::runtime_error);
    // Asked of the looping type itself (as a check of code that names an
    // unlaid variable does), the sizes end instead of recursing forever.
    EXPECT_EQ(looping->elementSize(), 0);
    EXPECT_EQ(looping->elementValueCount(), 1);
    EXPECT_EQ(looping->alignment(), 1);
    EXPECT_FALSE(looping->needsDestruction());
    // A fixed array of an element-less fixed array counts one value per own
    // element, as when the sizes were asked level by level.
    UProperty* empty = t.property(PT::FixedArrayProperty, "Empty", {.fixedCount = 5});
    UProperty* outer = t.property(PT::FixedArrayProperty, "Outer", {.inner = empty, .fixedCount = 3});
    // With no element type the inner array counts as one value despite its count of 5, so the
    // outer one has 3 x 1 = 3 values, and still no bytes.
    EXPECT_EQ(empty->elementValueCount(), 1);
    EXPECT_EQ(outer->elementValueCount(), 3);
    EXPECT_EQ(outer->elementSize(), 0);

    // A large but reasonable dimension must still pass: 1024 x 4 = 4096.
    UClass* fine = t.cls("Fine").prop(PT::IntProperty, "Some", {.arrayDim = 1024}).link();
    EXPECT_EQ(fine->size, 4096);
}

TEST_F(PropertyLayout, ElementSizesAndAlignmentsByType) {
    UStruct* vec = t.structure("Vec")
                       .prop(PT::FloatProperty, "X")
                       .prop(PT::FloatProperty, "Y")
                       .prop(PT::FloatProperty, "Z")
                       .link();
    UProperty* str = t.property(PT::StrProperty);
    struct Case {
        UProperty* property;
        int64_t size, alignment;
    };
    // A struct or fixed array without its inner type takes no room and has alignment 1, so it
    // cannot disturb its neighbours. A fixed array multiplies the size of its element, 3 x 32 =
    // 96, but keeps the element's alignment. A pointer property takes 4 bytes, unlike the 8 of an
    // object reference.
    const Case cases[] = {
        {t.property(PT::ByteProperty), 1, 1},
        {t.property(PT::IntProperty), 4, 4},
        {t.property(PT::BoolProperty), 4, 4},
        {t.property(PT::FloatProperty), 4, 4},
        {t.property(PT::ObjectProperty), 8, 8},
        {t.property(PT::ClassProperty), 8, 8},
        {t.property(PT::NameProperty), 4, 4},
        {str, 32, 8},
        {t.property(PT::StringProperty), 32, 8},
        {t.property(PT::StructProperty, "V", {.structType = vec}), 12, 4},
        {t.property(PT::StructProperty), 0, 1},
        {t.property(PT::ArrayProperty), 24, 8},
        {t.property(PT::MapProperty), 8, 8},
        {t.property(PT::FixedArrayProperty, "F", {.inner = str, .fixedCount = 3}), 96, 8},
        {t.property(PT::FixedArrayProperty, "F", {.fixedCount = 3}), 0, 1},
        {t.property(PT::PointerProperty), 4, 4},
        {t.property(PT(14)), 0, 1},
    };
    for (const Case& c : cases) {
        // The rows have no names, so the type number tells which one failed.
        SCOPED_TRACE(int(c.property->propertyType));
        EXPECT_EQ(c.property->elementSize(), c.size);
        EXPECT_EQ(c.property->alignment(), c.alignment);
    }
    // elementSize covers one element, while sizes covers the whole static dimension: 5 x 4 = 20
    // bytes. The alignment stays that of one element.
    UProperty* ints = t.property(PT::IntProperty, "I", {.arrayDim = 5});
    EXPECT_EQ(ints->sizes(), std::make_pair(int64_t(20), int64_t(4)));
}

TEST_F(PropertyLayout, NonTrivialPropertiesFollowOwnership) {
    UProperty* str = t.property(PT::StrProperty);
    UProperty* integer = t.property(PT::IntProperty);
    UStruct* plain = t.structure("Plain").prop(PT::IntProperty, "A").link();
    UStruct* texts = t.structure("Texts").prop(PT::StrProperty, "A").link();

    UStruct* s = t.structure("Mixed")
                     .prop(PT::IntProperty, "I")
                     .prop(PT::FixedArrayProperty, "FS", {.inner = str, .fixedCount = 2})
                     .prop(PT::FixedArrayProperty, "FI", {.inner = integer, .fixedCount = 2})
                     .prop(PT::StructProperty, "P", {.structType = plain})
                     .prop(PT::StructProperty, "T", {.structType = texts})
                     .prop(PT::ArrayProperty, "A", {.inner = integer})
                     .prop(PT::StringProperty, "S")
                     .link();
    std::vector<std::string> names;
    for (UProperty* p : s->nonTrivialProperties)
        names.push_back(p->name.toString());
    // Members that hold a string, directly or through a struct or fixed array, are listed in
    // declaration order. The array is listed although its elements are plain ints, because it owns
    // its storage. I, FI and P own nothing and are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"FS", "T", "A", "S"}));

    UStruct* onlyFixedText = t.structure("OnlyFixedText")
                                 .prop(PT::FixedArrayProperty, "F", {.inner = str, .fixedCount = 4})
                                 .link();
    EXPECT_EQ(onlyFixedText->nonTrivialProperties.size(), 1u);
    UStruct* onlyFixedInt = t.structure("OnlyFixedInt")
                                .prop(PT::FixedArrayProperty, "F", {.inner = integer, .fixedCount = 4})
                                .link();
    EXPECT_TRUE(onlyFixedInt->nonTrivialProperties.empty());
}

TEST_F(PropertyLayout, StructMembersLinkTheirStructFirst) {
    // Taken with get, not link, so the struct has no size yet when the outer one needs it.
    UStruct* inner = t.structure("InnerS").prop(PT::ByteProperty, "B").prop(PT::StrProperty, "S").get();
    UStruct* outer = t.structure("OuterS")
                         .prop(PT::ByteProperty, "B")
                         .prop(PT::StructProperty, "In", {.structType = inner})
                         .link();
    EXPECT_TRUE(inner->linked);
    // The byte at 0 and the string from 8 to 40 make the inner struct 40 bytes. Its alignment of 8
    // then puts it at 8 in the outer one, which ends at 48.
    EXPECT_EQ(inner->size, 40);
    EXPECT_EQ(outer->findProperty(Name("In"))->offset, 8);
    EXPECT_EQ(outer->size, 48);
    // The struct member is one entry, standing for the string inside it.
    EXPECT_EQ(outer->nonTrivialProperties.size(), 1u);
}

TEST_F(PropertyLayout, FunctionsAndStatesLayOutOnlyTheirOwnProperties) {
    UClass* cls = t.cls("Owner").prop(PT::IntProperty, "Member").link();
    UFunction* super = t.function("F", cls).param(PT::IntProperty, "X").link();
    auto b = t.function("F2", cls);
    // The parent function is set before linking, so its int X would push Y to offset 4 if
    // functions inherited layouts as classes do.
    b.get()->superField = super;
    UFunction* f = b.param(PT::ByteProperty, "Y").link();
    EXPECT_EQ(f->properties.size(), 1u);
    EXPECT_EQ(f->properties[0]->offset, 0);
    EXPECT_EQ(f->size, 1);

    // A state with a parent follows the same rule: only M is laid out, in one byte.
    UState* parent = t.state("Idle", cls).prop(PT::IntProperty, "L").link();
    UState* child = t.state("Busy", cls, parent).prop(PT::ByteProperty, "M").link();
    EXPECT_EQ(child->properties.size(), 1u);
    EXPECT_EQ(child->size, 1);

    // By contrast, a class keeps its parent's property in its list and places its own after it, at
    // 4.
    UClass* sub = t.cls("Sub", cls).prop(PT::ByteProperty, "Extra").link();
    EXPECT_EQ(sub->properties.size(), 2u);
    EXPECT_EQ(sub->findProperty(Name("Extra"))->offset, 4);
}

TEST_F(PropertyLayout, LinkLoadsFieldsThroughTheRegistryService) {
    std::vector<UObject*> loads;
    objectServices().ensureLoaded = [&](UObject* o) {
        loads.push_back(o);
        o->loaded = true;
    };
    UStruct* base = t.structure("LazyBase").prop(PT::IntProperty, "A").get();
    auto b = t.structure("Lazy", base);
    UProperty* p = b.prop(PT::IntProperty, "B").last();
    // Only the parent and B are marked as not loaded, so these two alone may reach the hook. The
    // parent has to come first, because its size decides where B starts.
    base->loaded = false;
    p->loaded = false;
    UStruct* s = b.link();
    EXPECT_EQ(loads, (std::vector<UObject*>{base, p}));
    EXPECT_EQ(s->size, 8);
}

TEST_F(PropertyLayout, FindPropertyPrefersTheDerivedDeclaration) {
    UClass* base = t.cls("Base").prop(PT::IntProperty, "Health").prop(PT::IntProperty, "Armor").link();
    auto b = t.cls("Derived", base);
    UProperty* own = b.prop(PT::FloatProperty, "health").last();
    UClass* derived = b.link();

    // Names match in any letter case, so the derived "health" hides the parent's "Health" even
    // though the types differ.
    EXPECT_EQ(derived->findProperty(Name("HEALTH")), own);
    EXPECT_EQ(base->findProperty(Name("Health"))->propertyType, PT::IntProperty);
    EXPECT_EQ(derived->findProperty(Name("Armor")), base->properties[1]);
    EXPECT_EQ(derived->findProperty(Name("Missing")), nullptr);

    // The order here is the reverse of the properties list: the derived declarations come first,
    // then those of the parent. The hidden one is still listed.
    std::vector<UProperty*> all = derived->allProperties();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], own);
    EXPECT_EQ(all[1], base->properties[0]);
    EXPECT_EQ(all[2], base->properties[1]);
}

TEST_F(PropertyLayout, FindPropertyCacheFollowsTheList) {
    auto b = t.structure("Growing").prop(PT::IntProperty, "A");
    UStruct* s = b.get();
    EXPECT_EQ(s->findProperty(Name("A")), nullptr); // not linked yet
    EXPECT_EQ(s->allProperties().size(), 1u);       // reads the declarations
    s->link();
    EXPECT_NE(s->findProperty(Name("A")), nullptr);

    UProperty* extra = t.property(PT::IntProperty, "Late");
    // This miss comes first on purpose: a remembered "not found" must not outlive the push_back
    // below, nor a remembered hit the pop_back after it.
    EXPECT_EQ(s->findProperty(Name("Late")), nullptr);
    s->properties.push_back(extra);
    EXPECT_EQ(s->findProperty(Name("Late")), extra);
    s->properties.pop_back();
    EXPECT_EQ(s->findProperty(Name("Late")), nullptr);
}

TEST_F(PropertyLayout, IsChildOfWalksStructsOnly) {
    // None of the three is linked; the walk needs only the parent pointers. A struct counts as its
    // own child, and null is nobody's parent.
    UStruct* a = t.structure("A").get();
    UStruct* b = t.structure("B", a).get();
    UStruct* c = t.structure("C", b).get();
    EXPECT_TRUE(c->isChildOf(c));
    EXPECT_TRUE(c->isChildOf(a));
    EXPECT_FALSE(a->isChildOf(c));
    EXPECT_FALSE(c->isChildOf(nullptr));
}

TEST_F(PropertyLayout, PropertyValueAddressesElements) {
    UClass* cls = t.cls("Arr").prop(PT::ByteProperty, "B").prop(PT::IntProperty, "Slots").dim(4).link();
    UObject* o = t.instance(cls);
    uint8_t* first = o->propertyValue(Name("Slots"), 0);
    // The byte at 0 pushes the ints to 4. Element 3 is 3 x 4 = 12 bytes further on, and an index
    // outside 0 to 3 gives null instead of an address.
    ASSERT_EQ(first, o->values + 4);
    EXPECT_EQ(o->propertyValue(Name("Slots"), 3), first + 12);
    EXPECT_EQ(o->propertyValue(Name("Slots"), 4), nullptr);
    EXPECT_EQ(o->propertyValue(Name("Slots"), -1), nullptr);
    EXPECT_EQ(o->propertyValue(Name("Nope"), 0), nullptr);

    // Without a class there is nothing to look the name up in, and without a value block there is
    // no address to give. Both must answer null.
    UObject classless;
    EXPECT_EQ(classless.propertyValue(Name("Slots"), 0), nullptr);
    UObject blockless;
    blockless.objectClass = cls;
    EXPECT_EQ(blockless.propertyValue(Name("Slots"), 0), nullptr);
}

TEST_F(PropertyLayout, ParameterCodePassesParametersInOrder) {
    UClass* cls = t.cls("Calls").link();
    auto b = t.function("F", cls);
    UProperty* a = b.param(PT::IntProperty, "a").last();
    UProperty* s = b.param(PT::StrProperty, "b").last();
    UProperty* r = b.ret(PT::IntProperty).last();
    b.prop(PT::IntProperty, "Local");
    // The four bytes of each index differ, so a wrong byte order or a lost byte shows in the code
    // below.
    a->index = 0x01020304;
    s->index = 0xA0B0C0D0;
    UFunction* f = b.link();

    EXPECT_EQ(f->parameters, (std::vector<UProperty*>{a, s}));
    EXPECT_EQ(f->returnProperty, r);
    // Each parameter adds 0x00 and its index, lowest byte first, and a single 0x16 closes the
    // list. The return value and the local add nothing.
    EXPECT_EQ(f->parameterCode,
              (std::vector<uint8_t>{0x00, 0x04, 0x03, 0x02, 0x01, 0x00, 0xD0, 0xC0, 0xB0, 0xA0, 0x16}));
    EXPECT_EQ(f->native, nullptr);
}

// Does nothing, as the test only compares its address.
void someNative(UObject*, Frame&, void*) {}

TEST_F(PropertyLayout, NativeFunctionsBindWhenTheyLink) {
    std::vector<UFunction*> resolved;
    objectServices().resolveNative = [&](UFunction* f) -> Native {
        resolved.push_back(f);
        return &someNative;
    };
    UFunction* script = t.function("Script").link();
    UFunction* native = t.function("Native", nullptr, FunctionFlags::Native).link();
    EXPECT_EQ(script->native, nullptr);
    EXPECT_EQ(native->native, &someNative);
    // The resolver may be asked only about the function flagged as native.
    EXPECT_EQ(resolved, std::vector<UFunction*>{native});
    EXPECT_EQ(native->parameterCode, std::vector<uint8_t>{0x16});
}

TEST_F(PropertyLayout, FunctionAndStateMapsAnswerLookups) {
    UClass* cls = t.cls("Mapped").link();
    UFunction* f = t.function("Touch", cls).link();
    UState* s = t.state("Idle", cls).link();
    // The tables are filled by hand, since the builder's link does not have to register members
    // for this test to make its point.
    cls->classFunctionMap[Name("Touch")] = f;
    cls->stateMap[Name("Idle")] = s;
    s->functionMap[Name("Touch")] = f;
    EXPECT_EQ(cls->findFunction(Name("touch")), f);
    EXPECT_EQ(cls->findState(Name("IDLE")), s);
    EXPECT_EQ(s->findFunction(Name("Touch")), f);
    EXPECT_EQ(cls->findFunction(Name("Idle")), nullptr);
    EXPECT_EQ(cls->findState(Name("Touch")), nullptr);
    // Seen as a state, the same object answers from functionMap, which is empty here, not from
    // classFunctionMap. The static type of the pointer decides which table is searched.
    EXPECT_EQ(static_cast<UState*>(cls)->findFunction(Name("Touch")), nullptr);
}

} // namespace
} // namespace vc
