/*
 * Checks the compiler's table of reserved words, its character tests and its property class names,
 * then how it tells field kinds apart and how it makes and copies properties. The plain tests call
 * the table and free functions directly, while the fixture tests first build classes, functions
 * and states through types.
 */
#include "compiler/keywords.h"
#include "tests/compiler/compiler_fixture.h"

#include "engine/core/class.h"
#include "engine/core/function.h"

#include <gtest/gtest.h>

namespace vc::test {
namespace {

using compiler::keywords;
using Code = vc::PropertyType;

TEST(Keywords, TableHoldsTheReservedWordsInOrder) {
    const compiler::Keywords& k = keywords();
    // Both calls must give the same address, since the table is one shared object.
    EXPECT_EQ(&k, &keywords());
    EXPECT_EQ(k.at(0), Name("Vect"));
    EXPECT_EQ(k.at(4), Name("arraycount"));
    EXPECT_EQ(k.at(17), Name("Name"));
    EXPECT_EQ(k.at(49), Name("NativeReplication"));
    EXPECT_EQ(k.at(90), Name("None"));
    // Index 91 lies beyond the last word, None at 90, and answers None as well.
    EXPECT_TRUE(k.at(91).isNone());
    // Names compare without regard to case, so NAME here and Name at position 17 are equal.
    EXPECT_EQ(k.Name_, Name("NAME"));
    EXPECT_EQ(k.Stop, k.at(89));
    EXPECT_EQ(k.Vect, k.at(0));
    // Every word but the last, None itself, is a name of its own.
    for (int i = 0; i + 1 < compiler::Keywords::Count; ++i)
        EXPECT_FALSE(k.at(i).isNone()) << i;
}

TEST(Keywords, ByteClassesAndFieldKinds) {
    // 0x7F is the highest value that still counts as ASCII; the two bytes of the accented letter
    // below are both above it.
    EXPECT_TRUE(compiler::isAscii("plain text\x7F"));
    EXPECT_FALSE(compiler::isAscii("caf\xC3\xA9"));
    EXPECT_TRUE(compiler::isAscii(""));
    for (unsigned char c : {'a', 'Z', '0', '9'})
        EXPECT_TRUE(compiler::isAlphaNumeric(c)) << c;
    for (unsigned char c : {'_', ' ', '{', '\xE9'})
        EXPECT_FALSE(compiler::isAlphaNumeric(c)) << int(c);
    EXPECT_STREQ(compiler::propertyClassName(Code::StructProperty), "StructProperty");
    // A code that matches no property kind falls back to ByteProperty.
    EXPECT_STREQ(compiler::propertyClassName(Code(200)), "ByteProperty");
}

class PropertyObjectTest : public CompilerTest {};

TEST_F(PropertyObjectTest, FieldKindsOfEachFieldClass) {
    UClass* cls = types->cls("Kinds").prop(Code::IntProperty, "P").get();
    UFunction* f = types->function("F", cls).get();
    UState* s = types->state("S", cls).get();
    // Relies on the property being at the head of the child list even after F and S were made
    // inside the class.
    UObject* p = cls->children;
    // Kinds overlap: a function and a class both count as Struct. A class is not reported as
    // State, though, and a null object has no kind at all, not even Field.
    struct Case {
        const UObject* object;
        const char* kind;
        bool expected;
    } cases[] = {
        {p, "Field", true},    {p, "Property", true},     {p, "Struct", false}, {f, "Function", true},
        {f, "Struct", true},   {f, "State", false},       {s, "State", true},   {cls, "State", false},
        {cls, "Struct", true}, {nullptr, "Field", false}, {p, "Enum", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compiler::fieldKindName(c.object, c.kind), c.expected)
            << (c.object ? c.object->name.toString() : "null") << " " << c.kind;
}

TEST_F(PropertyObjectTest, MadePropertiesAreRegisteredWithTheirClassAndCopiesKeepTheType) {
    UClass* owner = types->cls("Owner").get();
    UEnum* e = types->enumeration("EPick", {"A"});
    UProperty* made = compiler::makeProperty(Code::ByteProperty, owner, Name("Pick"), 0x4);
    made->arrayDim = 3;
    made->propertyFlags = 0x2;
    made->enumType = e;
    // Category and offset get values that differ from the defaults, so that the checks on the copy
    // can show they are not carried over.
    made->category = Name("Look");
    made->offset = 40;
    EXPECT_NE(made->index, 0u);
    // The index must lead back to the object itself in the table of all objects.
    EXPECT_EQ(objects::allObjects()[made->index], made);
    EXPECT_TRUE(made->loaded);
    EXPECT_EQ(made->objectClass->name, Name("ByteProperty"));

    UFunction* stub = types->function("Stub").get();
    // The copy takes a new owner and its own index but keeps name, flags, array size and enum. Its
    // offset starts again at 0.
    UProperty* copy = compiler::makeMemberProperty(*made, stub);
    EXPECT_EQ(copy->outer, stub);
    EXPECT_EQ(copy->name, Name("Pick"));
    EXPECT_EQ(copy->objectFlags, 4u);
    EXPECT_EQ(copy->arrayDim, 3);
    EXPECT_EQ(copy->propertyFlags, 0x2u);
    EXPECT_EQ(copy->enumType, e);
    EXPECT_TRUE(copy->category.isNone());
    EXPECT_EQ(copy->offset, 0);
    EXPECT_NE(copy->index, made->index);
}

} // namespace
} // namespace vc::test
