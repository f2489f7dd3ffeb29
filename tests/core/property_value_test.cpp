/*
 * Checks how properties compare, copy, initialize, reset and destroy raw values, one at a time and
 * through whole structs. A TypeBuilder makes the types, a ValueBlock or an aligned byte buffer
 * supplies the memory, and the property calls work on untyped addresses that the tests read back
 * as strings, byte lists or numbers. Values that own memory are the hard case: they must be
 * initialized before use and destroyed exactly once. Long strings make a shallow copy or a missed
 * release touch heap memory.
 */
#include "engine/core/property.h"
#include "engine/core/struct.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace vc {
namespace {

using test::TypeBuilder;
using test::ValueBlock;
using PT = PropertyType;
using ByteList = std::vector<uint8_t>;

// Passes the addresses of two local copies, so T must have the memory layout the property expects:
// a bool is a 32-bit word and a name is its index.
template <typename T> bool sameBits(UProperty* p, T a, T b) {
    return p->identical(&a, &b);
}

TEST(PropertyValue, IdenticalComparesByType) {
    TypeBuilder t;
    UProperty* f = t.property(PT::FloatProperty);
    UProperty* b = t.property(PT::BoolProperty);
    UProperty* s = t.property(PT::StrProperty);
    UProperty* i = t.property(PT::IntProperty);
    UProperty* n = t.property(PT::NameProperty);
    UProperty* unknown = t.property(PT(14));

    // Floats compare by bits, not by value: 0.0f and -0.0f are equal under == but differ in the
    // sign bit, while a NaN pattern matches itself.
    EXPECT_FALSE(sameBits(f, 0.0f, -0.0f));
    float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(sameBits(f, nan, nan));
    EXPECT_TRUE(sameBits(f, 1.5f, 1.5f));
    // A bool is true for any nonzero word, so 1 and 5 match while 0 and 2 do not.
    EXPECT_TRUE(sameBits(b, 1u, 5u));
    EXPECT_TRUE(sameBits(b, 0u, 0u));
    EXPECT_FALSE(sameBits(b, 0u, 2u));
    EXPECT_TRUE(sameBits(i, 7, 7));
    EXPECT_FALSE(sameBits(i, 7, -7));
    EXPECT_TRUE(sameBits(n, Name("A").index(), Name("a").index()));
    EXPECT_FALSE(sameBits(s, std::string("Abc"), std::string("abc")));
    EXPECT_TRUE(sameBits(s, std::string("Abc"), std::string("Abc")));
    EXPECT_FALSE(sameBits(s, std::string("Ab"), std::string("Abc")));
    int zero = 0;
    // For a type it does not know, identical() answers false even when both addresses are the
    // same.
    EXPECT_FALSE(unknown->identical(&zero, &zero));
}

TEST(PropertyValue, StructIdentityGoesMemberByMember) {
    TypeBuilder t;
    UStruct* s = t.structure("Cmp")
                     .prop(PT::ByteProperty, "B")
                     .prop(PT::StrProperty, "S")
                     .prop(PT::FloatProperty, "F")
                     .dim(2)
                     .link();
    ValueBlock a(*s), b(*s);
    a.at<uint8_t>("B") = b.at<uint8_t>("B") = 3;
    a.at<std::string>("S") = b.at<std::string>("S") = "same";
    EXPECT_TRUE(s->identical(a.data(), b.data()));
    b.at<float>("F", 1) = -0.0f;
    EXPECT_FALSE(s->identical(a.data(), b.data()));
    b.at<float>("F", 1) = 0.0f;
    a.data()[1] = 0x55; // padding does not count
    EXPECT_TRUE(s->identical(a.data(), b.data()));

    s->properties[2]->arrayDim = 0; // skipped
    b.at<std::string>("S") = "other";
    EXPECT_FALSE(s->identical(a.data(), b.data()));
    b.at<std::string>("S") = "same";
    EXPECT_TRUE(s->identical(a.data(), b.data()));
    // The unknown type makes the structs differ although arrayDim is still 0, so the type has to
    // be judged apart from the element count.
    s->properties[2]->propertyType = PT(14);
    EXPECT_FALSE(s->identical(a.data(), b.data()));
    s->properties[2]->propertyType = PT::FloatProperty;
    s->properties[2]->arrayDim = 2;
}

TEST(PropertyValue, StructsHoldingTextCopyOntoThemselvesAndOthers) {
    TypeBuilder t;
    UStruct* inner = t.structure("InnerT").prop(PT::StrProperty, "Label").prop(PT::IntProperty, "N").link();
    UProperty* text = t.property(PT::StringProperty);
    UStruct* s = t.structure("OuterT")
                     .prop(PT::StrProperty, "Title")
                     .prop(PT::StructProperty, "Parts", {.arrayDim = 2, .structType = inner})
                     .prop(PT::FixedArrayProperty, "Lines", {.inner = text, .fixedCount = 3})
                     .link();
    const std::string longText(200, 'L');
    auto fill = [&](ValueBlock& v) {
        v.at<std::string>("Title") = longText;
        for (int i = 0; i < 2; ++i)
            *reinterpret_cast<std::string*>(v.address("Parts", i)) = "part " + std::to_string(i) + longText;
        for (int i = 0; i < 3; ++i)
            reinterpret_cast<std::string*>(v.address("Lines"))[i] = "line " + std::to_string(i) + longText;
    };
    {
        ValueBlock a(*s);
        fill(a);
        // Copying a block onto itself must keep the texts intact; releasing the target first would
        // also destroy the source.
        s->copyValues(a.data(), a.data());
        EXPECT_EQ(a.at<std::string>("Title"), longText);

        ValueBlock b(*s);
        b.at<std::string>("Title") = std::string(500, 'x'); // longer than the source
        s->copyValues(b.data(), a.data());
        EXPECT_TRUE(s->identical(a.data(), b.data()));
        EXPECT_EQ(b.at<std::string>("Title"), longText);
        // Equal text at a different address shows a deep copy, so clearing the source next must
        // leave b unchanged.
        EXPECT_NE(b.at<std::string>("Title").data(), a.at<std::string>("Title").data());
        a.at<std::string>("Title").clear();
        EXPECT_EQ(b.at<std::string>("Title"), longText);
        EXPECT_EQ(reinterpret_cast<std::string*>(b.address("Lines"))[2], "line 2" + longText);
    } // both destroyed: AddressSanitizer reports any double free or leak
}

TEST(PropertyValue, PlainStructsCopyAsOneBlock) {
    TypeBuilder t;
    UStruct* s = t.structure("Gappy").prop(PT::ByteProperty, "B").prop(PT::IntProperty, "I").link();
    ValueBlock a(*s), b(*s);
    std::memset(a.data(), 0x5A, size_t(s->size));
    s->copyValues(b.data(), a.data());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), size_t(s->size)), 0); // gaps included

    // One string member rules out the block copy. Values then move member by member, so byte 1,
    // the gap after B, keeps the 0 it had in d.
    UStruct* owning = t.structure("GappyText").prop(PT::ByteProperty, "B").prop(PT::StrProperty, "S").link();
    ValueBlock c(*owning), d(*owning);
    c.data()[1] = 0x77;
    c.at<uint8_t>("B") = 9;
    owning->copyValues(d.data(), c.data());
    EXPECT_EQ(d.at<uint8_t>("B"), 9);
    EXPECT_EQ(d.data()[1], 0); // gaps untouched
}

