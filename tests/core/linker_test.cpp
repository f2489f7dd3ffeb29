/*
 * Builds small packages, installs them under a name and opens them to check how references become
 * objects and how those objects get their data. This happens in two steps: objectAt creates the
 * object of an export or finds that of an import, and ensureLoaded or flushLoadQueue later reads
 * its serialized bytes. References are signed: exports count from 1 upwards, imports from -1
 * downwards, and 0 stands for none. Linkers, objects and load problems live in global state, so
 * the minimal core is booted before a package is opened. Failures while loading are expected as
 * warnings and recorded problems, bad references as exceptions.
 */
#include "engine/core/linker.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/frame.h"
#include "engine/core/package_scan.h"
#include "engine/core/property.h"
#include "engine/core/tagged_properties.h"
#include "engine/core/writer.h"
#include "tests/core/package_fixture.h"
#include "tests/support/error_text.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vc {
namespace {

using objects::registry;
using test::errorText;
using test::TestPackage;
using test::TypeBuilder;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Reads the four bytes after the tags, as a native class with data of its own does.
class FourByteTexture : public UObject {
public:
    // The value is dropped, since only the reader's advance matters. The tags are already consumed
    // when this runs, as it reads none itself.
    void load(PackageReader& reader, Linker&) override { reader.readU32(); }
};

std::vector<uint8_t> bytesOf(const Writer& w) {
    return w.bytes();
}

// Opening a package that is already open gives the same linker, which tests rely on when they call
// this again for one package. A missing package throws, so callers can use the reference
// unchecked.
Linker& open(const std::string& package) {
    Linker* linker = objects::loadPackageLinker(Name(package));
    if (!linker) throw std::logic_error("package not installed: " + package);
    return *linker;
}

// Each of the two objects needs the other before it is complete: A needs B as its outer and B
// needs A as its class. Whichever is asked for first, both must exist once and be fully connected.
TEST(Linker, MutualReferencesCreateEachExportOnce) {
    test::bootMinimalCore();
    TestPackage p;
    // A is a class inside B; B is an object of class A.
    int32_t a = p.exportObject("A", 0, /*outer*/ 2);
    int32_t b = p.exportObject("B", /*class*/ 1);
    p.install("P");
    Linker& linker = open("P");
    // Counted after opening, so the package object is already included and the difference is just
    // A and B.
    size_t before = objects::allObjects().size();

    UObject* objectA = linker.objectAt(a);
    UObject* objectB = linker.objectAt(b);
    ASSERT_NE(objectA, nullptr);
    ASSERT_NE(objectB, nullptr);
    EXPECT_EQ(objectA->outer, objectB);
    EXPECT_EQ(objectB->objectClass, objectA);
    EXPECT_EQ(objectB->outer, linker.packageObject);
    EXPECT_EQ(objectA->objectClass, registry().classClass);
    EXPECT_EQ(objects::allObjects().size(), before + 2);
    EXPECT_EQ(linker.objectAt(a), objectA);
    EXPECT_EQ(objectA->pathName(), "P.B.A");
    // Asking for an object creates it without reading its data.
    EXPECT_FALSE(objectA->loaded);
    EXPECT_EQ(objectA->exportIndex, a);
}

TEST(Linker, ImportFromPackageWithoutFileWarnsOnce) {
    test::bootMinimalCore();
    TestPackage p;
    int32_t foo = p.importPackage("Foo");
    int32_t bar = p.importObject(foo, "Class", "Bar");
    p.install("P");
    Linker& linker = open("P");

    // The capture spans both calls, so a second warning from the repeated lookup would show up in
    // the text.
    CaptureStderr();
    EXPECT_EQ(linker.objectAt(bar), nullptr);
    EXPECT_EQ(linker.objectAt(bar), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "warning: package Foo not found for Bar\n");
    // A top-level import is a package object whether or not it has a file.
    EXPECT_EQ(linker.objectAt(foo), objects::findOrCreatePackage(Name("Foo")));
}

// The import resolves to the very object that a lookup of the intrinsic class by name gives, so
// there is one Struct class and not a copy for each importing package.
TEST(Linker, ClassImportMissingFromItsPackageIsIntrinsic) {
    test::bootMinimalCore();
    TestPackage p;
    int32_t core = p.importPackage("Core");
    int32_t structClass = p.importObject(core, "Class", "Struct");
    p.install("P");
    UObject* resolved = open("P").objectAt(structClass);
    EXPECT_EQ(resolved, objects::findOrCreateIntrinsicClass(Name("Struct")));
    EXPECT_TRUE(static_cast<UClass*>(resolved)->isRegistered());
}

// A damaged package may import a class that neither its package nor the
// intrinsic classes hold, under any name. The class made for it belongs to
// the importing package: its imports of the name share it, another package
// gets its own, no lookup by name finds it, and it goes with the package.
TEST(Linker, ClassImportNobodyHoldsBelongsToTheImportingPackage) {
    test::bootMinimalCore();
    TestPackage package;
    int32_t core = package.importPackage("Core");
    int32_t ghostImport = package.importObject(core, "Class", "Ghost");
    int32_t againImport = package.importObject(core, "Class", "Ghost");
    int32_t haunt = package.exportObject("Haunt", ghostImport);
    package.install("P");
    package.install("Q");
    // P and Q are installed from the same tables, so an import number taken from the builder is
    // valid in both linkers.
    Linker& p = open("P");
    auto* ghost = dynamic_cast<UClass*>(p.objectAt(ghostImport));
    ASSERT_NE(ghost, nullptr);
    EXPECT_EQ(ghost->name, Name("Ghost"));
    EXPECT_EQ(p.objectAt(againImport), ghost);
    EXPECT_EQ(p.objectAt(haunt)->objectClass, ghost);
    UObject* otherGhost = open("Q").objectAt(ghostImport);
    ASSERT_NE(otherGhost, nullptr);
    EXPECT_NE(otherGhost, ghost);
    EXPECT_EQ(objects::findClass("Ghost"), nullptr);

    // The indices are saved before erasing, because the classes cannot be read afterwards to find
    // their slots.
    const uint32_t index = ghost->index, otherIndex = otherGhost->index;
    objects::detachLinker(Name("P"));
    EXPECT_GT(objects::erasePackageObjects(Name("P")), 0u);
    EXPECT_EQ(registry().objects[index], nullptr);
    // Erasing P must leave the class of the same name that Q owns in its slot.
    EXPECT_EQ(registry().objects[otherIndex], otherGhost);
    objects::detachLinker(Name("Q"));
    EXPECT_GT(objects::erasePackageObjects(Name("Q")), 0u);
    EXPECT_EQ(registry().objects[otherIndex], nullptr);
    EXPECT_EQ(objects::findClass("Ghost"), nullptr);
    EXPECT_EQ(objects::findClass("Core.Ghost"), nullptr);
}

// Q holds the class Gadget and the object Q.G.Thing of class Gadget.
void installGadgetPackage() {
    // The exports get the numbers 1, 2 and 3 in this order, and tests refer to Thing as 3. The
    // group G is an ordinary object that serves as the outer of Thing.
    TestPackage q;
    int32_t gadget = q.exportObject("Gadget", 0);
    int32_t group = q.exportObject("G", gadget);
    q.exportObject("Thing", gadget, group);
    q.install("Q");
}

// The import asks for Q.Wrong.Thing while the package holds Q.G.Thing. When the exact group does
// not match, the name and class are enough. If they match nothing either, the result is null and
// the warning gives the path as it was asked for.
TEST(Linker, ImportWithWrongGroupResolvesAnywhereInThePackage) {
    test::bootMinimalCore();
    installGadgetPackage();
    TestPackage p;
    int32_t q = p.importPackage("Q");
    int32_t wrong = p.importObject(q, "Package", "Wrong");
    int32_t thing = p.importObject(wrong, "Gadget", "Thing");
    int32_t missing = p.importObject(wrong, "Gadget", "Missing");
    p.install("P");
    Linker& linker = open("P");

    UObject* resolved = linker.objectAt(thing);
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(resolved->pathName(), "Q.G.Thing");
    EXPECT_EQ(resolved, open("Q").objectAt(3));

    CaptureStderr();
    EXPECT_EQ(linker.objectAt(missing), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "warning: cannot resolve Gadget Q.Wrong.Missing\n");
}

// The class import fails first and the export that needs it second, hence two warnings in that
// order. The object is still made, with Object as its class, so references to it do not turn null.
TEST(Linker, MissingClassFallsBackToObject) {
    UClass* object = test::bootMinimalCore();
    TestPackage p;
    int32_t nowhere = p.importPackage("Nowhere");
    int32_t ghost = p.importObject(nowhere, "Class", "Ghost");
    int32_t thing = p.exportObject("Thing", ghost);
    p.install("P");

    CaptureStderr();
    UObject* made = open("P").objectAt(thing);
    EXPECT_EQ(GetCapturedStderr(),
              "warning: package Nowhere not found for Ghost\nwarning: missing class for P.Thing\n");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->objectClass, object);
}

