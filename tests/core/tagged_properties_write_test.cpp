/*
 * Checks the bytes PackageWriter produces for tagged properties and for single values in binary
 * form. The tests build types and value blocks, write them out, and either compare raw bytes or
 * decode the tags, which needs the writer's name table to turn indices into text. That table is
 * filled during writing, with None at index 0, so expected bytes depend on the order in which
 * names are entered. A tag is stored for an element that differs from its default, or from an
 * empty value where there is no default.
 */
#include "engine/core/package_writer.h"

#include "engine/core/class.h"
#include "engine/core/property.h"
#include "tests/core/tag_decoder.h"
#include "tests/support/package_assembler.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vc {
namespace {

using test::hex;
using test::PropertySpec;
using test::TypeBuilder;
using test::ValueBlock;
using PT = PropertyType;

// A package writer with its own types; tags are written into `out`.
struct TagWriting {
    TypeBuilder types{"Pkg"};
    PackageWriter writer{Name("Pkg")};
    // Writes are added one behind the other, so write() returns the bytes of all calls so far, and
    // decode() fits after a single one.
    Writer out;

    std::vector<uint8_t> write(const UStruct* layout, const ValueBlock* values,
                               const ValueBlock* defaults = nullptr,
                               size_t defaultsSize = PackageWriter::WholeBlock) {
        writer.writeTaggedProperties(out, layout, values ? values->data() : nullptr,
                                     defaults ? defaults->data() : nullptr, defaultsSize);
        return out.bytes();
    }
    std::vector<test::DecodedTag> decode() {
        PackageReader in(out.bytes().data(), out.size());
        auto tags = test::decodeTags(in, [&](int32_t i) { return writer.names().at(size_t(i)).toString(); });
        EXPECT_EQ(in.tell(), out.size());
        return tags;
    }
    std::vector<std::string> nameTexts() const {
        std::vector<std::string> texts;
        for (Name n : writer.names())
            texts.push_back(n.toString());
        return texts;
    }
};

// A case runs with its own types and writer, so P enters the name table first and gets index 1,
// unless the value itself brings a name. Both blocks start out empty and the setters make them
// differ.
TEST(TaggedPropertiesWrite, EncodesEachTagByteForByte) {
    struct Case {
        const char* what;
        PT type;
        int32_t arrayDim;
        std::function<UStruct*(TypeBuilder&)> structType;
        std::function<void(ValueBlock&)> setValue;
        std::function<void(ValueBlock&)> setDefault;
        const char* bytes;
    };
    auto vector3 = [](TypeBuilder& t) {
        return t.structure("Vec")
            .prop(PT::FloatProperty, "X")
            .prop(PT::FloatProperty, "Y")
            .prop(PT::FloatProperty, "Z")
            .link();
    };
    auto plane = [](TypeBuilder& t) {
        return t.structure("Plane")
            .prop(PT::IntProperty, "A")
            .prop(PT::IntProperty, "B")
            .prop(PT::IntProperty, "C")
            .prop(PT::IntProperty, "D")
            .link();
    };
    auto nothing = [](ValueBlock&) {};
    // In the int case A2 is type 2, size code 2 shifted up by four, and bit 7, followed by index 5
    // and the value. The str case has 5 as its size: length byte 04, three letters and a zero.
    // StringProperty is written with type 13, the same as StrProperty. In the struct cases 02 is
    // the index of the struct's name, entered after P.
    const Case cases[] = {
        {"bool true", PT::BoolProperty, 1, nullptr, [](ValueBlock& v) { v.at<uint32_t>("P") = 1; }, nothing,
         "01 83 00"},
        {"bool false against a true default", PT::BoolProperty, 1, nullptr, nothing,
         [](ValueBlock& d) { d.at<uint32_t>("P") = 1; }, "01 03 00"},
        {"int element 5", PT::IntProperty, 6, nullptr, [](ValueBlock& v) { v.at<int32_t>("P", 5) = 7; },
         nothing, "01 A2 05 07 00 00 00 00"},
        {"byte", PT::ByteProperty, 1, nullptr, [](ValueBlock& v) { v.at<uint8_t>("P") = 0x2A; }, nothing,
         "01 01 2A 00"},
        {"str abc", PT::StrProperty, 1, nullptr, [](ValueBlock& v) { v.at<std::string>("P") = "abc"; },
         nothing, "01 5D 05 04 61 62 63 00 00"},
        {"string", PT::StringProperty, 1, nullptr, [](ValueBlock& v) { v.at<std::string>("P") = "x"; },
         nothing, "01 5D 03 02 78 00 00"},
        {"float", PT::FloatProperty, 1, nullptr, [](ValueBlock& v) { v.at<float>("P") = 1.0f; }, nothing,
         "01 24 00 00 80 3F 00"},
        {"12-byte struct", PT::StructProperty, 1, vector3,
         [](ValueBlock& v) {
             float xyz[] = {1.0f, 2.0f, 3.0f};
             std::memcpy(v.address("P"), xyz, sizeof xyz);
         },
         nothing, "01 3A 02 00 00 80 3F 00 00 00 40 00 00 40 40 00"},
        {"16-byte struct", PT::StructProperty, 1, plane, [](ValueBlock& v) { v.at<int32_t>("P") = 1; },
         nothing, "01 4A 02 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        // The value's own names are entered before the property's name.
        {"name", PT::NameProperty, 1, nullptr, [](ValueBlock& v) { v.at<Name>("P") = Name("Hello"); },
         nothing, "02 06 01 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TagWriting t;
        PropertySpec spec{.arrayDim = c.arrayDim};
        if (c.structType) spec.structType = c.structType(t.types);
        UClass* cls = t.types.cls("Thing").prop(c.type, "P", spec).link();
        ValueBlock values(*cls), defaults(*cls);
        c.setValue(values);
        c.setDefault(defaults);
        EXPECT_EQ(t.write(cls, &values, &defaults), hex(c.bytes));
    }
}

// An index up to 0x7F takes one byte, up to 0x3FFF two bytes with top bits 10, and above that four
// with top bits 11, high byte first. So 128 becomes 80 80 and 0x4000 becomes C0 00 40 00.
TEST(TaggedPropertiesWrite, ArrayIndicesTakeOneTwoOrFourBytes) {
    TagWriting t;
    UClass* cls = t.types.cls("Thing").prop(PT::IntProperty, "P", {.arrayDim = 0x4001}).link();
    ValueBlock values(*cls);
    for (int32_t k : {127, 128, 0x3FFF, 0x4000})
        values.at<int32_t>("P", k) = 1;
    EXPECT_EQ(t.write(cls, &values), hex("01 A2 7F 01 00 00 00"
                                         "01 A2 80 80 01 00 00 00"
                                         "01 A2 BF FF 01 00 00 00"
                                         "01 A2 C0 00 40 00 01 00 00 00"
                                         "00"));
}

// Lengths 1, 2, 4, 12 and 16 have codes of their own and need no size field; others take the
// smallest field that holds them, low byte first. That is why 2 has an empty field while 3 needs a
// byte, and 256 is stored as 00 01.
TEST(TaggedPropertiesWrite, SizeCodeFollowsTheValueLength) {
    struct Case {
        int32_t length;
        uint8_t code;
        const char* sizeField;
    };
    const Case cases[] = {{2, 1, ""},        {3, 5, "03"},        {255, 5, "FF"},
                          {256, 6, "00 01"}, {65535, 6, "FF FF"}, {65536, 7, "00 00 01 00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        TagWriting t;
        UStruct* blob = t.types.structure("Blob").prop(PT::ByteProperty, "B", {.arrayDim = c.length}).link();
        UClass* cls = t.types.cls("Thing").prop(PT::StructProperty, "P", {.structType = blob}).link();
        ValueBlock values(*cls);
        // One byte other than zero makes the struct differ from its empty value, and the struct is
        // then stored whole.
        values.address("P")[0] = 9;
        std::vector<uint8_t> bytes = t.write(cls, &values);
        std::vector<uint8_t> head = hex("01");
        // Type 10 goes in the low bits and the code above it: length 3 gives 0x5A, length 65536
        // gives 0x7A.
        head.push_back(uint8_t(10 | c.code << 4));
        head.push_back(0x02);
        for (uint8_t b : hex(c.sizeField))
            head.push_back(b);
        // The extra byte is None. A wrong length must stop the test here, as the lines below index
        // into the bytes.
        ASSERT_EQ(bytes.size(), head.size() + size_t(c.length) + 1);
        EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
        EXPECT_EQ(bytes[head.size()], 9);
        EXPECT_EQ(bytes.back(), 0);
    }
}

// Elements are compared one by one, so of Counts only element 1 gets a tag. Bools are different:
// bit 7 holds the value, leaving no way to store an index, so element 0 alone decides.
TEST(TaggedPropertiesWrite, OnlyElementsThatDifferFromTheirDefaultsAreStored) {
    TagWriting t;
    UClass* cls = t.types.cls("Thing")
                      .prop(PT::IntProperty, "Counts", {.arrayDim = 3})
                      .prop(PT::BoolProperty, "Flags", {.arrayDim = 3})
                      .prop(PT::StrProperty, "Label")
                      .link();
    ValueBlock values(*cls), defaults(*cls);
    for (int32_t k = 0; k < 3; ++k)
        values.at<int32_t>("Counts", k) = defaults.at<int32_t>("Counts", k) = k + 1;
    values.at<int32_t>("Counts", 1) = 9;
    // Elements 1 and 2 differ, element 0 does not: nothing of the bool array is stored.
    values.at<uint32_t>("Flags", 1) = values.at<uint32_t>("Flags", 2) = 1;
    values.at<std::string>("Label") = defaults.at<std::string>("Label") = "same";
    EXPECT_EQ(t.write(cls, &values, &defaults), hex("01 A2 01 09 00 00 00 00"));
}

// A defaults block may be shorter than the values, and what lies past its size must not count.
// With the size of Base, A is compared and left out, B equals its default but is stored as 6, and
// C is 0 and left out in spite of the 7 in the defaults.
TEST(TaggedPropertiesWrite, ValuesBeyondAShortDefaultsBlockAreComparedWithEmptyValues) {
    TagWriting t;
    UClass* base = t.types.cls("Base").prop(PT::IntProperty, "A").link();
    UClass* derived =
        t.types.cls("Derived", base).prop(PT::IntProperty, "B").prop(PT::IntProperty, "C").link();
    ValueBlock values(*derived), defaults(*derived);
    values.at<int32_t>("A") = defaults.at<int32_t>("A") = 5;
    values.at<int32_t>("B") = defaults.at<int32_t>("B") = 6; // equal, yet beyond the defaults' size
    values.at<int32_t>("C") = 0;                             // empty, and beyond the defaults' size
    defaults.at<int32_t>("C") = 7;
    t.write(derived, &values, &defaults, size_t(base->size));
    auto tags = t.decode();
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].name, "B");
    EXPECT_EQ(tags[0].value, hex("06 00 00 00"));

    // A defaults block of size 0 leaves every value compared with empty values.
    TagWriting u;
    UClass* cls = u.types.cls("Thing").prop(PT::IntProperty, "A").link();
    ValueBlock v(*cls), d(*cls);
    v.at<int32_t>("A") = d.at<int32_t>("A") = 3;
    EXPECT_EQ(u.write(cls, &v, &d, 0), hex("01 22 03 00 00 00 00"));
}

// Of these properties Kept alone gets a tag. The rest are dropped for their flags, for a type that
// has no stored form, or for a struct that is absent or holds such a type.
TEST(TaggedPropertiesWrite, LeavesOutWhatCannotOrMustNotBeStored) {
    TagWriting t;
    UProperty* inner = t.types.property(PT::IntProperty);
    UStruct* bad = t.types.structure("Bad")
                       .prop(PT::NameProperty, "Label")
                       .prop(PT::ArrayProperty, "List", {.inner = inner})
                       .link();
    UClass* cls = t.types.cls("Thing")
                      .prop(PT::IntProperty, "Transient", {.flags = PropertyFlags::Transient})
                      .prop(PT::IntProperty, "NotSaved", {.flags = PropertyFlags::NotSaved})
                      .prop(PT::ArrayProperty, "List", {.inner = inner})
                      .prop(PT::MapProperty, "Map")
                      .prop(PT::FixedArrayProperty, "Fixed", {.inner = inner, .fixedCount = 2})
                      .prop(PT::PointerProperty, "Pointer")
                      .prop(PT::StructProperty, "Broken", {.structType = bad})
                      .prop(PT::StructProperty, "NoStruct")
                      .prop(PT::IntProperty, "Kept")
                      .link();
    ValueBlock values(*cls);
    // Non-empty values rule out that a property is missing merely because it equals its default.
    // Arrays and structs hold real C++ objects that memset would overwrite, so they are filled by
    // hand below.
    for (UProperty* p : cls->properties)
        if (p->propertyType != PT::ArrayProperty && p->propertyType != PT::StructProperty)
            std::memset(values.data() + p->offset, 1, size_t(p->elementSize()));
    values.at<std::vector<uint8_t>>("List") = {1, 0, 0, 0};
    // Label comes before List in Bad, so a writer that entered names as it went would have added
    // Unwritten before it reached the array.
    uint8_t* broken = values.address("Broken");
    *reinterpret_cast<Name*>(broken + bad->properties[0]->offset) = Name("Unwritten");
    reinterpret_cast<std::vector<uint8_t>*>(broken + bad->properties[1]->offset)->assign(4, 1);
    t.write(cls, &values);
    auto tags = t.decode();
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].name, "Kept");
    // The dropped struct entered none of its names.
    EXPECT_EQ(t.nameTexts(), (std::vector<std::string>{"None", "Kept"}));
}

