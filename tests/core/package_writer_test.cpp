/*
 * Checks the package writer down to single bytes. A test builds classes and objects in memory,
 * adds them as exports, may install hooks for native data, flags, references or output, and saves
 * into the sandbox; the file is then read back through PackageFile or compared as raw bytes.
 * Exports count up from 1 in the order they are added, imports count down from -1, and 0 stands
 * for no object, so the order of the addExport and objectIndex calls fixes the numbers expected
 * later. Import tests also depend on which packages the shared registry has open or can find.
 */
#include "engine/core/package_writer.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/frame.h"
#include "engine/core/package_file.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "tests/core/package_fixture.h"
#include "tests/core/tag_decoder.h"
#include "tests/core/temp_files.h"
#include "tests/support/package_assembler.h"
#include "tests/support/sandbox.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vc {
namespace {

namespace fs = std::filesystem;
using test::hex;
using test::TypeBuilder;
using PT = PropertyType;

// Shared helpers for preparing packages to import from, saving, and cutting raw bytes out of the
// result. They are static and hold no state; what persists between calls within a test is the
// registry and the sandbox folder.
class PackageWriterTest : public ::testing::Test {
protected:
    // Opens a package of that name, so that objects in it can be imported;
    // opening needs Core, which is booted first.
    static void openPackage(const std::string& name) {
        // Core is booted just once, so a test may call these helpers repeatedly or after booting
        // Core itself.
        if (!objects::registry().coreObjectClass) test::bootMinimalCore();
        installPackage(name);
        ASSERT_NE(objects::loadPackageLinker(Name(name)), nullptr);
    }
    // Makes an empty package of that name known to the package search paths.
    static void installPackage(const std::string& name) {
        if (!objects::registry().coreObjectClass) test::bootMinimalCore();
        test::TestPackage().install(name);
    }

    static fs::path target(const std::string& fileName = "Out.v") {
        return test::sandboxDir() / "out" / fileName;
    }

    // A failed save is recorded with EXPECT_TRUE, because the ASSERT macros return without a value
    // and cannot be used in a function that returns one. The open is therefore attempted even
    // after a failure.
    static std::unique_ptr<PackageFile> saveAndOpen(PackageWriter& writer, const fs::path& path = target()) {
        std::string error;
        EXPECT_TRUE(writer.save(path, &error)) << error;
        return PackageFile::open(path);
    }

    // The index is the one-based export number, as addExport returns it. The bytes are copied, so
    // the result does not depend on the file staying open.
    static std::vector<uint8_t> exportData(const PackageFile& file, int32_t index) {
        const PackageFile::ExportEntry& e = file.exportAt(index);
        auto bytes = file.bytes().subspan(size_t(e.serialOffset), size_t(e.serialSize));
        return {bytes.begin(), bytes.end()};
    }

    // Copies the bytes because the offset need not be aligned for a uint32_t. The caller must make
    // sure that offset + 4 lies within the vector, since nothing here checks it.
    static uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset) {
        uint32_t value;
        std::memcpy(&value, bytes.data() + offset, 4);
        return value;
    }

    static std::vector<uint8_t> fileBytes(const fs::path& path) {
        std::string text = test::readFile(path);
        return {text.begin(), text.end()};
    }
};

// The smallest file is a 64-byte header plus one name entry. The entry for None takes 10 bytes: a
// length byte, four letters, a terminating zero and four flag bytes, which gives 74.
TEST_F(PackageWriterTest, EmptyWriterWritesTheSmallestPackage) {
    PackageWriter writer(Name("Empty"));
    std::string error;
    ASSERT_TRUE(writer.save(target(), &error)) << error;
    std::vector<uint8_t> bytes = fileBytes(target());
    ASSERT_EQ(bytes.size(), 74u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12),
              hex("C1 83 2A 9E 45 00 00 00 01 00 00 00"));
    // The single name starts right behind the header at 64. The two empty tables still get an
    // offset, and both point at the end of the file, 74.
    const uint32_t fields[] = {1, 64, 0, 74, 0, 74}; // names, exports, imports: count and offset
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(u32At(bytes, 12 + 4 * i), fields[i]) << "header field at " << 12 + 4 * i;
    EXPECT_EQ(u32At(bytes, 52), 1u);
    EXPECT_EQ(u32At(bytes, 56), 0u);
    EXPECT_EQ(u32At(bytes, 60), 1u);
    // The length byte 05 counts the terminating zero as well as the four letters. The last four
    // bytes are the flags 0x00070010 with the lowest byte first.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 64, bytes.end()), hex("05 4E 6F 6E 65 00 10 00 07 00"));
    // The data goes through a temporary file beside the target, which must be gone after a
    // successful save.
    EXPECT_FALSE(fs::exists(target().string() + ".tmp"));

    auto file = PackageFile::fromBytes(bytes, target());
    ASSERT_EQ(file->names().size(), 1u);
    EXPECT_EQ(file->names()[0].text, "None");
    EXPECT_EQ(file->names()[0].flags, 0x00070010u);
    EXPECT_TRUE(file->imports().empty());
    EXPECT_TRUE(file->exports().empty());
}