// Either of the two flags alone is enough to hide an export. A null result is not final: once
// editor mode is on, the same linker creates the object under the same index.
TEST(Linker, EditorOnlyExportsExistOnlyInEditorMode) {
    test::bootMinimalCore();
    TestPackage p;
    int32_t gadget = p.exportObject("Gadget", 0);
    int32_t first = p.exportObject("First", gadget, 0, 0x00100000);
    int32_t second = p.exportObject("Second", gadget, 0, 0x00200000);
    p.install("P");
    Linker& linker = open("P");
    for (int32_t index : {first, second}) {
        EXPECT_EQ(linker.objectAt(index), nullptr);
        EXPECT_EQ(linker.objectAt(index), nullptr);
    }
    objects::setEditorMode(true);
    for (int32_t index : {first, second}) {
        UObject* made = linker.objectAt(index);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(linker.objectAt(index), made);
    }
}

// The package has one export and no imports, so 2 and -1 are the first references past either end.
// Storing an object at 0 is refused too, since 0 names no export.
TEST(Linker, BadIndicesThrowWithThePackageName) {
    test::bootMinimalCore();
    TestPackage p;
    p.exportObject("Thing", 0);
    p.install("P");
    Linker& linker = open("P");
    EXPECT_EQ(errorText([&] { linker.objectAt(2); }), "export reference out of range in P");
    EXPECT_EQ(errorText([&] { linker.objectAt(-1); }), "import reference out of range in P");
    EXPECT_EQ(errorText([&] { linker.globalName(99); }), "name index out of range in P");
    EXPECT_EQ(errorText([&] { linker.globalName(-1); }), "name index out of range in P");
    EXPECT_THROW(linker.setExportObject(2, nullptr), std::out_of_range);
    EXPECT_THROW(linker.setExportObject(0, nullptr), std::out_of_range);
}