// The most derived declaration of a name counts even when it is not saved itself: the transient
// Armor in Derived hides the one in Base, and no Armor is stored at all.
TEST(TaggedPropertiesWrite, OfSameNamedPropertiesOnlyTheMostDerivedIsConsidered) {
    TagWriting t;
    UClass* base =
        t.types.cls("Base").prop(PT::FloatProperty, "Health").prop(PT::IntProperty, "Armor").link();
    UClass* derived = t.types.cls("Derived", base)
                          .prop(PT::IntProperty, "Health")
                          .prop(PT::IntProperty, "Armor", {.flags = PropertyFlags::Transient})
                          .link();
    ValueBlock values(*derived);
    for (UProperty* p : derived->properties)
        std::memset(values.data() + p->offset, 0x11, 4);
    t.write(derived, &values);
    auto tags = t.decode();
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].name, "Health");
    // Type 2 is int, so the tag comes from Derived; the float in Base would give 4.
    EXPECT_EQ(tags[0].type, 2);
}

TEST(TaggedPropertiesWrite, WithoutAStructOrValuesOnlyNoneIsWritten) {
    TagWriting t;
    UClass* cls = t.types.cls("Thing").prop(PT::IntProperty, "A").link();
    ValueBlock values(*cls);
    values.at<int32_t>("A") = 1;
    EXPECT_EQ(t.write(nullptr, &values), hex("00"));
    // One 00 is new; the other is still in out from the call before.
    EXPECT_EQ(t.write(cls, nullptr), hex("00 00"));
}