TEST_F(PackageWriterTest, ObjectEqualToItsDefaultsStoresOnlyTheNoneTag) {
    TypeBuilder types("Pkg");
    UClass* cls = types.cls("Thing").prop(PT::IntProperty, "A").prop(PT::StrProperty, "S").link();
    UObject* defaults = types.defaultObject(cls);
    *reinterpret_cast<int32_t*>(defaults->values + cls->properties[0]->offset) = 5;
    // Built after the default's A was set to 5, so that the object starts out equal to its
    // defaults; in the other order the two could differ and a tag would be stored.
    UObject* object = types.instance(cls, "Obj");

    PackageWriter writer(Name("Pkg"));
    writer.addExport(cls, nullptr);
    writer.addExport(object, nullptr);
    writer.addExport(defaults, nullptr);
    auto file = saveAndOpen(writer);
    ASSERT_EQ(file->exports().size(), 3u);

    const PackageFile::ExportEntry& classEntry = file->exportAt(1);
    // Class index 0 marks the export as a class itself. Without a native writer a class has no
    // data, and then both size and offset are stored as 0.
    EXPECT_EQ(classEntry.classIndex, 0);
    EXPECT_EQ(classEntry.serialSize, 0);
    EXPECT_EQ(classEntry.serialOffset, 0);

    EXPECT_EQ(file->exportAt(2).classIndex, 1);
    EXPECT_EQ(file->exportAt(2).serialSize, 1);
    // The single byte is the index of None in the name table, where None comes first; it ends the
    // list of tags.
    EXPECT_EQ(exportData(*file, 2), hex("00"));

    // The default object itself is compared with empty values.
    std::vector<uint8_t> data = exportData(*file, 3);
    PackageReader in(data.data(), data.size());
    auto tags = test::decodeTags(in, [&](int32_t i) { return file->nameAt(i).text; });
    // A is 5 against an empty value of 0, so it gets a tag. S is an empty string, which equals the
    // empty value, and gets none.
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].name, "A");
    EXPECT_EQ(tags[0].value, hex("05 00 00 00"));
}

TEST_F(PackageWriterTest, ClassExportCarriesOnlyItsNativeData) {
    TypeBuilder types("Pkg");
    UClass* cls = types.cls("Thing").prop(PT::IntProperty, "A").link();
    types.defaultObject(cls);
    UObject* object = types.instance(cls, "Obj");
    *reinterpret_cast<int32_t*>(object->values) = 3;

    PackageWriter writer(Name("Pkg"));
    writer.addExport(cls, nullptr);
    writer.addExport(object, nullptr);
    std::vector<UObject*> called;
    // The hook runs once for each export, in export order, and appends to that export's own data.
    // For the class this is all the data there is, while for the object it follows the tags.
    writer.setNativeWriter([&](PackageWriter& w, UObject* o, Writer& out) {
        EXPECT_EQ(&w, &writer);
        called.push_back(o);
        out.writeU8(0xAB);
        out.writeU8(0xCD);
    });
    auto file = saveAndOpen(writer);
    EXPECT_EQ(called, (std::vector<UObject*>{cls, object}));
    EXPECT_EQ(exportData(*file, 1), hex("AB CD"));
    std::vector<uint8_t> data = exportData(*file, 2);
    // Tags first, the native data after them; the reader's skip lands there.
    EXPECT_EQ(data, hex("01 22 03 00 00 00 00 AB CD"));
    // The tags take seven bytes: name index 01, the info byte 22, the four bytes of the value 3,
    // and the 00 of None. The native data begins right after them.
    PackagePosition native = file->skipTaggedProperties(2);
    EXPECT_EQ(native.offset, size_t(file->exportAt(2).serialOffset) + 7);
}