TEST(PropertyValue, InitializeZeroesAndResetEmpties) {
    TypeBuilder t;
    UStruct* s = t.structure("Init")
                     .prop(PT::IntProperty, "I")
                     .prop(PT::StrProperty, "S")
                     .prop(PT::ArrayProperty, "A", {.inner = t.property(PT::IntProperty)})
                     .link();
    ValueBlock v(*s);
    EXPECT_EQ(v.at<int32_t>("I"), 0);
    EXPECT_TRUE(v.at<std::string>("S").empty());
    EXPECT_TRUE(v.at<ByteList>("A").empty());

    v.at<std::string>("S") = std::string(100, 'q');
    v.at<ByteList>("A").assign(40, 1);
    v.at<int32_t>("I") = 5;
    // Reset must leave a live, empty string and list rather than destroyed ones, because they are
    // read below and v still has to destroy them.
    for (UProperty* p : s->properties)
        p->resetValue(v.data() + p->offset);
    EXPECT_EQ(v.at<int32_t>("I"), 0);
    EXPECT_TRUE(v.at<std::string>("S").empty());
    EXPECT_TRUE(v.at<ByteList>("A").empty());

    int32_t untouched = 77;
    t.property(PT(14))->initializeValue(&untouched);
    EXPECT_EQ(untouched, 77);
}

TEST(PropertyValue, PlainArrayElementsCopyAsBytes) {
    TypeBuilder t;
    UProperty* a = t.property(PT::ArrayProperty, "Ints", {.inner = t.property(PT::IntProperty)});
    // 24 bytes hold one ByteList. A raw buffer constructs nothing, so initializeValue() must run
    // before the references below are used, and destroyValue() must run at the end.
    alignas(8) uint8_t x[24], y[24];
    a->initializeValue(x);
    a->initializeValue(y);
    auto& src = *reinterpret_cast<ByteList*>(x);
    auto& dst = *reinterpret_cast<ByteList*>(y);
    src = {1, 2, 3, 4, 5, 6, 7, 8};
    dst.assign(100, 9);
    const uint8_t* storage = dst.data();
    a->copyValue(y, x);
    EXPECT_EQ(dst, src);
    EXPECT_EQ(dst.data(), storage); // storage reused when large enough
    EXPECT_TRUE(a->identical(x, y));
    dst[7] = 0;
    EXPECT_FALSE(a->identical(x, y));
    a->destroyValue(x);
    a->destroyValue(y);
}

