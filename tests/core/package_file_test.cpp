/*
 * Tests how a binary package is loaded and walked. A PackageAssembler turns lists of names,
 * imports and exports into an image, with overrides for single header fields, and PackageFile
 * parses that image from a sandbox file through open() or from memory through fromBytes(). The
 * tests move from header and tables to the accessors, outer paths and the skipping of tagged
 * properties. Damaged input has to fail with an exact message, which errorText() captures for
 * comparison.
 */
#include "engine/core/package_file.h"

#include "tests/support/error_text.h"
#include "tests/support/package_assembler.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/resource.h>

namespace vc {
namespace {

using test::errorText;
using test::hex;
using test::PackageAssembler;

const std::string ReadPastEnd = "read past end of package data";
const std::string SeekPastEnd = "seek past end of package data";

std::unique_ptr<PackageFile> openBuilt(const PackageAssembler& a, const std::string& fileName = "Pkg.v") {
    return PackageFile::open(a.writeFile(fileName));
}

// A package Pkg with a class, a group, an object in the group, imports of
// Engine.Actor and Pkg.Sub.Obj, and an object whose class is the import Actor.
struct SamplePackage {
    PackageAssembler a;
    // References are signed: export n is n and import n is -n, counted from 1, and 0 refers to no
    // entry. Here thingClass is 1, actorObject 4, actorImport -2 and subObjImport -5.
    int32_t thingClass, group, thing, actorImport, subObjImport, actorObject;

    SamplePackage() {
        a.licenseeVersion = 7;
        // Name indices follow the order of these calls, and the tests use some as literals: None
        // is 0, Core 1, Engine 2, Actor 3 and Class 4.
        a.addName("None");
        int32_t core = a.addName("Core"), engine = a.addName("Engine"), actor = a.addName("Actor");
        int32_t cls = a.addName("Class"), package = a.addName("Package"), group1 = a.addName("Group1");
        int32_t thingName = a.addName("Thing"), pkg = a.addName("Pkg"), sub = a.addName("Sub");
        int32_t obj = a.addName("Obj"), widget = a.addName("Widget"), myActor = a.addName("MyActor");

        int32_t enginePkg = a.addImport({core, package, 0, engine});
        actorImport = a.addImport({core, cls, enginePkg, actor});
        int32_t pkgImport = a.addImport({core, package, 0, pkg});
        int32_t subImport = a.addImport({core, package, pkgImport, sub});
        subObjImport = a.addImport({core, widget, subImport, obj});

        thingClass = a.addExport({.superIndex = actorImport, .objectName = widget, .data = hex("AA")});
        group = a.addExport({.classIndex = subImport, .objectName = group1});
        thing = a.addExport({.classIndex = thingClass,
                             .packageIndex = group,
                             .objectName = thingName,
                             .objectFlags = 0x00080001,
                             .data = hex("01 02 03")});
        actorObject = a.addExport({.classIndex = actorImport, .objectName = myActor, .data = hex("00 FF")});
    }
};

TEST(PackageFile, ReadsHeaderAndTables) {
    SamplePackage s;
    auto file = openBuilt(s.a);
    EXPECT_EQ(file->name(), "Pkg");
    EXPECT_EQ(file->fileVersion(), 69);
    EXPECT_EQ(file->licenseeVersion(), 7);
    std::vector<uint8_t> built = s.a.build();
    ASSERT_EQ(file->bytes().size(), built.size());
    EXPECT_TRUE(std::equal(built.begin(), built.end(), file->bytes().begin()));

    ASSERT_EQ(file->names().size(), s.a.names.size());
    EXPECT_EQ(file->names()[3].text, "Actor");
    EXPECT_EQ(file->names()[3].flags, 0x00070010u);

    ASSERT_EQ(file->imports().size(), 5u);
    const PackageFile::ImportEntry& actor = file->importAt(s.actorImport);
    EXPECT_EQ(actor.classPackage, 1);
    EXPECT_EQ(actor.className, 4);
    EXPECT_EQ(actor.packageIndex, -1);
    EXPECT_EQ(actor.objectName, 3);

    ASSERT_EQ(file->exports().size(), 4u);
    const PackageFile::ExportEntry& thing = file->exportAt(s.thing);
    EXPECT_EQ(thing.classIndex, s.thingClass);
    EXPECT_EQ(thing.superIndex, 0);
    EXPECT_EQ(thing.packageIndex, s.group);
    EXPECT_EQ(file->objectName(s.thing), "Thing");
    EXPECT_EQ(thing.objectFlags, 0x00080001u);
    EXPECT_EQ(thing.serialSize, 3);
    // serialOffset counts from the start of the file. The data is 01 02 03: one byte gives 0x01,
    // then the little-endian pair 02 03 gives 0x0302.
    PackageReader r = PackagePosition{file.get(), size_t(thing.serialOffset)}.reader();
    EXPECT_EQ(r.readU8(), 0x01);
    EXPECT_EQ(r.readU16(), 0x0302);
    EXPECT_EQ(file->exportAt(s.thingClass).superIndex, s.actorImport);
}

TEST(PackageFile, OpenErrorsNameTheProblem) {
    PackageAssembler good;
    good.addName("None");
    std::vector<uint8_t> bytes = good.build();

    auto wrongTag = bytes;
    wrongTag[0] = 0xC2;
    auto path = test::writeSandboxFile("WrongTag.v", wrongTag);
    EXPECT_EQ(errorText([&] { PackageFile::open(path); }), "not an varkan package: " + path.string());

    path = test::writeSandboxFile("Short.v", hex("C1 83 2A"));
    EXPECT_EQ(errorText([&] { PackageFile::open(path); }), ReadPastEnd);
    // The tag is whole but the 64-byte header is cut at byte 35, so the failure is one of length,
    // not of format.
    path = test::writeSandboxFile("Header.v", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 35));
    EXPECT_EQ(errorText([&] { PackageFile::open(path); }), ReadPastEnd);