TEST_F(PackageWriterTest, ExportTableEntries) {
    TypeBuilder types("Pkg");
    UClass* base = types.cls("Base").link();
    UClass* derived = types.cls("Derived", base).link();
    UObject* group = types.instance(base, "Group");
    UObject* member = types.instance(base, "Member", group);
    UObject* loose = types.instance(derived, "Loose");
    // With every bit set, the entry shows which flags survive the default mask: 0x00080005
    // remains. The next object has just 0x200, which is dropped, while 0x4 appears although it was
    // not set.
    member->objectFlags = 0xFFFFFFFF;
    loose->objectFlags = 0x00000200;

    PackageWriter writer(Name("Pkg"));
    EXPECT_EQ(writer.addExport(base, nullptr), 1);
    EXPECT_EQ(writer.addExport(derived, nullptr), 2);
    EXPECT_EQ(writer.addExport(group, nullptr), 3);
    EXPECT_EQ(writer.addExport(member, group), 4);
    // The entry's parent comes from the second argument: Loose was created without an outer, yet
    // its packageIndex is expected to be 1, the index of Base.
    EXPECT_EQ(writer.addExport(loose, base), 5);
    // A second addition keeps the first index and outer.
    EXPECT_EQ(writer.addExport(member, nullptr), 4);
    // Null is accepted and adds no entry, so the count below stays at 5.
    EXPECT_EQ(writer.addExport(nullptr, nullptr), 0);
    EXPECT_TRUE(writer.isExport(member));
    EXPECT_FALSE(writer.isExport(types.package()));
    ASSERT_EQ(writer.exportEntries().size(), 5u);
    EXPECT_EQ(writer.exportEntries()[3].outer, group);

    auto file = saveAndOpen(writer);
    struct Expected {
        int32_t classIndex, superIndex, packageIndex;
        const char* name;
        uint32_t flags;
    };
    // The three numbers refer to other exports by their one-based index. Derived has parent 1,
    // which is Base; Member has class 1 and lies in 3, which is Group; Loose has class 2 and lies
    // in 1.
    const Expected expected[] = {
        {0, 0, 0, "Base", 0x4},          {0, 1, 0, "Derived", 0x4}, {1, 0, 0, "Group", 0x4},
        {1, 0, 3, "Member", 0x00080005}, {2, 0, 1, "Loose", 0x4},
    };
    for (int32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const PackageFile::ExportEntry& e = file->exportAt(i + 1);
        EXPECT_EQ(e.classIndex, expected[i].classIndex);
        EXPECT_EQ(e.superIndex, expected[i].superIndex);
        EXPECT_EQ(e.packageIndex, expected[i].packageIndex);
        EXPECT_EQ(file->nameAt(e.objectName).text, expected[i].name);
        EXPECT_EQ(e.objectFlags, expected[i].flags);
    }
}

TEST_F(PackageWriterTest, ExportFlagsFunctionCannotAnnounceAMissingStateFrame) {
    TypeBuilder types("Pkg");
    UClass* cls = types.cls("Thing").link();
    UObject* object = types.instance(cls, "Obj");
    PackageWriter writer(Name("Pkg"));
    writer.addExport(object, nullptr);
    writer.addExport(cls, nullptr); // its class, which the export table names
    // The function's result takes the place of the default flags: 0x10 is stored and 0x4 is not
    // added. The state frame bit is removed all the same, because the object has no frame and a
    // reader would otherwise expect a header ahead of the tags.
    writer.setExportFlagsFunction([](UObject*) { return PackageWriter::StateFrameFlag | 0x10u; });
    auto file = saveAndOpen(writer);
    EXPECT_EQ(file->exportAt(1).objectFlags, 0x10u);
    EXPECT_EQ(exportData(*file, 1), hex("00"));

    uint32_t flags = PackageWriter::StateFrameFlag | 0x4;
    Writer out;
    // The flags are passed by reference, so writeExport can clear the state frame bit when it
    // writes no header. The caller has to store the flags after this call, not before.
    writer.writeExport(out, object, flags);
    EXPECT_EQ(flags, 0x4u);
}

// Engine.Actor and the Core class Class, as another package sees them.
struct EngineActor {
    // Members are initialised in the order they are declared, so both builders must stand above
    // the class pointers that are made from them.
    TypeBuilder core{"Core"};
    TypeBuilder engine{"Engine"};
    UClass* classClass = core.cls("Class").get();
    UClass* actor = engine.cls("Actor").get();
    // An import entry names the class of the imported object, so Actor needs Class from Core here;
    // an object without a class cannot be imported.
    EngineActor() { actor->objectClass = classClass; }
};

TEST_F(PackageWriterTest, ImportsAreCreatedOuterFirstOnFirstUse) {
    EngineActor e;
    openPackage("Engine");
    PackageWriter writer(Name("MyPkg"));
    // The actor's import refers to its package, so the package is recorded first and takes -1,
    // leaving -2 for the actor. Asking again returns the same index and adds no record.
    EXPECT_EQ(writer.objectIndex(e.actor), -2);
    EXPECT_EQ(writer.objectIndex(e.actor), -2);
    EXPECT_EQ(writer.objectIndex(e.engine.package()), -1);
    ASSERT_EQ(writer.importRecords().size(), 2u);

    auto file = saveAndOpen(writer);
    ASSERT_EQ(file->imports().size(), 2u);
    auto text = [&](int32_t i) { return file->nameAt(i).text; };
    const PackageFile::ImportEntry& package = file->imports()[0];
    EXPECT_EQ(text(package.classPackage), "Core");
    EXPECT_EQ(text(package.className), "Package");
    EXPECT_EQ(package.packageIndex, 0);
    EXPECT_EQ(text(package.objectName), "Engine");
    const PackageFile::ImportEntry& cls = file->imports()[1];
    EXPECT_EQ(text(cls.classPackage), "Core");
    EXPECT_EQ(text(cls.className), "Class");
    // -1 refers to the first import, the Engine package; the package's own entry has 0 because
    // nothing encloses it.
    EXPECT_EQ(cls.packageIndex, -1);
    EXPECT_EQ(text(cls.objectName), "Actor");
    std::vector<std::string> names;
    for (const auto& n : file->names())
        names.push_back(n.text);
    // Names enter the table on first use, with None ahead of them. The package entry brings Core,
    // Package and Engine; the class entry reuses Core and adds Class and Actor.
    EXPECT_EQ(names, (std::vector<std::string>{"None", "Core", "Package", "Engine", "Class", "Actor"}));
}