// Builds a dynamic array of texts the way array natives lay it out: elements
// packed in the byte list, each a live text.
void fillTexts(ByteList& list, const std::vector<std::string>& texts) {
    // Sets the byte length, then builds a string in each slot. The list must hold no live strings
    // on entry, as assign() would overwrite them without running their destructors. The list knows
    // only bytes, so the strings must later be destroyed through the property.
    list.assign(texts.size() * sizeof(std::string), 0);
    for (size_t i = 0; i < texts.size(); ++i)
        new (list.data() + i * sizeof(std::string)) std::string(texts[i]);
}

std::string& element(ByteList& list, size_t i) {
    return *reinterpret_cast<std::string*>(list.data() + i * sizeof(std::string));
}

TEST(PropertyValue, ArraysOfTextCopyAndReleaseEachElement) {
    TypeBuilder t;
    UProperty* a = t.property(PT::ArrayProperty, "Texts", {.inner = t.property(PT::StrProperty)});
    const std::string big(300, 'b');
    {
        alignas(8) uint8_t x[24], y[24];
        a->initializeValue(x);
        a->initializeValue(y);
        auto& src = *reinterpret_cast<ByteList*>(x);
        auto& dst = *reinterpret_cast<ByteList*>(y);
        fillTexts(src, {"short", big, big + "!"});
        fillTexts(dst, {big, big}); // replaced: must be released, not overwritten

        // The target goes from two strings to three: its old elements must be destroyed and its
        // byte length must grow to three times sizeof(std::string).
        a->copyValue(y, x);
        ASSERT_EQ(dst.size(), src.size());
        EXPECT_EQ(element(dst, 0), "short");
        EXPECT_EQ(element(dst, 2), big + "!");
        EXPECT_NE(element(dst, 1).data(), element(src, 1).data()); // own storage, no aliasing
        EXPECT_TRUE(a->identical(x, y));
        element(src, 1) = "changed";
        EXPECT_EQ(element(dst, 1), big);
        EXPECT_FALSE(a->identical(x, y));

        a->copyValue(x, x);
        EXPECT_EQ(element(src, 1), "changed");
        a->resetValue(x);
        EXPECT_TRUE(src.empty());
        a->destroyValue(x);
        a->destroyValue(y);
    }

    // A struct value holding such an array copies and releases through it.
    UStruct* s = t.structure("WithTexts").prop(PT::ArrayProperty, "Names", {.inner = a->inner}).link();
    // The array must count as non-trivial, otherwise a block copy would duplicate the list's
    // pointers and both blocks would free the same storage.
    ASSERT_EQ(s->nonTrivialProperties.size(), 1u);
    ValueBlock v(*s), w(*s);
    fillTexts(v.at<ByteList>("Names"), {big, "two"});
    s->copyValues(w.data(), v.data());
    // The second copy meets live strings in w, which must be released or reused, not overwritten.
    s->copyValues(w.data(), v.data());
    EXPECT_EQ(element(w.at<ByteList>("Names"), 0), big);
}

TEST(PropertyValue, ArraysOfStructsWithTextCopyEachElement) {
    TypeBuilder t;
    UStruct* pair = t.structure("Pair").prop(PT::IntProperty, "K").prop(PT::StrProperty, "V").link();
    UProperty* inner = t.property(PT::StructProperty, "E", {.structType = pair});
    UProperty* a = t.property(PT::ArrayProperty, "Pairs", {.inner = inner});
    UStruct* holder = t.structure("PairHolder").prop(PT::ArrayProperty, "Pairs", {.inner = inner}).link();
    ValueBlock x(*holder), y(*holder);
    auto& list = x.at<ByteList>("Pairs");
    // Room for two packed pairs. Each is initialized before use so that the string at byte 8,
    // after the 4-byte K and 4 bytes of padding, is alive when it is assigned.
    list.assign(size_t(pair->size) * 2, 0);
    for (int i = 0; i < 2; ++i) {
        pair->initializeValues(list.data() + i * pair->size);
        *reinterpret_cast<std::string*>(list.data() + i * pair->size + 8) = std::string(50 + i, 'v');
    }
    // Pairs is the holder's only property and sits at offset 0, so the block's address is also the
    // array's address.
    a->copyValue(y.data(), x.data());
    ASSERT_EQ(y.at<ByteList>("Pairs").size(), list.size());
    EXPECT_EQ(*reinterpret_cast<std::string*>(y.at<ByteList>("Pairs").data() + pair->size + 8),
              std::string(51, 'v'));
    EXPECT_TRUE(a->identical(x.data(), y.data()));
}

TEST(PropertyValue, CopyValuesCoversEveryElement) {
    TypeBuilder t;
    UProperty* p = t.property(PT::StrProperty, "S", {.arrayDim = 3});
    // Room for three strings of up to 32 bytes each. The plural calls walk all arrayDim elements,
    // while the singular ones used above handle one value.
    alignas(8) uint8_t x[96], y[96];
    p->initializeValues(x);
    p->initializeValues(y);
    for (int i = 0; i < 3; ++i)
        reinterpret_cast<std::string*>(x)[i] = std::string(20 + i, 'a' + i);
    p->copyValues(y, x);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(reinterpret_cast<std::string*>(y)[i], std::string(20 + i, 'a' + i));
    p->destroyValues(x);
    p->destroyValues(y);
}

} // namespace
} // namespace vc