// Gadget is export 1, A is 2 and B is 3, so A lies in B and B in A.
TEST(Linker, OuterChainThatLoopsIsRefused) {
    test::bootMinimalCore();
    TestPackage p;
    int32_t gadget = p.exportObject("Gadget", 0);
    int32_t a = p.exportObject("A", gadget, /*outer*/ 3);
    p.exportObject("B", gadget, a);
    p.install("P");
    Linker& linker = open("P");
    EXPECT_EQ(errorText([&] { linker.objectAt(a); }), "circular outer chain in P");
    // The failed call leaves A usable but without an outer. A is thus its own outermost object,
    // and the path of B reads A.B without the package name in front.
    UObject* objectA = linker.objectAt(a);
    ASSERT_NE(objectA, nullptr);
    EXPECT_EQ(objectA->outermost(), objectA);
    EXPECT_EQ(linker.objectAt(3)->pathName(), "A.B");
}

// The group "*" accepts any outer and an empty one only exports at the top level, while an empty
// class name accepts any class. Names and groups are compared without regard to case. An export
// stored with class 0 counts as a Class, and 0 is the answer when nothing matches.
TEST(Linker, FindExportMatchesNameClassAndGroup) {
    test::bootMinimalCore();
    installGadgetPackage();
    Linker& q = open("Q");
    EXPECT_EQ(q.findExport(Name("Thing"), Name("Gadget"), "G"), 3);
    EXPECT_EQ(q.findExport(Name("thing"), Name("GADGET"), "g"), 3);
    EXPECT_EQ(q.findExport(Name("Thing"), Name(), "*"), 3);
    EXPECT_EQ(q.findExport(Name("Thing"), Name("Gadget"), ""), 0);
    EXPECT_EQ(q.findExport(Name("Thing"), Name("Class"), "*"), 0);
    EXPECT_EQ(q.findExport(Name("Gadget"), Name("Class"), ""), 1);
    EXPECT_EQ(q.findExport(Name("Nothing"), Name(), "*"), 0);
}