// The binary form is a bare value with no name, type or size in front, so reader and writer must
// agree on the member order.
TEST(TaggedPropertiesWrite, BinaryFormOfOneValue) {
    TagWriting t;
    UObject* exported = t.types.instance(t.types.cls("Other").link(), "Exported");
    t.writer.addExport(exported, nullptr);
    UStruct* inner = t.types.structure("Inner").prop(PT::ByteProperty, "A").link();
    UStruct* base = t.types.structure("BaseStruct").prop(PT::IntProperty, "X").link();
    // Own members first, then the super struct's; unsaved members left out.
    UStruct* composite = t.types.structure("Composite", base)
                             .prop(PT::BoolProperty, "Flag")
                             .prop(PT::IntProperty, "Skip", {.flags = PropertyFlags::Transient})
                             .prop(PT::StructProperty, "In", {.structType = inner})
                             .prop(PT::StrProperty, "S")
                             .prop(PT::ObjectProperty, "Ref")
                             .link();
    ValueBlock c(*composite);
    c.at<uint32_t>("Flag") = 5;
    c.at<int32_t>("Skip") = 99;
    c.at<uint8_t>("In") = 7;
    c.at<std::string>("S") = "hi";
    c.at<UObject*>("Ref") = exported;
    c.at<int32_t>("X") = 42;

    struct Case {
        const char* what;
        PT type;
        std::function<void(uint8_t*)> set;
        const char* bytes;
        UStruct* structType = nullptr;
    };
    // The struct bytes are Flag as 01 (any non-zero value, here 5), In as 07, the text as 03 68 69
    // 00, the reference as 01, and last X from the super struct, 42 as 2A 00 00 00. Skip adds
    // nothing.
    const Case cases[] = {
        {"byte", PT::ByteProperty, [](uint8_t* v) { *v = 0xFE; }, "FE"},
        {"int", PT::IntProperty, [](uint8_t* v) { *reinterpret_cast<int32_t*>(v) = -2; }, "FE FF FF FF"},
        {"bool true", PT::BoolProperty, [](uint8_t* v) { *reinterpret_cast<uint32_t*>(v) = 5; }, "01"},
        {"bool false", PT::BoolProperty, [](uint8_t*) {}, "00"},
        {"float", PT::FloatProperty, [](uint8_t* v) { *reinterpret_cast<float*>(v) = 1.0f; }, "00 00 80 3F"},
        {"object export", PT::ObjectProperty, [&](uint8_t* v) { *reinterpret_cast<UObject**>(v) = exported; },
         "01"},
        {"class none", PT::ClassProperty, [](uint8_t*) {}, "00"},
        {"empty text", PT::StrProperty, [](uint8_t*) {}, "00"},
        {"name", PT::NameProperty, [](uint8_t* v) { *reinterpret_cast<Name*>(v) = Name("Hello"); }, "01"},
        {"struct", PT::StructProperty, [&](uint8_t* v) { composite->copyValues(v, c.data()); },
         "01 07 03 68 69 00 01 2A 00 00 00", composite},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        UProperty* p = t.types.property(k.type, "P", {.structType = k.structType});
        // Aligned, zeroed room for one value, which has to be large enough for Composite. Text
        // values are real objects, so the value is initialized before it is set and destroyed at
        // the end.
        std::vector<std::max_align_t> storage(8);
        auto* value = reinterpret_cast<uint8_t*>(storage.data());
        p->initializeValue(value);
        k.set(value);
        Writer out;
        EXPECT_TRUE(t.writer.writePropertyValue(out, p, value));
        EXPECT_EQ(out.bytes(), hex(k.bytes));
        p->destroyValue(value);
    }
    // Writing a bare value does not enter the name of its property: P is not in front of Hello.
    EXPECT_EQ(t.writer.names().at(1).toString(), "Hello");
}

// A type without a binary form gives false, and a struct is refused when one of its members is, as
// S shows.
TEST(TaggedPropertiesWrite, BinaryFormRefusesTypesItCannotHold) {
    TagWriting t;
    UProperty* inner = t.types.property(PT::IntProperty);
    UStruct* withArray = t.types.structure("WithArray").prop(PT::ArrayProperty, "L", {.inner = inner}).link();
    std::vector<UProperty*> refused = {
        t.types.property(PT::ArrayProperty, "A", {.inner = inner}),
        t.types.property(PT::MapProperty, "M"),
        t.types.property(PT::FixedArrayProperty, "F", {.inner = inner, .fixedCount = 1}),
        t.types.property(PT::PointerProperty, "P"),
        t.types.property(PT::StructProperty, "NoStruct"),
        t.types.property(PT::StructProperty, "S", {.structType = withArray}),
    };
    std::vector<std::max_align_t> storage(8);
    for (UProperty* p : refused) {
        SCOPED_TRACE(p->name.toString());
        Writer out;
        EXPECT_FALSE(t.writer.writePropertyValue(out, p, reinterpret_cast<uint8_t*>(storage.data())));
    }
}

} // namespace
} // namespace vc
