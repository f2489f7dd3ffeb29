/*
 * Builds script structs, functions, classes and states through the fixture's type builder and
 * checks what the compiler works out about them. The layout tests compare byte sizes, which follow
 * from alignment, shared bool words and limits on recursion and overflow. The type record tests
 * turn properties into compact records, then ask those records whether one may be assigned to or
 * converted into another. The last test walks scopes, from a class to its superclass and from a
 * state to its parent state. Kind numbers the compiler's own types, while Code numbers the
 * engine's property classes, so the two must not be mixed.
 */
#include "compiler/property_type.h"
#include "tests/compiler/compiler_fixture.h"

#include "engine/core/class_lookup.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vc::test {
namespace {

using compiler::PropertyType;
using compiler::structSize;
using compiler::typeKindName;
namespace Kind = compiler::TypeKind;
using Code = vc::PropertyType;

class TypeLayoutTest : public CompilerTest {};

TEST_F(TypeLayoutTest, BoolsShareWordsInStructsButNotInFunctions) {
    UStruct* s = types->structure("Mixed")
                     .prop(Code::ByteProperty, "B")
                     .prop(Code::BoolProperty, "F1")
                     .prop(Code::BoolProperty, "F2")
                     .prop(Code::IntProperty, "I")
                     .get();
    EXPECT_EQ(structSize(s), 12);
    EXPECT_EQ(PropertyType(s).size(), 12);

    UFunction* f = types->function("Locals")
                       .prop(Code::ByteProperty, "B")
                       .prop(Code::BoolProperty, "F1")
                       .prop(Code::BoolProperty, "F2")
                       .prop(Code::IntProperty, "I")
                       .get();
    EXPECT_EQ(structSize(f), 16);

    // The total is rounded up to a multiple of 4, so a single byte takes 4, while a struct without
    // members stays at 0.
    EXPECT_EQ(structSize(types->structure("OneByte").prop(Code::ByteProperty, "B").get()), 4);
    EXPECT_EQ(structSize(types->structure("Empty").get()), 0);

    // 32 bools fill one word; the 33rd opens the next.
    auto many = types->structure("ManyBools");
    for (int i = 0; i < 33; ++i)
        many.prop(Code::BoolProperty, "B" + std::to_string(i));
    // B0 to B31 use bytes 0 to 3 and B32 alone uses bytes 4 to 7.
    EXPECT_EQ(structSize(many.get()), 8);

    // A bool array takes a word per element; a bool after a non-bool opens a word.
    EXPECT_EQ(structSize(types->structure("BoolArray").prop(Code::BoolProperty, "A", {.arrayDim = 3}).get()),
              12);
}

TEST_F(TypeLayoutTest, SubStructsStartAfterTheirParentAndNeverJoinItsBoolWord) {
    // A fills one bit of the first word. B is also a bool and comes right after it, yet it opens a
    // new word at offset 4, so the size is 8 and not 4. Joining the parent's word would change
    // data that belongs to the parent's layout.
    UStruct* base = types->structure("Base").prop(Code::BoolProperty, "A").get();
    UStruct* derived = types->structure("Derived", base).prop(Code::BoolProperty, "B").get();
    EXPECT_EQ(structSize(derived), 8);

    // Two bytes round up to a struct size of 4, which is why Pair fills bytes 4 to 7 of the holder
    // below.
    UStruct* bytes =
        types->structure("TwoBytes").prop(Code::ByteProperty, "A").prop(Code::ByteProperty, "B").get();
    // Members of struct type align by the struct's size: 2 bytes align to 2.
    UStruct* holder = types->structure("Holder")
                          .prop(Code::ByteProperty, "Lead")
                          .prop(Code::StructProperty, "Pair", {.structType = bytes})
                          .prop(Code::StrProperty, "Text")
                          .get();
    // Lead 0, Pair (size 4 after rounding) at 4, Text (12) at 8.
    EXPECT_EQ(structSize(holder), 20);
}

// A record's size is the width of its kind times the dimension, without the rounding that structs
// get: three bytes give 3, two bools give 2 * 4 = 8. Dimension 0, an unknown kind such as 7, and
// Str give 0, even though a Str property takes 12 bytes inside a struct.
TEST_F(TypeLayoutTest, SizeOfTypeRecordsByKindAndDimension) {
    struct Case {
        int32_t kind;
        int32_t arrayDim;
        int32_t size;
    } cases[] = {
        {Kind::None, 1, 0},  {Kind::Byte, 1, 1},   {Kind::Byte, 3, 3}, {Kind::Int, 1, 4}, {Kind::Bool, 2, 8},
        {Kind::Float, 1, 4}, {Kind::Object, 1, 4}, {Kind::Name, 1, 4}, {Kind::Str, 1, 0}, {Kind::Int, 0, 0},
        {7, 1, 0},           {Kind::Int, 4, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kindType(c.kind, 0, c.arrayDim).size(), c.size) << c.kind << "[" << c.arrayDim << "]";
    // A struct record takes its size from the struct it refers to, not from a width per kind.
    EXPECT_EQ(PropertyType(coreStruct("Vector")).size(), 12);
}

TEST_F(TypeLayoutTest, StructsThatContainThemselvesStayBounded) {
    // Directly, through another struct, through a fixed array and through a
    // super chain that loops.
    UStruct* self = types->structure("SelfHolder").prop(Code::IntProperty, "I").get();
    // The member can only be declared once the struct exists, because its type is the struct
    // itself.
    types->declare(self, Code::StructProperty, "Me", {.structType = self});
    EXPECT_EQ(structSize(self), 4);

    UStruct* a = types->structure("A").prop(Code::IntProperty, "I").get();
    UStruct* b = types->structure("B").prop(Code::StructProperty, "InnerA", {.structType = a}).get();
    // This closes the loop: A holds B, and B already holds A.
    types->declare(a, Code::StructProperty, "InnerB", {.structType = b});
    // The struct met again while its own size is open counts nothing.
    EXPECT_EQ(structSize(a), 4);
    EXPECT_EQ(structSize(b), 4);

    UStruct* looping = types->structure("Looping").prop(Code::IntProperty, "I").get();
    looping->superField = looping;
    EXPECT_EQ(structSize(looping), 4);

    UProperty* fixed = types->property(Code::FixedArrayProperty, "Fixed", {.fixedCount = 2});
    // The array's element is the array itself. Its element size counts as 0 while the array is
    // open, so two elements are 2 * 0 = 0.
    fixed->inner = fixed;
    EXPECT_EQ(compiler::propertySizeAlign(*fixed).first, 0);
}

TEST_F(TypeLayoutTest, HugeDimensionsSaturateInsteadOfOverflowing) {
    // One string takes 12 bytes, so 12 * 0x7FFFFFFF does not fit in 32 bits. The size stops at the
    // largest int32_t, and rounding it up to a multiple of 4 must not push it past that either.
    UStruct* big = types->structure("Big").prop(Code::StrProperty, "S", {.arrayDim = 0x7FFFFFFF}).get();
    EXPECT_EQ(structSize(big), 0x7FFFFFFF);
    EXPECT_EQ(PropertyType(big).size(), 0x7FFFFFFF);
}

class TypeRecordTest : public CompilerTest {};

TEST_F(TypeRecordTest, FromPropertyGivesKindLinksDimensionAndFlags) {
    UEnum* e = types->enumeration("EColour", {"Red", "Green"});
    UClass* actor = engineClass("Actor");
    UStruct* vector = coreStruct("Vector");
    UStruct* owner = types->structure("Owner").get();
    // Every property made here is called P and sits in the same owner. That does no harm, because
    // fromProperty is handed the property itself and no lookup by name takes place.
    auto make = [&](Code code, const PropertySpec& spec = {}) {
        return types->declare(owner, code, "P", spec);
    };

    PropertyType byteType =
        PropertyType::fromProperty(*make(Code::ByteProperty, {.arrayDim = 3, .flags = 0x2, .enumType = e}));
    EXPECT_EQ(byteType.kind, Kind::Byte);
    EXPECT_EQ(byteType.enumType(), e);
    EXPECT_EQ(byteType.arrayDim, 3);
    EXPECT_EQ(byteType.flags, 0x2u);

    PropertyType object = PropertyType::fromProperty(*make(Code::ObjectProperty, {.propertyClass = actor}));
    EXPECT_EQ(object.kind, Kind::Object);
    EXPECT_EQ(object.classType(), actor);
    EXPECT_EQ(object.metaClass, nullptr);

    // A class reference has no kind of its own. It is an Object whose class is the class of
    // classes, and metaClass holds the limit on which classes may be stored.
    PropertyType cls = PropertyType::fromProperty(
        *make(Code::ClassProperty, {.propertyClass = objects::classClass(), .metaClass = actor}));
    EXPECT_EQ(cls.kind, Kind::Object);
    EXPECT_EQ(cls.classType(), objects::classClass());
    EXPECT_EQ(cls.metaClass, actor);

    PropertyType structType = PropertyType::fromProperty(*make(Code::StructProperty, {.structType = vector}));
    EXPECT_TRUE(structType.isVector());
    EXPECT_FALSE(structType.isRotator());

    // StringProperty and StrProperty are different property codes, but the record has the single
    // kind Str for strings.
    EXPECT_EQ(PropertyType::fromProperty(*make(Code::StringProperty)).kind, Kind::Str);
    EXPECT_EQ(PropertyType::fromProperty(*make(Code::NameProperty)).kind, Kind::Name);
    EXPECT_EQ(PropertyType::fromProperty(*make(Code::BoolProperty)).kind, Kind::Bool);

    // A dynamic array is its element's type with dimension 0 and the element's flags.
    UProperty* inner = types->property(Code::IntProperty, "Inner", {.flags = 0x4000});
    PropertyType array =
        PropertyType::fromProperty(*make(Code::ArrayProperty, {.flags = 0x2, .inner = inner}));
    EXPECT_EQ(array.kind, Kind::Int);
    EXPECT_EQ(array.arrayDim, 0);
    // The 0x2 set on the array property itself does not come through; only the inner property's
    // 0x4000 does.
    EXPECT_EQ(array.flags, 0x4000u);
}

TEST_F(TypeRecordTest, FromPropertyRefusesTypesTheCompilerCannotExpress) {
    UStruct* owner = types->structure("Owner").get();
    // Gives the text of the error, or a marker that matches no expected message, so a conversion
    // that wrongly succeeds shows up as a plain mismatch.
    auto messageOf = [](const UProperty* p) -> std::string {
        try {
            PropertyType::fromProperty(*p);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(nothing thrown)";
    };
    for (Code code : {Code::MapProperty, Code::FixedArrayProperty, Code::PointerProperty}) {
        UProperty* p = types->declare(owner, code, "Odd");
        EXPECT_EQ(messageOf(p), "Unknown property type '" + p->pathName() + "'");
    }
    // The array names its inner property.
    UProperty* innerArray = types->property(Code::ArrayProperty, "InnerArray");
    // The outer array has an inner property, so it passes that check. The failure comes from the
    // inner array, which cannot be an element, and the message therefore names the inner one.
    UProperty* outerArray = types->declare(owner, Code::ArrayProperty, "Nested", {.inner = innerArray});
    EXPECT_EQ(messageOf(outerArray), "Unknown property type '" + innerArray->pathName() + "'");
    // Without an inner property there is nothing else to name, so the message gives the array
    // itself.
    UProperty* bare = types->declare(owner, Code::ArrayProperty, "NoInner");
    EXPECT_EQ(messageOf(bare), "Unknown property type '" + bare->pathName() + "'");
}

TEST_F(TypeRecordTest, CompatibilityOfScalarsArraysAndOutParameters) {
    UEnum* e = types->enumeration("EColour", {"Red"});
    // In these rows 0x100 on the destination marks an out parameter, and on the source something
    // that can be written to; 0x2 marks const. An out destination is compared exactly even when
    // exact is false, which is why an enum fits a plain byte but not an out byte. The third
    // argument of kindType is the dimension: 0 for a dynamic array, 4 and 5 for static arrays of
    // different length.
    struct Case {
        PropertyType destination, source;
        bool exact, expected;
        const char* what;
    } cases[] = {
        {kindType(Kind::Int), kindType(Kind::Byte), false, false, "no numeric widening"},
        {kindType(Kind::Int), kindType(Kind::Byte), true, false, "no numeric widening, exact"},
        {kindType(Kind::Byte), PropertyType(e), false, true, "enum into plain byte"},
        {kindType(Kind::Byte), PropertyType(e), true, false, "enum into plain byte, exact"},
        {PropertyType(e), kindType(Kind::Byte), false, false, "plain byte into enum"},
        {PropertyType(e), PropertyType(e), true, true, "same enum"},
        {kindType(Kind::None), kindType(Kind::Str), false, true, "None takes anything"},
        {kindType(Kind::None), kindType(Kind::Str), true, false, "None exact"},
        {kindType(Kind::Int, 0x100), kindType(Kind::Int), false, false, "out needs a variable"},
        {kindType(Kind::Int, 0x100), kindType(Kind::Int, 0x102), false, false, "out refuses const"},
        {kindType(Kind::Int, 0x100), kindType(Kind::Int, 0x100), false, true, "out variable"},
        {kindType(Kind::Byte, 0x100), PropertyType(e), false, false, "out is exact"},
        {kindType(Kind::None, 0x100), kindType(Kind::Int, 0x100), false, false, "out None takes only None"},
        {kindType(Kind::Int, 0, 4), kindType(Kind::Int, 0, 5), false, false, "static arrays differ"},
        {kindType(Kind::Int, 0, 0), kindType(Kind::Int), false, false, "dynamic array and single"},
        {kindType(Kind::Str), kindType(Kind::Str, 0x2), true, true, "other kinds"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.destination.isCompatibleWith(c.source, c.exact), c.expected) << c.what;
}

TEST_F(TypeRecordTest, CompatibilityOfObjectsClassesAndStructs) {
    UClass* actor = engineClass("Actor");
    UClass* pawn = engineClass("Pawn");
    UClass* meta = objects::classClass();
    UStruct* base = types->structure("Base").get();
    UStruct* derived = types->structure("Derived", base).get();
    // The second constructor argument is the class limit. Assignment goes from the narrower type
    // to the wider one, for objects, class limits and structs alike: a Pawn fits an Actor but not
    // the reverse. A source with a null class stands for None and fits an object variable, whereas
    // a class reference without a limit does not fit a limited one. An exact comparison refuses
    // subclasses and derived structs.
    struct Case {
        PropertyType destination, source;
        bool exact, expected;
        const char* what;
    } cases[] = {
        {PropertyType(actor, nullptr), PropertyType(pawn, nullptr), false, true, "subclass object"},
        {PropertyType(actor, nullptr), PropertyType(pawn, nullptr), true, false, "subclass object, exact"},
        {PropertyType(pawn, nullptr), PropertyType(actor, nullptr), false, false, "superclass object"},
        {PropertyType(actor, nullptr), PropertyType(nullptr, nullptr), false, true, "None fits"},
        {PropertyType(nullptr, nullptr), PropertyType(actor, nullptr), false, false,
         "classless takes only classless"},
        {PropertyType(meta, actor), PropertyType(meta, pawn), false, true, "class of a subclass"},
        {PropertyType(meta, pawn), PropertyType(meta, actor), false, false, "class of a superclass"},
        {PropertyType(meta, actor), PropertyType(meta, nullptr), false, false, "class without limit"},
        {PropertyType(meta, actor), PropertyType(meta, actor), true, true, "same class limit, exact"},
        {PropertyType(base), PropertyType(derived), false, true, "derived struct"},
        {PropertyType(base), PropertyType(derived), true, false, "derived struct, exact"},
        {PropertyType(derived), PropertyType(base), false, false, "base struct"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.destination.isCompatibleWith(c.source, c.exact), c.expected) << c.what;
}

TEST_F(TypeRecordTest, ConversionTableAndKindNames) {
    PropertyType vector(coreStruct("Vector"));
    PropertyType rotator(coreStruct("Rotator"));
    // The receiver is the destination and the argument the source, so this line and the next are
    // opposite directions with different codes. 0x1000 is the answer when the table has no
    // conversion, including from a kind to itself.
    EXPECT_EQ(kindType(Kind::Byte).conversion(kindType(Kind::Int)), 0x33Du);
    EXPECT_EQ(kindType(Kind::Int).conversion(kindType(Kind::Byte)), 0x13Au);
    EXPECT_EQ(kindType(Kind::Int).conversion(kindType(Kind::Bool)), 0x41u);
    EXPECT_EQ(kindType(Kind::Int).conversion(kindType(Kind::Int)), 0x1000u);
    EXPECT_EQ(vector.conversion(rotator), 0x39u);
    EXPECT_EQ(kindType(Kind::Str).conversion(vector), 0x58u);
    EXPECT_EQ(kindType(Kind::Bool).conversion(rotator), 0x51u);

    // Any letter case names the vector; other structs have no conversions.
    UStruct* lower = types->structure("vECTOR").get();
    // The struct has no members at all, so the name alone decides that it counts as a vector.
    EXPECT_EQ(PropertyType(lower).conversionIndex(), Kind::Vector);
    UStruct* plain = types->structure("Plane").get();
    EXPECT_EQ(PropertyType(plain).conversionIndex(), Kind::Struct);
    EXPECT_EQ(kindType(Kind::Str).conversion(PropertyType(plain)), 0x1000u);
    // Kind 99 lies outside the table, so the lookup must check the range before it indexes.
    EXPECT_EQ(kindType(99).conversion(kindType(Kind::Int)), 0x1000u);

    EXPECT_STREQ(typeKindName(8), "None");
    EXPECT_STREQ(typeKindName(11), "Vector");
    EXPECT_STREQ(typeKindName(13), "Str");
    // A negative number must be caught as well as one that is too large; it gets the name None.
    EXPECT_STREQ(typeKindName(-1), "None");
}

TEST_F(TypeRecordTest, ScopesWalkOutwardAndFunctionsStandAlone) {
    UClass* base = types->cls("ScopeBase").prop(Code::IntProperty, "BaseVar").get();
    UClass* cls = types->cls("Scoped", base).prop(Code::IntProperty, "OwnVar").get();
    UFunction* f = types->function("F", cls).param(Code::IntProperty, "A").ret(Code::IntProperty).get();
    UState* parent = types->state("Parent", cls).get();
    UState* child = types->state("Child", cls, parent).get();

    std::vector<std::string> names;
    for (UField* field : compiler::scopeFields(cls))
        names.push_back(field->name.toString());
    // Own fields first (the function was declared after OwnVar), then the superclass's.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "OwnVar");
    EXPECT_EQ(names.back(), "BaseVar");

    // A function's fields are its own two, A and the return value. The variables of the class
    // around it are not included.
    EXPECT_EQ(compiler::scopeFields(f).size(), 2u);
    // The walk outward also ends at a function, so code that needs class members has to go through
    // owningClass.
    EXPECT_EQ(compiler::outerScope(f), nullptr);
    EXPECT_EQ(compiler::outerScope(cls), base);
    EXPECT_EQ(compiler::outerScope(child), parent);
    // A state without a parent state gives null and does not fall back to its class.
    EXPECT_EQ(compiler::outerScope(parent), nullptr);
    EXPECT_EQ(compiler::owningClass(f), cls);
    EXPECT_EQ(compiler::owningClass(cls), cls);
    EXPECT_EQ(compiler::owningClass(nullptr), nullptr);
    // The return value counts as a parameter: A plus ReturnValue makes 2.
    EXPECT_EQ(compiler::parameterCount(f), 2);
    EXPECT_EQ(compiler::returnValueProperty(f)->name, Name("ReturnValue"));
    EXPECT_TRUE(compiler::isPlainStruct(types->structure("Plain").get()));
    // Functions and classes are UStructs too, so the type of the pointer does not tell them apart
    // from script structs.
    EXPECT_FALSE(compiler::isPlainStruct(f));
    EXPECT_FALSE(compiler::isPlainStruct(cls));
}

} // namespace
} // namespace vc::test