// Package P: class Gadget (its object is replaced by an in-memory class) and
// exports of it with the given data.
struct LoadFixture {
    TypeBuilder types{"P"};
    UClass* gadget;
    TestPackage p;
    int32_t gadgetExport;

    LoadFixture() {
        test::bootMinimalCore();
        // Linking lays out the values, and with Count as the only property it lies at their start,
        // where countOf reads it.
        gadget = types.cls("Gadget").prop(PropertyType::IntProperty, "Count").link();
        gadgetExport = p.exportObject("Gadget", 0);
    }
    Linker& install() {
        p.install("P");
        Linker& linker = open("P");
        // Must come before any export of Gadget is created, so that those objects get the class
        // that has Count and not one made from the empty export.
        linker.setExportObject(gadgetExport, gadget);
        return linker;
    }
    // Tags: Count = value, then None.
    std::vector<uint8_t> countTags(int32_t value) {
        Writer w;
        // Looking up the name also has to happen before the package is installed, since the index
        // refers to the name table written with it.
        w.writeCompactIndex(p.name("Count"));
        w.writeU8(0x22); // IntProperty, 4 bytes
        w.writeI32(value);
        w.writeCompactIndex(0);
        return bytesOf(w);
    }
};

int32_t countOf(const UObject* object) {
    int32_t v;
    std::memcpy(&v, object->values, 4);
    return v;
}

// The value is changed by hand after the first load. A second load would read 5 from the file
// again, so the 9 shows that a loaded object is left alone.
TEST(ExportLoader, LoadsClassDefaultsAndTagsOnce) {
    LoadFixture f;
    int32_t thing = f.p.exportObject("Thing", f.gadgetExport, 0, 0, f.countTags(5));
    Linker& linker = f.install();
    UObject* object = linker.objectAt(thing);
    objects::ensureLoaded(object);
    ASSERT_TRUE(object->loaded);
    ASSERT_NE(object->values, nullptr);
    EXPECT_EQ(countOf(object), 5);
    EXPECT_TRUE(objects::loadProblems().empty());

    // The bytes are the number 9 with its lowest byte first.
    std::memcpy(object->values, "\x09\0\0\0", 4);
    objects::ensureLoaded(object);
    EXPECT_EQ(countOf(object), 9);
}

// Both objects get the same data: tags followed by eight bytes. The texture reads the tags and
// four of the eight, so it is recorded as four bytes short. The plain object leaves all eight
// unread, yet nothing is recorded for it.
TEST(ExportLoader, SizeMismatchIsRecordedForNativeTypesOnly) {
    LoadFixture f;
    objects::registerClassFactory(Name("Texture"), [] { return std::make_unique<FourByteTexture>(); });
    int32_t texture = f.p.exportObject("Texture", 0);
    std::vector<uint8_t> data = f.countTags(1);
    data.insert(data.end(), 8, 0xAB); // four bytes read by the texture, four more
    int32_t tex = f.p.exportObject("Tex", texture, 0, 0, data);
    int32_t plain = f.p.exportObject("Plain", f.gadgetExport, 0, 0, data);
    Linker& linker = f.install();

    UObject* texObject = linker.objectAt(tex);
    // The object has the registered C++ type, so the factory was used and its own load will run.
    EXPECT_NE(dynamic_cast<FourByteTexture*>(texObject), nullptr);
    objects::ensureLoaded(texObject);
    objects::ensureLoaded(linker.objectAt(plain));
    size_t size = data.size();
    ASSERT_EQ(objects::loadProblems().size(), 1u);
    EXPECT_EQ(objects::loadProblems()[0],
              "Texture P.Tex consumed " + std::to_string(size - 4) + " of " + std::to_string(size));
}

