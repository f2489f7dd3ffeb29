/*
 * Checks how tagged properties, bare struct values and state frame headers are read from package
 * bytes. The tag tests build a layout, write tags through TagFixture, read them into a ValueBlock
 * through a linker over an in-memory package, and compare the values and the place where the
 * reader stopped. Names enter the package as tags are written and the first read fixes the
 * package's bytes, so new names must come before it. The info byte after a tag's name holds the
 * type in bits 0-3, a size code in bits 4-6, and an array flag or bool value in bit 7.
 */
#include "engine/core/tagged_properties.h"

#include "engine/core/linker.h"
#include "engine/core/property.h"
#include "engine/core/writer.h"
#include "tests/core/package_fixture.h"
#include "tests/support/error_text.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

namespace vc {
namespace {

using objects::readStructBinary;
using objects::readTaggedProperties;
using test::errorText;
using test::PropertySpec;
using test::TestPackage;
using test::TypeBuilder;
using test::ValueBlock;
using enum PropertyType;

// A linker over a package whose name table holds the names the tags use; it
// is not registered, so reading tags touches nothing else.
struct TagFixture {
    TestPackage package;
    std::unique_ptr<Linker> linker;
    TypeBuilder types{"P"};

    int32_t name(const std::string& text) { return package.name(text); }
    // Assembles the package on the first call and keeps the linker for later ones. A name or
    // export added after that is not in the linker's tables.
    Linker& open() {
        if (!linker)
            linker =
                std::make_unique<Linker>(Name("P"), PackageFile::fromBytes(package.assembler.build(), "P.v"));
        return *linker;
    }
    // Reads the tags in `w` into the block and returns where the reader stopped.
    size_t read(UStruct* layout, uint8_t* values, const Writer& w) {
        PackageReader reader(w.bytes().data(), w.bytes().size());
        readTaggedProperties(layout, values, reader, open());
        return reader.tell();
    }
    // A tag header: name, info, then the optional size and index bytes.
    void tag(Writer& w, const std::string& property, uint8_t info) {
        // Asking for the name also enters it in the package. Struct name, size and index bytes are
        // left to the caller, who must write them in that order.
        w.writeCompactIndex(name(property));
        w.writeU8(info);
    }
    void end(Writer& w) { w.writeCompactIndex(0); }
};

// After a skipped tag the reader must stand exactly at the next header, so a wrong size for one
// tag would spoil the values checked after it.
TEST(TaggedProperties, StoresMatchingTagsAndSkipsTheRest) {
    TagFixture f;
    UStruct* vector = f.types.structure("Vector")
                          .prop(FloatProperty, "X")
                          .prop(FloatProperty, "Y")
                          .prop(FloatProperty, "Z")
                          .link();
    UClass* cls = f.types.cls("Thing")
                      .prop(IntProperty, "Count")
                      .prop(ByteProperty, "Mode")
                      .prop(BoolProperty, "Flag", {.arrayDim = 2})
                      .prop(FloatProperty, "Speed")
                      .prop(NameProperty, "Tag")
                      .prop(StrProperty, "Label")
                      .prop(StringProperty, "Fixed")
                      .prop(StructProperty, "Where", {.structType = vector})
                      .prop(IntProperty, "Pair", {.arrayDim = 2})
                      .link();
    ValueBlock block(*cls);
    block.at<int32_t>("Count") = 77;

    Writer w;
    f.tag(w, "Unknown", 0x22); // no such property
    w.writeI32(1);
    f.tag(w, "Count", 0x01); // a byte tag for an int property
    w.writeU8(9);
    f.tag(w, "Mode", 0x01);
    w.writeU8(200);
    // 0x83 is type 3 with bit 7 set. No value byte follows, and since bit 7 is taken a bool tag
    // can't name an element, so Flag[1] stays 0.
    f.tag(w, "Flag", 0x83); // bool true; bit 7 is the value, not an index
    f.tag(w, "Speed", 0x24);
    w.writeFloat(2.5f);
    f.tag(w, "Tag", 0x06);
    w.writeCompactIndex(f.name("Hello"));
    // 0x5D is type 13 with size code 5, so the size comes in one byte. It counts the stored form:
    // one length byte, three letters and the closing zero make 5.
    f.tag(w, "Label", 0x5D); // text, size in a byte
    w.writeU8(5);
    w.writeString("abc");
    f.tag(w, "Fixed", 0x57); // 8-bit text of a fixed size
    w.writeU8(8);
    w.writeBytes("hi\0xxxxx", 8);
    f.tag(w, "Where", 0x3A);
    w.writeCompactIndex(f.name("Vector"));
    w.writeFloat(1);
    w.writeFloat(2);
    w.writeFloat(3);
    f.tag(w, "Pair", 0xA2); // element 1
    w.writeU8(1);
    w.writeI32(-4);
    f.tag(w, "Pair", 0xA2); // element 3 of 2
    w.writeU8(3);
    w.writeI32(99);
    f.tag(w, "Pair", 0x09); // a type that is never read
    w.writeU8(5);
    f.end(w);
    w.writeU8(0xEE); // not part of the tags

    EXPECT_EQ(f.read(cls, block.data(), w), w.size() - 1);
    EXPECT_EQ(block.at<int32_t>("Count"), 77);
    EXPECT_EQ(block.at<uint8_t>("Mode"), 200);
    EXPECT_EQ(block.at<uint32_t>("Flag", 0), 1u);
    EXPECT_EQ(block.at<uint32_t>("Flag", 1), 0u);
    EXPECT_EQ(block.at<float>("Speed"), 2.5f);
    EXPECT_EQ(block.at<uint32_t>("Tag"), Name("Hello").index());
    EXPECT_EQ(block.at<std::string>("Label"), "abc");
    EXPECT_EQ(block.at<std::string>("Fixed"), "hi");
    float* where = reinterpret_cast<float*>(block.address("Where"));
    EXPECT_EQ(where[0], 1);
    EXPECT_EQ(where[1], 2);
    EXPECT_EQ(where[2], 3);
    EXPECT_EQ(block.at<int32_t>("Pair", 0), 0);
    EXPECT_EQ(block.at<int32_t>("Pair", 1), -4);
}

// Derived declares Value and Number again with other types, so two properties share each name. A
// struct tag looks past the int Value to the inherited struct, while an int tag meets the last
// Number, a float, and does not fall back to the int in Base.
TEST(TaggedProperties, StructTagsFindTheStructPropertyOtherTagsTheLastOfTheName) {
    TagFixture f;
    UStruct* pair = f.types.structure("Pair").prop(IntProperty, "A").prop(IntProperty, "B").link();
    UClass* base = f.types.cls("Base")
                       .prop(StructProperty, "Value", {.structType = pair})
                       .prop(IntProperty, "Number")
                       .link();
    UClass* derived =
        f.types.cls("Derived", base).prop(IntProperty, "Value").prop(FloatProperty, "Number").link();
    ValueBlock block(*derived);

    Writer w;
    f.tag(w, "Value", 0x5A); // struct of 8 bytes: the inherited struct property
    w.writeCompactIndex(f.name("Pair"));
    w.writeU8(8);
    w.writeI32(5);
    w.writeI32(6);
    f.tag(w, "Number", 0x22); // int tag: the last Number is a float, so skipped
    w.writeI32(7);
    f.end(w);
    f.read(derived, block.data(), w);

    const UProperty* inherited = base->properties[0];
    const int32_t* members = reinterpret_cast<const int32_t*>(block.data() + inherited->offset);
    EXPECT_EQ(members[0], 5);
    EXPECT_EQ(members[1], 6);
    EXPECT_EQ(block.at<int32_t>("Value"), 0);
    EXPECT_EQ(block.at<float>("Number"), 0.0f);
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(block.data() + base->properties[1]->offset), 0);