TEST_F(PackageWriterTest, ReferencesThatCannotBeWrittenBecomeZero) {
    TypeBuilder types("Pkg");
    UClass* cls = types.cls("Thing").link();
    UObject* exported = types.instance(cls, "Exported");
    UObject* inside = types.instance(cls, "Inside", exported);
    UObject* other = types.instance(cls, "Other");
    UObject* doomed = types.instance(cls, "Doomed");
    doomed->pendingKill = true;
    UObject* classless = types.instance(cls, "Classless");
    classless->objectClass = nullptr;
    UObject* doomedExport = types.instance(cls, "DoomedExport");
    doomedExport->pendingKill = true;

    PackageWriter writer(Name("Pkg"));
    writer.addExport(cls, nullptr);
    writer.addExport(exported, nullptr);
    writer.addExport(doomedExport, nullptr);
    int filterCalls = 0;
    // Refuses everything and counts its calls, which shows which references are settled before the
    // filter is asked. Null, objects pending kill and exports never reach it; the object called
    // Other does.
    writer.setReferenceFilter([&](UObject*) {
        ++filterCalls;
        return false;
    });
    EXPECT_EQ(writer.objectIndex(nullptr), 0);
    EXPECT_EQ(writer.objectIndex(doomed), 0);
    // Being marked for kill outweighs being an export: the object has export index 3 but the
    // reference is still 0.
    EXPECT_EQ(writer.objectIndex(doomedExport), 0);
    EXPECT_EQ(writer.objectIndex(exported), 2); // exports are never filtered
    EXPECT_EQ(filterCalls, 0);
    EXPECT_EQ(writer.objectIndex(other), 0);
    EXPECT_EQ(filterCalls, 1);

    writer.setReferenceFilter([](UObject*) { return true; });
    // The filter now lets everything pass and the package is open, so the refusals that follow are
    // due to the objects themselves.
    openPackage("Pkg");
    EXPECT_EQ(writer.objectIndex(inside), 0); // its outer is an export
    EXPECT_EQ(writer.objectIndex(classless), 0);
    // A refused reference must leave nothing behind, not even a record for the package it would
    // have come from.
    EXPECT_TRUE(writer.importRecords().empty());
    // Imported from the package being written: no package lookup needed.
    EXPECT_EQ(writer.objectIndex(other), -2);
    EXPECT_EQ(writer.importRecords()[0].objectName, Name("Pkg"));
}

TEST_F(PackageWriterTest, ImportsNeedTheirPackageToBeKnown) {
    EngineActor e;
    UObject* plain = e.engine.instance(e.actor, "Plain"); // not a class, from no linker
    {
        PackageWriter writer(Name("MyPkg"));
        // The class finds no package to import from. The result is 0 rather than an error, because
        // a plain objectIndex call may drop a reference.
        EXPECT_EQ(writer.objectIndex(e.actor), 0); // Engine is neither open nor openable
        EXPECT_EQ(writer.objectIndex(plain), 0);
        EXPECT_TRUE(writer.importRecords().empty());
    }
    {
        installPackage("Engine");
        PackageWriter writer(Name("MyPkg"));
        // This must be asked before the class: importing the class opens the Engine linker, after
        // which the object could be imported too.
        EXPECT_EQ(writer.objectIndex(plain), 0); // an object needs its package's linker open
        EXPECT_EQ(objects::findLinker(Name("Engine")), nullptr);
        // A class's package is opened from the package search paths.
        EXPECT_EQ(writer.objectIndex(e.actor), -2);
        EXPECT_NE(objects::findLinker(Name("Engine")), nullptr);
    }
    {
        // The linker opened in the block above is still in the registry, and that is what makes
        // the same object importable now.
        PackageWriter writer(Name("MyPkg"));
        // The import names its class; the class itself is not imported.
        EXPECT_EQ(writer.objectIndex(plain), -2);
        ASSERT_EQ(writer.importRecords().size(), 2u);
        EXPECT_EQ(writer.importRecords()[1].className, Name("Actor"));
        EXPECT_EQ(writer.importRecords()[1].classPackage, Name("Engine"));
        // The object lies directly in the package, whose record is the first one and therefore -1.
        EXPECT_EQ(writer.importRecords()[1].package, -1);
    }
}