// Gadget has no property of this name, so its value has to be skipped by the stored size. That
// size is over 16 million bytes, far past the end of the package, and the skip fails.
TEST(ExportLoader, FailureIsPrintedAndRecordedNotThrown) {
    LoadFixture f;
    Writer w;
    w.writeCompactIndex(f.p.name("Unknown"));
    w.writeU8(0x72); // IntProperty, size in a u32
    w.writeU32(0x00FFFFFF);
    int32_t thing = f.p.exportObject("Thing", f.gadgetExport, 0, 0, bytesOf(w));
    Linker& linker = f.install();

    CaptureStderr();
    objects::ensureLoaded(linker.objectAt(thing));
    EXPECT_EQ(GetCapturedStderr(), "warning: failed loading Gadget P.Thing: seek past end of package data\n");
    ASSERT_EQ(objects::loadProblems().size(), 1u);
    EXPECT_EQ(objects::loadProblems()[0], "Gadget P.Thing failed: seek past end of package data");
    // A failed object counts as loaded, so it is not tried again at each use.
    EXPECT_TRUE(linker.objectAt(thing)->loaded);
}

// Points the export's data at the last `size` bytes of the file, so that
// reading further runs past the end of the package data.
void placeDataAtEnd(TestPackage& p, int32_t exportNumber, int32_t size) {
    // Export numbers start at 1, the entries of the assembler at 0.
    auto& entry = p.assembler.exports[size_t(exportNumber) - 1];
    entry.serialSize = size;
    // The offset is itself stored in the file, so writing it may change the file's length and with
    // it the right offset. The loop rebuilds until the length stays the same. Nothing may be added
    // to the package afterwards, or the data would no longer lie at the end.
    for (size_t length = 0; length != p.assembler.build().size();) {
        length = p.assembler.build().size();
        entry.serialOffset = int32_t(length) - size;
    }
}

// A state frame header has two indices, eight bytes of probes and four of latent action, so three
// bytes end in the middle of it.
TEST(ExportLoader, TruncatedStateFrameHeaderFailsOnlyThatObject) {
    LoadFixture f;
    int32_t fine = f.p.exportObject("Fine", f.gadgetExport, 0, 0, f.countTags(3));
    int32_t broken = f.p.exportObject("Broken", f.gadgetExport, 0, HasStateFrameFlag);
    placeDataAtEnd(f.p, broken, 3);
    f.install();

    CaptureStderr();
    UObject* found = objects::loadObject("P.Broken", nullptr);
    EXPECT_EQ(GetCapturedStderr(),
              "warning: failed loading Gadget P.Broken: read past end of package data\n");
    // The lookup still returns the object although its loading failed, and the next export of the
    // same package loads normally.
    EXPECT_EQ(found, open("P").objectAt(broken));
    UObject* other = open("P").objectAt(fine);
    objects::ensureLoaded(other);
    EXPECT_EQ(countOf(other), 3);
}