    path = test::sandboxDir() / "Missing.v";
    EXPECT_EQ(errorText([&] { PackageFile::open(path); }), "cannot open package " + path.string());

    path = test::sandboxDir() / "Folder.v";
    std::filesystem::create_directory(path);
    EXPECT_EQ(errorText([&] { PackageFile::open(path); }), "cannot read package " + path.string());
}

TEST(PackageFile, AcceptsVersions61To69Only) {
    // 60 and 70 lie just outside the accepted range, while 63 and 64 straddle the change of name
    // encoding.
    for (uint16_t version : {60, 61, 63, 64, 69, 70, 0xFFFF}) {
        PackageAssembler a;
        a.fileVersion = version;
        a.addName("None");
        a.addName("Thing");
        auto path = a.writeFile("V.v");
        if (version >= 61 && version <= 69) {
            auto file = PackageFile::open(path);
            EXPECT_EQ(file->fileVersion(), version);
            EXPECT_EQ(file->nameAt(1).text, "Thing");
        } else {
            EXPECT_EQ(errorText([&] { PackageFile::open(path); }),
                      "unsupported package version in " + path.string())
                << version;
        }
    }
}

TEST(PackageFile, TableOffsetsMayReachButNotPassTheEnd) {
    using Field = std::optional<uint32_t> PackageAssembler::*;
    for (Field field :
         {&PackageAssembler::nameOffset, &PackageAssembler::exportOffset, &PackageAssembler::importOffset}) {
        PackageAssembler a; // empty tables: the file is the 64-byte header
        uint32_t size = uint32_t(a.build().size());
        // An offset of 64 equals the file size and passes because an empty table reads nothing; 65
        // already fails at the seek.
        a.*field = size;
        EXPECT_TRUE(PackageFile::open(a.writeFile("End.v"))->names().empty());
        a.*field = size + 1;
        EXPECT_EQ(errorText([&] { PackageFile::open(a.writeFile("End.v")); }), SeekPastEnd);
    }
}

TEST(PackageFile, NameEncodingFollowsTheVersion) {
    PackageAssembler old;
    old.fileVersion = 63;
    old.addName("None");
    old.addName("Caf\xE9");
    // The third member supplies the stored bytes as they are, so the empty text is ignored and the
    // name read back comes from these bytes up to the NUL.
    old.names.push_back({"", 5, std::vector<uint8_t>{'r', 'a', 'w', 0}});
    auto file = openBuilt(old);
    ASSERT_EQ(file->names().size(), 3u);
    EXPECT_EQ(file->nameAt(1).text, "Caf\xE9");
    EXPECT_EQ(file->nameAt(2).text, "raw");
    EXPECT_EQ(file->nameAt(2).flags, 5u);

    // A last name without its NUL runs into the end of the data.
    old.names.push_back({"", 0x41414141, hex("41 42 43")});
    // The flags 0x41414141 contain no zero byte, so the search for a terminator cannot stop in
    // them either.
    EXPECT_EQ(errorText([&] { openBuilt(old); }), ReadPastEnd);

    PackageAssembler current;
    current.fileVersion = 64;
    current.addName("None");
    // 0x83 is 3 with the top bit set, which here announces 16-bit units: h, i and a NUL, giving
    // "hi". The next entry has a plain 3 and three single bytes; its last byte is c, not a NUL,
    // and must be kept.
    current.names.push_back({"", 0, hex("83 68 00 69 00 00 00")});
    current.names.push_back({"", 0, hex("03 61 62 63")});
    file = openBuilt(current);
    EXPECT_EQ(file->nameAt(1).text, "hi");
    EXPECT_EQ(file->nameAt(2).text, "abc");
}

TEST(PackageFile, ExportWithoutDataHasNoOffsetField) {
    PackageAssembler a;
    a.addName("None");
    int32_t empty = a.addExport({.objectName = 0});
    // Follows the entry without an offset field: if the reader expected one there, the fields of
    // this entry would be read from the wrong bytes.
    int32_t next = a.addExport(
        {.classIndex = 1, .superIndex = -3, .packageIndex = 1, .objectFlags = 0x04, .data = hex("AA BB")});
    int32_t negative = a.addExport({.objectName = 0, .serialSize = -5});
    a.addExport({.classIndex = 2});
    std::vector<uint8_t> bytes = a.build();
    auto file = PackageFile::fromBytes(bytes, "Pkg.v");
    ASSERT_EQ(file->exports().size(), 4u);
    EXPECT_EQ(file->exportAt(empty).serialSize, 0);
    EXPECT_EQ(file->exportAt(empty).serialOffset, 0);
    const PackageFile::ExportEntry& entry = file->exportAt(next);
    EXPECT_EQ(entry.classIndex, 1);
    EXPECT_EQ(entry.superIndex, -3);
    EXPECT_EQ(entry.packageIndex, 1);
    EXPECT_EQ(entry.objectFlags, 0x04u);
    EXPECT_EQ(entry.serialSize, 2);
    EXPECT_EQ(bytes[size_t(entry.serialOffset)], 0xAA);
    EXPECT_EQ(file->exportAt(negative).serialSize, -5);
    EXPECT_EQ(file->exportAt(negative).serialOffset, 0);
    EXPECT_EQ(file->exportAt(4).classIndex, 2);
}

TEST(PackageFile, AccessorsResolveNamesAndClasses) {
    SamplePackage s;
    auto file = openBuilt(s.a);
    EXPECT_EQ(file->objectName(0), "None");
    EXPECT_EQ(file->objectName(s.actorImport), "Actor");
    // An export refers to its class by index, and index 0 reads as "Class"; an import stores its
    // class name itself.
    EXPECT_EQ(file->className(s.thingClass), "Class");
    EXPECT_EQ(file->className(s.thing), "Widget");
    EXPECT_EQ(file->className(s.actorObject), "Actor");
    EXPECT_EQ(file->className(s.actorImport), "Class");
    EXPECT_EQ(file->className(s.group), "Sub");

    EXPECT_EQ(file->findExport("widget", "THING"), s.thing);
    EXPECT_EQ(file->findExport("Actor", "MyActor"), s.actorObject);
    EXPECT_EQ(file->findExport("Class", "Widget"), s.thingClass);
    // Both parts have to match: Thing exists, but its class is Widget, so the result is 0.
    EXPECT_EQ(file->findExport("Class", "Thing"), 0);
    EXPECT_EQ(file->findExport("Widget", "Nothing"), 0);

    // The last export is reachable; everything past either table is not.
    EXPECT_EQ(&file->exportAt(4), &file->exports().back());
    EXPECT_EQ(&file->importAt(-5), &file->imports().back());
    const std::string exportError = "export reference out of range in Pkg";
    const std::string importError = "import reference out of range in Pkg";
    const std::string nameError = "name index out of range in Pkg";
    // INT_MIN is an edge of its own, since negating it overflows an int.
    for (int32_t index : {0, -1, 5, INT_MAX, INT_MIN}) {
        EXPECT_EQ(errorText([&] { file->exportAt(index); }), exportError) << index;
        if (index >= 0) {
            EXPECT_EQ(errorText([&] { file->className(index); }), exportError) << index;
        }
    }
    for (int32_t index : {0, 1, -6, INT_MAX, INT_MIN})
        EXPECT_EQ(errorText([&] { file->importAt(index); }), importError) << index;
    for (int32_t index : {-1, 14, INT_MIN})
        EXPECT_EQ(errorText([&] { file->nameAt(index); }), nameError) << index;
}

TEST(PackageFile, ImportReferenceInPackageWithoutImports) {
    PackageAssembler a;
    a.addName("None");
    a.addExport({});
    auto file = openBuilt(a, "Lonely.v");
    EXPECT_EQ(errorText([&] { file->importAt(-1); }), "import reference out of range in Lonely");
    EXPECT_EQ(errorText([&] { file->className(-1); }), "import reference out of range in Lonely");
}

TEST(PackageFile, ObjectPathJoinsTheOuters) {
    SamplePackage s;
    auto file = openBuilt(s.a);
    // The object's own name is left out. For an export the outermost outer counts, as the package
    // itself is not in the table. For an import the last outer is the package and is dropped: -5
    // leads to Sub and then Pkg, which leaves "Sub".
    EXPECT_EQ(file->objectPath(s.thing), "Group1");
    EXPECT_EQ(file->objectPath(s.group), "");
    EXPECT_EQ(file->objectPath(s.actorImport), "");     // Engine.Actor
    EXPECT_EQ(file->objectPath(s.subObjImport), "Sub"); // Pkg.Sub.Obj
    EXPECT_EQ(file->objectPath(-1), "");                // the package Engine itself

    // A deeper export chain, outermost first.
    PackageAssembler a;
    a.addName("None");
    int32_t outer = a.addExport({.objectName = a.addName("A")});
    int32_t middle = a.addExport({.packageIndex = outer, .objectName = a.addName("B")});
    int32_t inner = a.addExport({.packageIndex = middle, .objectName = a.addName("C")});
    EXPECT_EQ(PackageFile::fromBytes(a.build(), "P.v")->objectPath(inner), "A.B");
}

TEST(PackageFile, LoopingOuterChainsFail) {
    PackageAssembler a;
    a.addName("None");
    int32_t self = a.addExport({});
    a.exports[0].packageIndex = self;
    int32_t first = a.addExport({.packageIndex = 3});
    a.addExport({.packageIndex = first});
    int32_t selfImport = a.addImport({});
    a.imports[0].packageIndex = selfImport;
    // Import -2 is not part of the loop it enters, so a check that only watched for the starting
    // entry would run forever.
    a.addImport({.packageIndex = 2}); // into the export loop
    auto file = PackageFile::fromBytes(a.build(), "Loop.v");
    for (int32_t index : {self, first, 3, selfImport, -2})
        EXPECT_EQ(errorText([&] { file->objectPath(index); }), "circular outer chain in Loop") << index;
}

TEST(PackageFile, NameComesFromTheFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"Town.Night.vkm", "Town.Night"},
        {".hidden", ".hidden"},
        {"NoDot", "NoDot"},
        {"Engine.v", "Engine"},
    };
    for (auto [fileName, name] : cases) {
        PackageAssembler a;
        EXPECT_EQ(openBuilt(a, fileName)->name(), name);
    }
    std::filesystem::create_directory(test::sandboxDir() / "System");
    EXPECT_EQ(PackageFile::open(PackageAssembler().writeFile("System/Engine.v"))->name(), "Engine");
}