    Writer floatTag;
    f.tag(floatTag, "Number", 0x24);
    floatTag.writeFloat(1.5f);
    f.end(floatTag);
    f.read(derived, block.data(), floatTag);
    EXPECT_EQ(block.at<float>("Number"), 1.5f);
}

// Lost has no struct type to read its members by, so its 4 bytes (size code 2) are passed over by
// the size in the tag and After is still found.
TEST(TaggedProperties, StructTagWithoutStructIsSkipped) {
    TagFixture f;
    UClass* cls = f.types.cls("Thing").prop(StructProperty, "Lost").prop(IntProperty, "After").link();
    ValueBlock block(*cls);
    Writer w;
    f.tag(w, "Lost", 0x2A);
    w.writeCompactIndex(f.name("Gone"));
    w.writeI32(123);
    f.tag(w, "After", 0x22);
    w.writeI32(8);
    f.end(w);
    EXPECT_EQ(f.read(cls, block.data(), w), w.size());
    EXPECT_EQ(block.at<int32_t>("After"), 8);
}

// With no layout or no memory to store into, the reader still has to decode the headers in full,
// since the sizes in them are the way to None.
TEST(TaggedProperties, WithoutLayoutOrBlockEveryTagIsSkippedUpToNone) {
    TagFixture f;
    UClass* cls = f.types.cls("Thing").prop(IntProperty, "Count").link();
    ValueBlock block(*cls);
    Writer w;
    f.tag(w, "Count", 0x22);
    w.writeI32(5);
    // 0xF2 is type 2 with size code 7 and bit 7 set. The index follows the size: top bits 11 in
    // its first byte mean four bytes, so C0 00 40 00 gives 0x4000.
    f.tag(w, "Other", 0xF2); // u32 size, array index of four bytes
    w.writeU32(3);
    w.writeBytes("\xC0\x00\x40\x00", 4);
    w.writeBytes("abc", 3);
    f.tag(w, "Yes", 0x73); // bool with a u32 size that is read and ignored
    w.writeU32(77);
    f.tag(w, "Where", 0x0A);
    w.writeCompactIndex(f.name("Vector"));
    w.writeU8(0);
    f.end(w);
    w.writeU32(0xFFFFFFFF);
    EXPECT_EQ(f.read(nullptr, block.data(), w), w.size() - 4);
    EXPECT_EQ(f.read(cls, nullptr, w), w.size() - 4);
    EXPECT_EQ(block.at<int32_t>("Count"), 0);
}

// When a header can't be read, or its size reaches past the data, the start of the next tag is
// unknown, so the error leaves the read.
TEST(TaggedProperties, HeaderAndSizeErrorsEndTheRead) {
    TagFixture f;
    UClass* cls = f.types.cls("Thing").prop(IntProperty, "Count").link();
    ValueBlock block(*cls);
    struct Case {
        std::vector<uint8_t> bytes;
        std::string error;
    };
    // Entered in advance because the cases hold raw bytes: 0x01 stands for Count, and the first
    // read fixes the name table for the whole loop.
    f.name("Count");
    f.name("Vector");
    const Case cases[] = {
        {{0x3F}, "name index out of range in P"},             // tag name
        {{0x01, 0x3A, 0x3F}, "name index out of range in P"}, // struct name
        {{0x01, 0x72, 0x10, 0x00}, "read past end of package data"},
        {{0x01, 0x22, 0x05, 0x00}, "seek past end of package data"},
        {{0x01, 0xA2}, "read past end of package data"}, // missing index byte
        {{0x01}, "read past end of package data"},
    };
    for (const Case& c : cases) {
        Writer w;
        w.writeBytes(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(errorText([&] { f.read(cls, block.data(), w); }), c.error);
    }
}

// A bad value behind a sound header costs one property: the size tells where the next tag starts,
// and the property keeps what it had.
TEST(TaggedProperties, ValueErrorsSkipOnlyThatValue) {
    TagFixture f;
    UStruct* pair = f.types.structure("Pair").prop(IntProperty, "A").prop(NameProperty, "B").link();
    UClass* cls = f.types.cls("Thing")
                      .prop(NameProperty, "Tag")
                      .prop(StructProperty, "Both", {.structType = pair})
                      .prop(IntProperty, "After")
                      .link();
    ValueBlock block(*cls);
    int32_t* both = reinterpret_cast<int32_t*>(block.address("Both"));
    both[0] = 11;
    block.at<uint32_t>("Tag") = 3;

    Writer w;
    f.tag(w, "Tag", 0x16); // 2-byte value holding a bad name index
    w.writeCompactIndex(0x1FFF);
    f.tag(w, "Both", 0x5A); // A is read, then B's name index is bad
    w.writeCompactIndex(f.name("Pair"));
    w.writeU8(6);
    w.writeI32(42);
    w.writeCompactIndex(0x1FFF);
    f.tag(w, "After", 0x22);
    w.writeI32(8);
    f.end(w);
    EXPECT_EQ(f.read(cls, block.data(), w), w.size());
    EXPECT_EQ(block.at<uint32_t>("Tag"), 3u);
    // A was decoded as 42 before B failed, yet the old value stands: a struct is stored whole or
    // not at all.
    EXPECT_EQ(both[0], 11);
    EXPECT_EQ(block.at<int32_t>("After"), 8);
}

TEST(TaggedProperties, ObjectTagsResolveThroughTheLinker) {
    TagFixture f;
    UClass* cls = f.types.cls("Thing").prop(ObjectProperty, "Ref").prop(ClassProperty, "Kind").link();
    // The export and both names must be in the package before open() builds it, and the linker is
    // needed before the tags are written.
    f.package.exportObject("Target", 0);
    f.name("Ref");
    f.name("Kind");
    Linker& linker = f.open();
    UObject target;
    linker.setExportObject(1, &target);
    ValueBlock block(*cls);
    Writer w;
    f.tag(w, "Ref", 0x05);
    w.writeCompactIndex(1);
    f.tag(w, "Kind", 0x08);
    w.writeCompactIndex(1);
    f.end(w);
    f.read(cls, block.data(), w);
    EXPECT_EQ(block.at<UObject*>("Ref"), &target);
    EXPECT_EQ(block.at<UObject*>("Kind"), &target);
}

// The binary form has no names, types or sizes, so the bytes must follow the member order exactly.
// Transient and NotSaved members take no bytes; reading one here would shift Text and Inherited.
TEST(StructBinary, ReadsOwnMembersFirstAndSkipsTransientOnes) {
    TagFixture f;
    UStruct* base = f.types.structure("Base").prop(IntProperty, "Inherited").link();
    UStruct* value = f.types.structure("Value", base)
                         .prop(BoolProperty, "On", {.arrayDim = 2})
                         .prop(IntProperty, "Skipped", {.flags = PropertyFlags::Transient})
                         .prop(IntProperty, "AlsoSkipped", {.flags = PropertyFlags::NotSaved})
                         .prop(StrProperty, "Text")
                         .link();
    ValueBlock block(*value);
    Writer w;
    w.writeU8(7); // On[0]: any non-zero byte is true
    w.writeU8(0); // On[1]
    w.writeString("t");
    w.writeI32(-1); // Inherited comes last
    PackageReader reader(w.bytes().data(), w.size());
    readStructBinary(value, block.data(), reader, f.open());
    EXPECT_EQ(reader.tell(), w.size());
    EXPECT_EQ(block.at<uint32_t>("On", 0), 1u);
    EXPECT_EQ(block.at<uint32_t>("On", 1), 0u);
    EXPECT_EQ(block.at<std::string>("Text"), "t");
    EXPECT_EQ(block.at<int32_t>("Inherited"), -1);
    EXPECT_EQ(block.at<int32_t>("Skipped"), 0);
}

// Without a size in the data a member that can't be read can't be stepped over either, so the
// whole read fails where a tag would be skipped.
TEST(StructBinary, UnstorableMembersAndSelfNestingAreErrors) {
    TagFixture f;
    UProperty* inner = f.types.property(IntProperty);
    UStruct* withArray = f.types.structure("WithArray").prop(ArrayProperty, "List", {.inner = inner}).link();
    ValueBlock block(*withArray);
    Writer w;
    w.writeU32(0);
    PackageReader reader(w.bytes().data(), w.size());
    EXPECT_EQ(errorText([&] { readStructBinary(withArray, block.data(), reader, f.open()); }),
              "unsupported binary property type");

    // A struct that holds itself has no end: its layout is refused, and a read
    // through it all the same stops instead of recursing.
    auto looping = f.types.structure("Loop");
    looping.prop(StructProperty, "Self", {.structType = looping.get()});
    UStruct* loop = looping.get();
    EXPECT_EQ(errorText([&] { loop->link(); }), "circular struct in P.Loop");
    ValueBlock loopBlock(*loop);
    PackageReader again(w.bytes().data(), w.size());
    // Self adds no bytes of its own, so the nesting uses up no data and running out of bytes would
    // not end it; a depth limit does.
    EXPECT_EQ(errorText([&] { readStructBinary(loop, loopBlock.data(), again, f.open()); }),
              "struct nesting too deep");
}

// The code offset follows the latent action when the node is not 0. Otherwise it is -1 and the
// next byte stays unread.
TEST(StateFrameHeader, CodeOffsetOnlyWithANode) {
    Writer w;
    w.writeCompactIndex(0);
    w.writeCompactIndex(-3);
    w.writeU64(0x8000000000000001ull);
    w.writeI32(256);
    w.writeU8(0xAA);
    PackageReader reader(w.bytes().data(), w.size());
    StateFrameHeader header = readStateFrameHeader(reader);
    EXPECT_EQ(header.node, 0);
    EXPECT_EQ(header.state, -3);
    EXPECT_EQ(header.probeMask, 0x8000000000000001ull);
    EXPECT_EQ(header.latentAction, 256);
    EXPECT_EQ(header.codeOffset, -1);
    EXPECT_EQ(reader.tell(), w.size() - 1);

    Writer withNode;
    withNode.writeCompactIndex(2);
    withNode.writeCompactIndex(1);
    withNode.writeU64(0);
    withNode.writeI32(0);
    withNode.writeCompactIndex(12);
    PackageReader nodeReader(withNode.bytes().data(), withNode.size());
    EXPECT_EQ(readStateFrameHeader(nodeReader).codeOffset, 12);
}

} // namespace
} // namespace vc