// An object of P stored in the state Waiting with latent action 256 and the
// probes 0xF0 enabled, loaded through a linker opened with or without the
// restoring of latent actions.
void checkStoredStateFrame(bool restore) {
    LoadFixture f;
    int32_t core = f.p.importPackage("Core");
    int32_t stateClass = f.p.importObject(core, "Class", "State");
    int32_t state = f.p.exportObject("Waiting", stateClass);
    Writer w;
    // No node is stored, yet the restored frame must have one: with a state given, the state
    // itself takes its place.
    w.writeCompactIndex(0);     // node
    w.writeCompactIndex(state); // state
    w.writeU64(0xF0);           // enabled probes
    w.writeI32(256);            // latent action
    w.writeCompactIndex(0);     // no tags
    int32_t thing = f.p.exportObject("Thing", f.gadgetExport, 0, HasStateFrameFlag, bytesOf(w));
    std::filesystem::path file = f.p.install("P");
    // Opened directly from the file, as this is the call that takes the choice of restoring latent
    // actions.
    Linker* linker = objects::openLinkerFromFile(Name("P"), file, restore);
    linker->setExportObject(f.gadgetExport, f.gadget);
    // The masks are set by hand before the object is loaded, because the probes of the frame are
    // worked out during loading.
    f.gadget->probeMask = 0x0F;
    auto* waiting = dynamic_cast<UState*>(linker->objectAt(state));
    ASSERT_NE(waiting, nullptr);
    waiting->probeMask = 0xF00;
    waiting->ignoreMask = 0xFFF;

    UObject* object = linker->objectAt(thing);
    objects::ensureLoaded(object);
    ASSERT_NE(object->stateFrameData, nullptr);
    const StateFrame& frame = *object->stateFrameData;
    EXPECT_EQ(frame.state, waiting);
    EXPECT_EQ(frame.node, waiting);
    EXPECT_EQ(frame.code, nullptr);
    EXPECT_EQ(frame.object, object);
    // The stored number is translated, 256 to 384, and not copied. Without restoring, the object
    // keeps its state but has no action in progress.
    EXPECT_EQ(frame.latentAction, restore ? 384 : 0);
    // The bits 0x0F and 0xF00 of the class and the state together give 0xF0F, and so does 0xFFF
    // less the stored 0xF0. The enabled probes are thus absent from the disabled ones.
    EXPECT_EQ(frame.probeDisableMask, restore ? 0xF0Fu : 0u);
    EXPECT_TRUE(objects::loadProblems().empty());
}

TEST(ExportLoader, StateFrameIsRestoredWithoutLatentAction) {
    checkStoredStateFrame(false);
}

TEST(ExportLoader, StateFrameIsRestoredWithMappedLatentActionAndProbes) {
    checkStoredStateFrame(true);
}

TEST(ExportLoader, LatentActionNumbersMapAsStored) {
    using objects::StateFrameLoader;
    // The shift differs between numbers: 256 rises by 128, 261 by 124 and the other mapped ones by
    // 1. Numbers outside the mapping pass unchanged, negative ones included, and so do results
    // such as 501, which 500 maps to.
    const std::pair<int32_t, int32_t> cases[] = {
        {256, 384}, {261, 385}, {301, 302}, {500, 501}, {502, 503}, {504, 505}, {506, 507}, {508, 509},
        {510, 511}, {527, 528}, {501, 501}, {503, 503}, {511, 511}, {0, 0},     {1, 1},     {-5, -5},
    };
    for (auto [stored, running] : cases)
        EXPECT_EQ(StateFrameLoader::mapLatentAction(stored), running) << stored;
}

// Creating an object puts it in the load queue. One flush loads both objects and leaves the queue
// empty, with no ensureLoaded call for either.
TEST(ExportLoader, FlushLoadsEverythingQueued) {
    LoadFixture f;
    int32_t first = f.p.exportObject("First", f.gadgetExport, 0, 0, f.countTags(1));
    int32_t second = f.p.exportObject("Second", f.gadgetExport, 0, 0, f.countTags(2));
    Linker& linker = f.install();
    UObject* a = linker.objectAt(first);
    UObject* b = linker.objectAt(second);
    EXPECT_FALSE(a->loaded);
    objects::flushLoadQueue();
    EXPECT_TRUE(registry().loadQueue.empty());
    EXPECT_EQ(countOf(a), 1);
    EXPECT_EQ(countOf(b), 2);
}

// A lookup by index also loads the object it finds. Zero, negative numbers and the first index
// past the last slot give null instead of throwing.
TEST(ExportLoader, ObjectAtIndexLoadsAndRejectsBadIndices) {
    LoadFixture f;
    int32_t thing = f.p.exportObject("Thing", f.gadgetExport, 0, 0, f.countTags(4));
    Linker& linker = f.install();
    UObject* object = linker.objectAt(thing);
    EXPECT_EQ(objects::objectAtIndex(int32_t(object->index)), object);
    EXPECT_TRUE(object->loaded);
    EXPECT_EQ(objects::objectAtIndex(0), nullptr);
    EXPECT_EQ(objects::objectAtIndex(-3), nullptr);
    EXPECT_EQ(objects::objectAtIndex(int32_t(objects::allObjects().size())), nullptr);
}