// The export table's class and parent decide what an export loads as, so one
// that cannot be imported fails the save; elsewhere such a reference is 0.
TEST_F(PackageWriterTest, AnExportsClassOrParentThatCannotBeImportedFailsTheSave) {
    EngineActor e; // Engine is neither open nor openable
    TypeBuilder types("MyPkg");
    UClass* derived = types.cls("Derived", e.actor).get();
    UObject* instance = types.instance(e.actor, "Obj");
    struct Case {
        UObject* exported;
        std::string error;
    };
    // One case for each of the two table fields: Derived has the missing class as its parent, Obj
    // has it as its class. The message names the missing object, its role and the export
    // concerned.
    const Case cases[] = {
        {derived, "cannot import Engine.Actor, the parent of MyPkg.Derived"},
        {instance, "cannot import Engine.Actor, the class of MyPkg.Obj"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        PackageWriter writer(Name("MyPkg"));
        writer.addExport(c.exported, nullptr);
        std::string error;
        EXPECT_FALSE(writer.save(target(), &error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(fs::exists(target()));
    }

    // A reference in the data, or one the caller's filter refuses, stays 0.
    UClass* local = types.cls("Local").get();
    PackageWriter writer(Name("MyPkg"));
    writer.addExport(local, nullptr);
    writer.addExport(derived, nullptr);
    // Refusing the parent through the filter is a deliberate choice by the caller, so the save
    // succeeds with parent 0; without this filter the same export fails the save, as the first
    // case above shows.
    writer.setReferenceFilter([&e](UObject* object) { return object != e.actor; });
    writer.setNativeWriter([&e](PackageWriter& w, UObject*, Writer& out) { w.writeObjectRef(out, e.actor); });
    auto file = saveAndOpen(writer);
    EXPECT_EQ(file->exportAt(2).superIndex, 0);
    // A class stores no tags, so the one byte is the reference written by the hook, with 0 encoded
    // as 00.
    EXPECT_EQ(exportData(*file, 1), hex("00"));
}

TEST_F(PackageWriterTest, ADamagedPackageToImportFromFailsTheSave) {
    EngineActor e;
    test::bootMinimalCore();
    // The path is registered, so the lookup finds a file, but its first bytes are not those of a
    // package. Unlike an unknown package, which turns the reference into 0, a file that cannot be
    // read stops the save with the reader's message.
    fs::path damaged = test::writeSandboxFile("Engine.v", hex("00 11 22 33 44 55 66 77"));
    objects::setPackagePath(Name("Engine"), damaged);
    TypeBuilder types("MyPkg");
    PackageWriter writer(Name("MyPkg"));
    writer.addExport(types.cls("Thing").get(), nullptr);
    writer.setNativeWriter([&](PackageWriter& w, UObject*, Writer& out) { w.writeObjectRef(out, e.actor); });
    std::string error;
    EXPECT_FALSE(writer.save(target(), &error));
    EXPECT_EQ(error, "not an varkan package: " + damaged.string());
    EXPECT_FALSE(fs::exists(target()));
}

TEST_F(PackageWriterTest, AClassNamedLikeAnExportedClassOfThisPackageLandsOnIt) {
    TypeBuilder written("Pkg");
    UClass* thing = written.cls("Thing").get();
    TypeBuilder stale("Pkg"); // another package object of the same name
    UClass* staleThing = stale.cls("Thing").get();
    UClass* staleOther = stale.cls("Other").get();
    // Both stale classes need a class of their own, since an object without one would give 0 and
    // never get as far as an import.
    staleOther->objectClass = staleThing;
    staleThing->objectClass = staleThing;

    PackageWriter writer(Name("Pkg"));
    // The object is added before its class, so the class gets index 2. The stale class of the same
    // name has to resolve to that 2, although it is a different object in a different package
    // object.
    writer.addExport(written.instance(thing, "Obj"), nullptr);
    EXPECT_EQ(writer.addExport(thing, nullptr), 2);
    EXPECT_EQ(writer.objectIndex(staleThing), 2);
    // No exported class of that name: it is imported.
    EXPECT_EQ(writer.objectIndex(staleOther), -2);
}

TEST_F(PackageWriterTest, OffsetFixupReceivesTheAbsoluteOffsetAfterTheBlock) {
    TypeBuilder types("Pkg");
    UClass* first = types.cls("A").get();
    UClass* second = types.cls("B").get();
    PackageWriter writer(Name("Pkg"));
    writer.addExport(first, nullptr);
    writer.addExport(second, nullptr);
    // Stands for a writer that does not hold the data of the current export. Its four zero bytes
    // must come through the save unchanged.
    Writer elsewhere;
    elsewhere.writeI32(0);
    writer.setNativeWriter([&](PackageWriter& w, UObject* object, Writer& out) {
        // Names None, A, B take 24 bytes, so the first export's data starts
        // at 88; 412 bytes of it make the second one start at 500.
        if (object == first) {
            out.writeBytes(std::vector<uint8_t>(412, 0x11).data(), 412);
            w.addOffsetFixup(elsewhere, 0); // not an export's data: ignored
            return;
        }
        out.writeBytes("abc", 3);
        // Leaves room for four bytes and returns where they start, counted from the beginning of
        // this export's data and not of the file; three bytes were written before, so it is 3.
        size_t field = w.reserveI32(out);
        EXPECT_EQ(field, 3u);
        out.writeBytes("0123456789", 10);
        // Records that the field is to receive the position reached here. The absolute value is
        // known only once the data has its place in the file.
        w.addOffsetFixup(out, field);
        out.writeBytes("tail", 4);
    });
    auto file = saveAndOpen(writer);
    ASSERT_EQ(file->exportAt(2).serialOffset, 500);
    int32_t value;
    std::memcpy(&value, file->bytes().data() + 503, 4);
    // The export starts at 500 and the field lies at 503. Three letters, four reserved bytes and
    // ten digits make 17 bytes, so the stored offset is 517, where "tail" begins.
    EXPECT_EQ(value, 517);
    EXPECT_EQ(file->bytes()[517], 't');
    EXPECT_EQ(elsewhere.bytes(), hex("00 00 00 00"));
}

TEST_F(PackageWriterTest, FixupOutsideItsExportDataFailsTheSave) {
    TypeBuilder types("Pkg");
    PackageWriter writer(Name("Pkg"));
    writer.addExport(types.cls("A").get(), nullptr);
    writer.setNativeWriter([](PackageWriter& w, UObject*, Writer& out) {
        out.writeU16(0);
        // The field needs four bytes, but only two have been written. In the export's own data
        // this is an error, whereas a fix-up for some other writer is ignored.
        w.addOffsetFixup(out, 0);
    });
    std::string error;
    EXPECT_FALSE(writer.save(target(), &error));
    EXPECT_EQ(error, "offset fix-up outside its export data");
    EXPECT_FALSE(fs::exists(target()));
}

// Passes everything to a plain file but reports a failure of one step.
class FailingOutput : public PackageOutput {
public:
    enum Step { Write, Close };
    explicit FailingOutput(Step step) : step_(step) {}
    bool open(const fs::path& path) override { return file_->open(path); }
    // The real write comes first and the failure is reported afterwards. The temporary file
    // therefore exists with its data, and the test can tell whether the writer removes it.
    bool write(const uint8_t* data, size_t size) override {
        return file_->write(data, size) && step_ != Write;
    }
    // Closes the file before reporting the failure, so that no open handle stands in the way of
    // deleting the temporary file.
    bool close() override { return file_->close() && step_ != Close; }

private:
    Step step_;
    std::unique_ptr<PackageOutput> file_ = makeFileOutput();
};

TEST_F(PackageWriterTest, FailedSavesLeaveTheTargetUntouched) {
    struct Case {
        const char* what;
        std::function<void(PackageWriter&, const fs::path& tmp)> prepare;
        std::string error; // "<tmp>" stands for the temporary path
        bool tmpRemains;
    };
    // In the first case a folder occupies the temporary path, so the file cannot be created, and
    // the folder is still there afterwards. In the other cases the writer made the temporary file
    // itself and has to remove it. An exception from a hook does not leave save; its text becomes
    // the error.
    const Case cases[] = {
        {"temporary file cannot be created",
         [](PackageWriter&, const fs::path& tmp) { fs::create_directories(tmp); }, "cannot write <tmp>",
         true},
        {"write fails",
         [](PackageWriter& w, const fs::path&) {
             w.setOutput(std::make_unique<FailingOutput>(FailingOutput::Write));
         },
         "write failed for <tmp>", false},
        {"close fails",
         [](PackageWriter& w, const fs::path&) {
             w.setOutput(std::make_unique<FailingOutput>(FailingOutput::Close));
         },
         "write failed for <tmp>", false},
        {"hook throws",
         [](PackageWriter& w, const fs::path&) {
             w.setNativeWriter(
                 [](PackageWriter&, UObject*, Writer&) { throw std::runtime_error("hook failed"); });
         },
         "hook failed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's position in the array goes into the file name, as in Fail0.v, so that
        // leftovers of one case cannot affect the next.
        fs::path path = target(std::string("Fail") + std::to_string(&c - cases) + ".v");
        fs::path tmp = path.string() + ".tmp";
        test::writeFile(path, "old package");
        TypeBuilder types("Pkg");
        PackageWriter writer(Name("Pkg"));
        writer.addExport(types.cls("A").get(), nullptr);
        c.prepare(writer, tmp);
        std::string error;
        EXPECT_FALSE(writer.save(path, &error));
        std::string expected = c.error;
        // The temporary path is known only at run time, so it replaces the five characters of the
        // placeholder here. The hook's message has no placeholder and stays as it is.
        if (auto at = expected.find("<tmp>"); at != std::string::npos) expected.replace(at, 5, tmp.string());
        EXPECT_EQ(error, expected);
        EXPECT_EQ(test::readFile(path), "old package");
        EXPECT_EQ(fs::exists(tmp), c.tmpRemains);
    }
}

TEST_F(PackageWriterTest, FailedRenameKeepsTheTemporaryFile) {
    fs::path path = target("Dir.v");
    // A folder that is not empty cannot be replaced by renaming a file onto it, so the save gets
    // through writing and fails at the last step.
    fs::create_directories(path / "inside");
    PackageWriter writer(Name("Pkg"));
    std::string error;
    EXPECT_FALSE(writer.save(path, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::is_directory(path / "inside"));
    // The temporary file is a complete package by then, 74 bytes like any without exports or
    // imports, and is kept so that the data is not lost.
    EXPECT_EQ(fs::file_size(path.string() + ".tmp"), 74u);
    // The error pointer may be left out. This save also finds the temporary file of the first one
    // in its place.
    EXPECT_FALSE(writer.save(path)); // no error text asked for
}

TEST_F(PackageWriterTest, SaveCreatesMissingFoldersAndReplacesTheTarget) {
    fs::path path = test::sandboxDir() / "a" / "b" / "New.v";
    PackageWriter first(Name("New"));
    ASSERT_TRUE(first.save(path));
    // Puts three bytes in place of the first package, so that the size of 74 below proves that the
    // second save replaced the file.
    test::writeFile(path, "old");
    PackageWriter second(Name("New"));
    ASSERT_TRUE(second.save(path));
    EXPECT_EQ(fs::file_size(path), 74u);
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));

    // A bare file name means the current directory.
    test::ScopedCwd cwd(path.parent_path());
    PackageWriter bare(Name("Bare"));
    std::string error;
    EXPECT_TRUE(bare.save("Bare.v", &error)) << error;
    EXPECT_EQ(fs::file_size(path.parent_path() / "Bare.v"), 74u);
}

TEST_F(PackageWriterTest, PackagesOf2GiBOrMoreAreRefused) {
    // 0x7FFFFFFF is the largest value a signed 32-bit offset can hold, and the next size up is
    // refused. Checking the function directly avoids writing a file of 2 GiB.
    EXPECT_NO_THROW(checkPackageSize(0x7FFFFFFF, "/x/Big.v"));
    try {
        checkPackageSize(0x80000000, "/x/Big.v");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "package too large: /x/Big.v");
    }
}

// A class with a state and a function, and an object in that class.
struct StatefulObject {
    TypeBuilder types{"Pkg"};
    UClass* cls = types.cls("Thing").get();
    UState* state = types.state("S", cls).get();
    UFunction* function = types.function("F", cls).get();
    UObject* object;
    // Points into the frame that the object owns, so it is valid only as long as the object keeps
    // that frame.
    StateFrame* frame;

    StatefulObject() {
        cls->probeMask = 0x00F0;
        cls->ignoreMask = 0xFFFF'0000'0000'00C0;
        state->probeMask = 0x000F;
        state->ignoreMask = ~uint64_t(0x1);
        // Twenty bytes of script make offset 12 a position inside it and offset 20 its end, which
        // no longer counts as a position.
        function->script.assign(20, 0x0B);
        object = types.instance(cls, "Obj");
        object->stateFrameData = std::make_unique<StateFrame>();
        frame = object->stateFrameData.get();
        frame->probeDisableMask = 0x3;
        // Appears in the header as 00 01 00 00, the lowest byte first.
        frame->latentAction = 256;
    }
};

TEST_F(PackageWriterTest, StateFrameHeaderPrecedesTheTags) {
    std::vector<uint8_t> outside(4);
    struct Case {
        const char* what;
        std::function<void(StatefulObject&)> set;
        // The parts are the node index, the state index, eight bytes of probe mask, four bytes of
        // latent action and, if there is a node, the code offset. In the first case these are 03,
        // 02, FC with seven zeros, 00 01 00 00 and 0C. An offset of 81 is -1 in compact form, used
        // when the code pointer is not inside the node's script.
        const char* header; // empty: no header
    };
    // Exports: Thing 1, S 2, F 3, Obj 4. With S the base mask is
    // (0xF0 | 0x0F) & ~1 = 0xFE; without, 0xF0 & 0xC0 = 0xC0; then 0x3 is disabled.
    const Case cases[] = {
        {"in a state, at offset 12",
         [](StatefulObject& s) {
             s.frame->state = s.state;
             s.frame->node = s.function;
             s.frame->code = s.function->script.data() + 12;
         },
         "03 02 FC 00 00 00 00 00 00 00 00 01 00 00 0C"},
        {"no state: the class stands in", [](StatefulObject& s) { s.frame->node = s.cls; },
         "01 01 C0 00 00 00 00 00 00 00 00 01 00 00 81"},
        {"code outside the node's script",
         [&](StatefulObject& s) {
             s.frame->state = s.state;
             s.frame->node = s.function;
             s.frame->code = outside.data();
         },
         "03 02 FC 00 00 00 00 00 00 00 00 01 00 00 81"},
        {"code at the script's end",
         [](StatefulObject& s) {
             s.frame->state = s.state;
             s.frame->node = s.function;
             s.frame->code = s.function->script.data() + 20;
         },
         "03 02 FC 00 00 00 00 00 00 00 00 01 00 00 81"},
        {"no node: no offset", [](StatefulObject& s) { s.frame->state = s.state; },
         "00 02 FC 00 00 00 00 00 00 00 00 01 00 00"},
        {"neither state nor node", [](StatefulObject&) {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, because the case changes the frame.
        StatefulObject s;
        c.set(s);
        PackageWriter writer(Name("Pkg"));
        // The order gives the indices 1 to 4 that the expected headers contain. The casts bring
        // the pointers to one type, which a braced list in a range-for needs.
        for (UObject* o : {static_cast<UObject*>(s.cls), static_cast<UObject*>(s.state),
                           static_cast<UObject*>(s.function), s.object})
            writer.addExport(o, nullptr);
        writer.setNativeWriter([&](PackageWriter&, UObject* o, Writer& out) {
            // One marker byte for the object alone shows where the native data begins.
            if (o == s.object) out.writeU8(0xEE);
        });
        auto file = saveAndOpen(writer, target(std::string("State") + std::to_string(&c - cases) + ".v"));
        std::vector<uint8_t> expected = hex(c.header);
        expected.push_back(0x00); // the None tag
        expected.push_back(0xEE);
        EXPECT_EQ(exportData(*file, 4), expected);
        bool hasHeader = *c.header != '\0';
        EXPECT_EQ((file->exportAt(4).objectFlags & PackageWriter::StateFrameFlag) != 0, hasHeader);
        // The reader's skip steps over header and tags to the native data.
        EXPECT_EQ(file->skipTaggedProperties(4).offset,
                  size_t(file->exportAt(4).serialOffset) + expected.size() - 1);
    }
}

TEST_F(PackageWriterTest, SavedTagsDecodeByHand) {
    TypeBuilder types("Pkg");
    UStruct* vec = types.structure("Vec")
                       .prop(PT::FloatProperty, "X")
                       .prop(PT::FloatProperty, "Y")
                       .prop(PT::FloatProperty, "Z")
                       .link();
    UClass* cls = types.cls("Thing")
                      .prop(PT::ByteProperty, "B")
                      .prop(PT::IntProperty, "I", {.arrayDim = 3})
                      .prop(PT::BoolProperty, "Flag")
                      .prop(PT::FloatProperty, "F")
                      .prop(PT::ObjectProperty, "Ref")
                      .prop(PT::NameProperty, "N")
                      .prop(PT::StrProperty, "S")
                      .prop(PT::StructProperty, "V", {.structType = vec})
                      .link();
    // The defaults stay at their empty values, so exactly the properties set below differ and get
    // tags.
    types.defaultObject(cls);
    UObject* object = types.instance(cls, "Obj");
    // Writes straight into the object's memory. The type of the value must match how the property
    // is stored, which is why the calls spell it out: the bool is a uint32_t, and the struct
    // receives a float for its first member X.
    auto set = [&](const char* name, int32_t element, auto value) {
        using T = decltype(value);
        UProperty* p = cls->findProperty(Name(name));
        *reinterpret_cast<T*>(object->values + p->offset + element * p->elementSize()) = value;
    };
    set("B", 0, uint8_t(200));
    set("I", 2, int32_t(-5));
    set("Flag", 0, uint32_t(1));
    set("F", 0, 0.5f);
    set("Ref", 0, static_cast<UObject*>(cls));
    set("N", 0, Name("Label"));
    set("S", 0, std::string("text"));
    set("V", 0, 2.0f);

    PackageWriter writer(Name("Pkg"));
    writer.addExport(cls, nullptr);
    writer.addExport(object, nullptr);
    auto file = saveAndOpen(writer);
    std::vector<uint8_t> data = exportData(*file, 2);
    PackageReader in(data.data(), data.size());
    auto tags = test::decodeTags(in, [&](int32_t i) { return file->nameAt(i).text; });
    // The decoder must use up the data completely, as there is no native writer to add anything
    // behind the None tag.
    EXPECT_EQ(in.tell(), data.size());

    struct Expected {
        const char* name;
        uint8_t type;
        uint32_t index;
        const char* value;
        const char* structName = "";
    };
    const Expected expected[] = {
        {"B", 1, 0, "C8"},
        {"I", 2, 2, "FB FF FF FF"},
        {"Flag", 3, 0, ""},
        {"F", 4, 0, "00 00 00 3F"},
        {"Ref", 5, 0, "01"},
        {"N", 6, 0, ""}, // checked below through the name table
        {"S", 13, 0, "05 74 65 78 74 00"},
        {"V", 10, 0, "00 00 00 40 00 00 00 00 00 00 00 00", "Vec"},
    };
    // Must stop the test on a mismatch, because the loop and the final check index both lists by
    // position.
    ASSERT_EQ(tags.size(), std::size(expected));
    for (size_t i = 0; i < tags.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(tags[i].name, expected[i].name);
        EXPECT_EQ(tags[i].type, expected[i].type);
        EXPECT_EQ(tags[i].arrayIndex, expected[i].index);
        EXPECT_EQ(tags[i].structName, expected[i].structName);
        // The value is an index into the name table, which depends on the order in which names
        // were added, so the text is compared instead of the bytes.
        if (tags[i].name == "N") {
            PackageReader value(tags[i].value.data(), tags[i].value.size());
            EXPECT_EQ(file->nameAt(value.readCompactIndex()).text, "Label");
        } else {
            EXPECT_EQ(tags[i].value, hex(expected[i].value));
        }
    }
    // Entry 2 is Flag. A bool has no value bytes; its value travels in the high bit of the tag.
    EXPECT_TRUE(tags[2].highBit); // the bool's value
}

} // namespace
} // namespace vc