TEST(PackageFile, SkipsStateFrameHeaderAndTags) {
    PackageAssembler a;
    a.addName("None");
    int32_t health = a.addName("Health"), flag = a.addName("bFlag"), vec = a.addName("Location");
    int32_t vector = a.addName("Vector"), label = a.addName("Label"), endTag = a.addName("NONE");
    // The header takes 15 bytes here: two one-byte values, eight bytes of 0xFF, a four-byte 7 and
    // the offset byte 0x81. The offset is present because the first value, the node, is not 0; the
    // class further down has the 14-byte form.
    std::vector<uint8_t> data =
        hex("02 00 FF FF FF FF FF FF FF FF 07 00 00 00 81"); // header with node and offset
    auto append = [&](std::vector<uint8_t> more) { data.insert(data.end(), more.begin(), more.end()); };
    // In the second byte of a tag the low four bits are the type, the next three a size code, and
    // the top bit marks an array index. 0x22 is type 2 with size code 2, four bytes of value.
    append({uint8_t(health), 0x22, 0x64, 0, 0, 0}); // int
    append({uint8_t(flag), 0x83});                  // bool: no size, no index
    // 0x3A is type 10 with size code 3, and the struct's name index stands between the tag byte
    // and the value.
    append({uint8_t(vec), 0x3A, uint8_t(vector)});  // struct, 12 bytes
    append(std::vector<uint8_t>(12, 0x11));
    append({uint8_t(label), 0x5D, 0x04, 0x03, 'a', 'b', 0});       // string, size byte 4
    // The first index byte tells how long the index is: 0x85 has the top bit set and takes two
    // bytes, 0xC0 on the next line has the top two set and takes four. The four-byte value 9
    // follows in both.
    append({uint8_t(health), 0xA2, 0x85, 0x01, 9, 0, 0, 0});       // two-byte array index
    append({uint8_t(health), 0xA2, 0xC0, 0, 0x40, 0, 9, 0, 0, 0}); // four-byte array index
    append({uint8_t(health), 0x62, 2, 0, 0xEE, 0xEE});             // u16 size
    // The type is not known, yet the size of 1 is enough to step over the value.
    append({uint8_t(health), 0x79, 1, 0, 0, 0, 0xEE});             // u32 size, unknown type
    // Taken before the terminator is added; the 1 is its single name byte, as no tag byte follows
    // it. The terminator is the entry NONE at index 6, not None at 0, so it is matched by text
    // without regard to case.
    size_t tagsEnd = data.size() + 1;
    append({uint8_t(endTag), 0x5A, 0x5B});
    // -1 points to the import added on the next line; a nonzero class is what makes the export an
    // object with tags.
    int32_t object = a.addExport({.classIndex = -1, .objectFlags = 0x02000000, .data = data});
    a.addImport({});

    // A class carries no tags; a header without a node has no offset.
    int32_t cls =
        a.addExport({.objectFlags = 0x02000000, .data = hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 5A")});
    // Without the 0x02000000 flag no header precedes the tags: 00 is None, which ends the list at
    // once.
    int32_t plain = a.addExport({.classIndex = -1, .data = hex("00 5A")});
    int32_t empty = a.addExport({.classIndex = -1});

    std::vector<uint8_t> bytes = a.build();
    auto file = PackageFile::fromBytes(bytes, "Tags.v");
    PackagePosition at = file->skipTaggedProperties(object);
    EXPECT_EQ(at.file, file.get());
    EXPECT_EQ(at.offset, size_t(file->exportAt(object).serialOffset) + tagsEnd);
    EXPECT_EQ(at.reader().readU8(), 0x5A);

    at = file->skipTaggedProperties(cls);
    EXPECT_EQ(at.offset, size_t(file->exportAt(cls).serialOffset) + 14);
    EXPECT_EQ(at.reader().readU8(), 0x5A);
    EXPECT_EQ(file->skipTaggedProperties(plain).reader().readU8(), 0x5A);
    EXPECT_EQ(file->skipTaggedProperties(empty).offset, 0u);
    EXPECT_EQ(errorText([&] { file->skipTaggedProperties(5); }), "export reference out of range in Tags");
}

TEST(PackageFile, DamagedTagsFail) {
    struct Case {
        const char* data;
        std::string error;
    };
    // Running out inside a tag's fields is a read error, while stepping over a missing value is a
    // seek error. 0x72 has size code 7, so FF FF FF 7F is a size of 0x7FFFFFFF; 0x22 wants four
    // bytes and finds two. Name indices 7 and 9 exceed a table of two names.
    const Case cases[] = {
        {"01 72 FF FF FF 7F", SeekPastEnd}, // value size beyond the data
        {"01 22 00 00", SeekPastEnd},
        {"01", ReadPastEnd}, // tag header cut off
        {"01 A2", ReadPastEnd},
        {"07", "name index out of range in Bad"},
        {"01 2A 09 00", "name index out of range in Bad"}, // struct name
    };
    for (const Case& c : cases) {
        // The data goes last, at a fixed offset, so a cut-off tag meets the end of the file.
        std::vector<uint8_t> data = hex(c.data);
        PackageAssembler a;
        a.addName("None");
        a.addName("Value");
        a.addExport({.classIndex = 1, .serialSize = int32_t(data.size()), .serialOffset = 200});
        std::vector<uint8_t> bytes = a.build();
        // The resize below may only pad; if the tables reached past 200 it would cut them off.
        ASSERT_LT(bytes.size(), 200u);
        bytes.resize(200);
        bytes.insert(bytes.end(), data.begin(), data.end());
        auto file = PackageFile::fromBytes(bytes, "Bad.v");
        EXPECT_EQ(errorText([&] { file->skipTaggedProperties(1); }), c.error) << c.data;
    }
}

TEST(PackageFile, HugeCountsFailWithoutReservingMemory) {
    using Field = std::optional<uint32_t> PackageAssembler::*;
    for (Field count :
         {&PackageAssembler::nameCount, &PackageAssembler::exportCount, &PackageAssembler::importCount}) {
        PackageAssembler a;
        // Read as a signed number this would be -1 and could pass for an empty table; the expected
        // error shows that entries really are read.
        a.*count = 0xFFFFFFFF;
        std::vector<uint8_t> bytes = a.build();
        bytes.resize(100); // zero bytes parse as minimal entries until the data runs out
        auto path = test::writeSandboxFile("Huge.v", bytes);

        // ru_maxrss is a peak, so memory touched and released inside the call would still show.
        // The limit of 64 * 1024 KiB is 64 MiB.
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        EXPECT_EQ(errorText([&] { PackageFile::open(path); }), ReadPastEnd);
        getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024); // KiB
    }
}

} // namespace
} // namespace vc