TEST(ExportLoader, LoadExportsNamedCreatesWithoutLoading) {
    LoadFixture f;
    f.p.exportObject("Twin", f.gadgetExport, 0, 0, f.countTags(1));
    f.p.exportObject("Twin", f.gadgetExport, 0, 0x00100000);
    Linker& linker = f.install();
    objects::loadExportsNamed(Name("Twin"));
    // The vector counts from 0, so Gadget is at 0 and the two exports named Twin are at 1 and 2.
    ASSERT_NE(linker.exportObjects[1], nullptr);
    EXPECT_FALSE(linker.exportObjects[1]->loaded);
    EXPECT_EQ(linker.exportObjects[2], nullptr); // editor-only stays skipped
}

// Loop and Back are each other's superclass, so any walk up the chain would go on for ever unless
// it notices the circle. Queries and object creation have to end with an ordinary answer, and
// loading has to fail with a warning.
TEST(ExportLoader, CyclicSuperclassFailsTheLoadInsteadOfRecursing) {
    LoadFixture f;
    UClass* loop = f.types.cls("Loop").get();
    UClass* back = f.types.cls("Back", loop).get();
    // Closes the circle. It can only be done now, because Back needed Loop as its superclass when
    // it was made.
    loop->superField = back;
    int32_t thing = f.p.exportObject("Thing", f.gadgetExport);
    Linker& linker = f.install();
    linker.setExportObject(f.gadgetExport, loop);
    UObject* object = linker.objectAt(thing);

    EXPECT_FALSE(object->isA(f.gadget));
    // The guard must not cut the walk too early: Back is one step above Loop and still has to be
    // found.
    EXPECT_TRUE(object->isA(back));
    EXPECT_FALSE(object->isAName(Name("Nothing")));
    EXPECT_FALSE(loop->isChildOf(f.gadget));
    EXPECT_TRUE(loop->allProperties().empty());
    EXPECT_NE(objects::newObjectOfClass(loop), nullptr);
    CaptureStderr();
    objects::ensureLoaded(object);
    EXPECT_EQ(GetCapturedStderr(),
              "warning: failed loading Loop P.Thing: circular superclass chain in P.Loop\n");
}

TEST(Linker, DetachRetiresTheLinkerAndForgetsThePackageObject) {
    test::bootMinimalCore();
    TestPackage p;
    p.exportObject("Thing", 0);
    p.install("P");
    Linker& linker = open("P");
    UObject* package = linker.packageObject;
    objects::detachLinker(Name("P"));
    EXPECT_EQ(objects::findLinker(Name("P")), nullptr);
    EXPECT_FALSE(registry().packages.contains(Name("P")));
    // The old linker is kept, not destroyed, so references to it stay valid. As both linkers are
    // alive, the address comparison below proves that a new one was made.
    ASSERT_EQ(registry().retiredLinkers.size(), 1u);
    EXPECT_EQ(registry().retiredLinkers[0].get(), &linker);
    Linker& reopened = open("P");
    EXPECT_NE(&reopened, &linker);
    EXPECT_NE(reopened.packageObject, package);
}

TEST(Linker, ForgetImportsClearsOnlyTheGivenObjects) {
    test::bootMinimalCore();
    installGadgetPackage();
    TestPackage p;
    int32_t q = p.importPackage("Q");
    int32_t gadget = p.importObject(q, "Class", "Gadget");
    p.install("P");
    Linker& linker = open("P");
    UObject* package = linker.objectAt(q);
    UObject* cls = linker.objectAt(gadget);
    linker.forgetImports({cls});
    // A forgotten import stays null and is not looked up again, even though Q still holds Gadget.
    // The import of Q itself was not in the given set and keeps its object.
    EXPECT_EQ(linker.objectAt(gadget), nullptr);
    EXPECT_EQ(linker.objectAt(q), package);
}

} // namespace
} // namespace vc
