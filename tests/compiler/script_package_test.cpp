// Saving compiled packages: the objects chosen, their export flags, the
// bytecode rewrite and a reload that gives back the same bytes.

#include "compiler/default_properties.h"
#include "compiler/script_package.h"
#include "tests/compiler/package_fixture.h"

#include "engine/core/bytecode.h"
#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/package_scan.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "tests/support/sandbox.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace vc {
namespace {

namespace fs = std::filesystem;

// Covers many kinds of member, so that a save has to write each of them: scalars, an object
// reference, a static array, a struct, an enum, a constant, replication and a state with a label.
// Tests depend on details here: Ping must be named in the replication block and Pick must not. The
// defaults fill only one element of Slots and one member of Offset.
const char* const kGadget = R"(class Gadget expands Object;
var int Count;
var float Speed;
var string Label;
var name Tag;
var bool bActive;
var Gadget Other;
var int Slots[3];
struct Pair { var float A; var float B; };
var Pair Offset;
enum EMode { M_Off, M_On };
var EMode Mode;
const Limit = 10;

function int Pick(int A, int B)
{
    local int Chosen;
    Chosen = A;
    if (bActive)
        Chosen = B;
    else
        Chosen = Limit;
    return Chosen;
}

function Touch(Gadget G)
{
    Other = G;
    Tag = 'Touched';
    Label = "touched";
    G.Count = Count;
    Offset.B = Speed;
}

function Ping()
{
    Count = 2;
}

replication
{
    reliable if (bActive)
        Ping;
}

state Idle
{
    function Touch(Gadget G)
    {
        Count = 0;
    }
Begin:
    Count = 1;
    goto 'Begin';
}

defaultproperties
{
    Count=3
    Speed=1.5
    Label="hello"
    Tag=First
    bActive=True
    Slots(1)=7
    Offset=(B=2.0)
    Mode=M_On
}
)";

// Adds references between classes: a parent in the same package, a call to the parent's version of
// a function and a call to an inherited one. Count is given a default that differs from the
// parent's.
const char* const kWidget = R"(class Widget expands Gadget;
var float Weight;

function Touch(Gadget G)
{
    Super.Touch(G);
    Count = Pick(Count, 2);
}

defaultproperties
{
    Weight=4.0
    Count=5
}
)";

// Compiles the two classes into the package ScriptTest and offers helpers to read the saved file
// back as raw bytes.
class ScriptPackageTest : public test::PackageCompileTest {
protected:
    void compilePackage() {
        gadget = add("Gadget", kGadget);
        widget = add("Widget", kWidget);
        ASSERT_TRUE(compile()) << ::testing::PrintToString(log);
    }
    std::vector<uint8_t> fileBytes(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The export data of the export that holds the object's name and outer name.
    std::vector<uint8_t> exportData(const PackageFile& file, const std::string& name) {
        // Exports are numbered from 1, because 0 stands for no object in a package reference.
        for (int32_t i = 1; i <= int32_t(file.exports().size()); ++i) {
            const PackageFile::ExportEntry& entry = file.exportAt(i);
            // The first export with the name is taken, so this suits names that occur once, such
            // as Pick and Ping. Touch is declared in Gadget, in its state Idle and in Widget.
            if (file.nameAt(entry.objectName).text != name) continue;
            auto bytes = file.bytes().subspan(size_t(entry.serialOffset), size_t(entry.serialSize));
            return {bytes.begin(), bytes.end()};
        }
        return {};
    }

    UClass* gadget = nullptr;
    UClass* widget = nullptr;
    fs::path path = test::sandboxDir() / "ScriptTest.v";
};

// Memory-form code with the references as paths below their package, so that
// code of two packages holding the same classes compares equal.
struct CodeShape : BytecodeEncoder {
    std::vector<uint8_t> bytes;
    std::vector<std::string> refs;
    int32_t packageIndex(int32_t registryIndex) override {
        UObject* object = registryIndex > 0 ? objects::allObjects().at(size_t(registryIndex)) : nullptr;
        std::string path = object ? object->pathName() : "None";
        // Cuts off the package name: ScriptTest.Gadget.Pick becomes Gadget.Pick. For None there is
        // no dot, so find gives npos, adding 1 wraps to 0 and the whole text stays.
        refs.push_back(path.substr(path.find('.') + 1));
        // Each reference is written as 0, which keeps bytes free of numbers that differ between
        // two packages. The references are compared through refs instead.
        return 0;
    }
    // Both packages live in the same process and share its names, so equal names have equal
    // indices and can be written as they are.
    int32_t nameTableIndex(uint32_t nameIndex) override { return int32_t(nameIndex); }
};

CodeShape shapeOf(const UStruct& s) {
    CodeShape shape;
    Bytecode::writeScript(s.script, shape, s.pathName(), shape.bytes);
    return shape;
}

TEST_F(ScriptPackageTest, ExportFlagsFollowTheObjectFlags) {
    compilePackage();
    EXPECT_EQ(gadget->objectFlags, 0x80004u);
    // The export gains 0x70000 on top of the object's own bits: 0x80004 | 0x70000 = 0xF0004.
    EXPECT_EQ(compiler::scriptExportFlags(gadget), 0xF0004u);
    EXPECT_EQ(gadget->scriptText->objectFlags, 0x300000u);
    // The two bits of 0x300000 drop 0x10000 and 0x20000 from the added 0x70000, so only 0x40000 is
    // left and the sum is 0x340000.
    EXPECT_EQ(compiler::scriptExportFlags(gadget->scriptText), 0x340000u);
    // Unknown bits go, the kept ones stay, and each partner bit drops its pair.
    UObject probe;
    // 0x80000000 and 0x4000 are not kept. 0x00400000 drops 0x40000 from the added 0x70000, which
    // leaves 0x30000.
    probe.objectFlags = 0x80000001 | 0x04000000 | 0x00400000 | 0x4000;
    EXPECT_EQ(compiler::scriptExportFlags(&probe), 0x04000001u | 0x00400000u | 0x30000u);

    std::string error;
    ASSERT_TRUE(compiler::savePackageObjects(package, path, &error)) << error;
    auto file = PackageFile::open(path);
    // Collecting again must give the objects in the order the save used, because the loop below
    // pairs object i with export i + 1.
    std::vector<UObject*> objects = compiler::collectPackageObjects(package);
    ASSERT_EQ(file->exports().size(), objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        const PackageFile::ExportEntry& entry = file->exportAt(int32_t(i + 1));
        EXPECT_EQ(entry.objectFlags, compiler::scriptExportFlags(objects[i])) << objects[i]->pathName();
        // The outer inside the package, none for an object directly in it.
        UObject* outer = objects[i]->outer == package ? nullptr : objects[i]->outer;
        auto at = std::find(objects.begin(), objects.end(), outer);
        // A reference inside the file is the position in the table plus 1, and 0 means the object
        // lies directly in the package.
        EXPECT_EQ(entry.packageIndex, outer ? int32_t(at - objects.begin() + 1) : 0)
            << objects[i]->pathName();
    }
}

TEST_F(ScriptPackageTest, CompileSaveLoadSaveGivesTheSameBytes) {
    compilePackage();
    std::string error;
    ASSERT_TRUE(compiler::savePackageObjects(package, path, &error)) << error;
    // The position in this list is the link between a compiled object and its loaded copy, since
    // the export table has the same order.
    std::vector<UObject*> compiled = compiler::collectPackageObjects(package);

    // The editor loads every export, script texts included, made in table order.
    objects::setEditorMode(true);
    // The file is opened under another name because ScriptTest is still in memory, and the loaded
    // objects must be separate from the compiled ones.
    Linker* linker = objects::openLinkerFromFile(Name("ScriptCopy"), path, false);
    const int32_t count = int32_t(linker->packageFile().exports().size());
    for (int32_t i = 1; i <= count; ++i)
        linker->createExport(i);
    objects::flushLoadQueue();
    EXPECT_EQ(objects::loadProblems(), std::vector<std::string>{});

    for (int32_t i = 1; i <= count; ++i) {
        auto* original = dynamic_cast<UStruct*>(compiled[size_t(i - 1)]);
        // Only structs, which include functions, states and classes, hold bytecode. Other exports
        // are covered by the comparison of the files at the end.
        if (!original) continue;
        auto* loaded = dynamic_cast<UStruct*>(linker->exportObjects[size_t(i - 1)]);
        ASSERT_NE(loaded, nullptr) << original->pathName();
        SCOPED_TRACE(original->pathName());
        // The size recorded is the memory form's, which the load rebuilt.
        EXPECT_EQ(loaded->script.size(), original->script.size());
        CodeShape before = shapeOf(*original), after = shapeOf(*loaded);
        EXPECT_EQ(after.bytes, before.bytes);
        EXPECT_EQ(after.refs, before.refs);
    }

    fs::path again = test::sandboxDir() / "ScriptCopy.v";
    ASSERT_TRUE(compiler::savePackageObjects(linker->packageObject, again, &error)) << error;
    // Editor mode is global, so it is switched off again once the second save is done.
    objects::setEditorMode(false);
    std::vector<uint8_t> first = fileBytes(path), second = fileBytes(again);
    // Has to stop the test on a mismatch, since the comparison below says something only for files
    // of equal length.
    ASSERT_EQ(second.size(), first.size());
    // The header's GUID (16 bytes at 36) is new for every save.
    std::fill(first.begin() + 36, first.begin() + 52, 0);
    std::fill(second.begin() + 36, second.begin() + 52, 0);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both files byte by byte.
    EXPECT_TRUE(first == second);
}

TEST_F(ScriptPackageTest, RecordsKeepTheirReplicationOffsetOnlyWhenReplicated) {
    compilePackage();
    auto* ping = gadget->findFunction(Name("Ping"));
    auto* pick = gadget->findFunction(Name("Pick"));
    ASSERT_TRUE(ping && pick);
    // 0x40 is the flag that decides whether a function's record ends with a replication offset.
    // Both cases are checked first, so that the test cannot pass with two functions of the same
    // sort.
    ASSERT_TRUE(ping->functionFlags & 0x40);
    ASSERT_FALSE(pick->functionFlags & 0x40);
    std::string error;
    ASSERT_TRUE(compiler::savePackageObjects(package, path, &error)) << error;
    auto file = PackageFile::open(path);
    // Reads four bytes that start the given distance before the end of the data.
    auto tail = [](const std::vector<uint8_t>& data, size_t back) {
        uint32_t value = 0;
        std::memcpy(&value, data.data() + data.size() - back, 4);
        return value;
    };
    // Without an offset the flags are the last four bytes of the record.
    EXPECT_EQ(tail(exportData(*file, "Pick"), 4), pick->functionFlags);
    std::vector<uint8_t> pingData = exportData(*file, "Ping");
    // The offset adds two bytes after the flags, so the flags start six bytes before the end.
    EXPECT_EQ(tail(pingData, 6), ping->functionFlags);
    // The offset is stored low byte first: the bytes 0x34 0x12 would read as 0x1234.
    EXPECT_EQ(pingData[pingData.size() - 2] | pingData.back() << 8, ping->replicationOffset);
}

TEST_F(ScriptPackageTest, AFailedRewriteThrowsAndLeavesTheFileAlone) {
    compilePackage();
    std::string error;
    ASSERT_TRUE(compiler::savePackageObjects(package, path, &error)) << error;
    const std::vector<uint8_t> saved = fileBytes(path);
    UFunction* pick = gadget->findFunction(Name("Pick"));
    // The first row ends before its token's operand is complete. The second begins with an unknown
    // token, 0x15 = 21. In the third the first token is accepted and the unknown one, 0x2B = 43,
    // comes after it, so the error has to come up from a nested expression.
    const struct {
        std::vector<uint8_t> code;
        const char* error;
    } rows[] = {
        {{0x1D, 1, 2}, "bytecode overrun"},
        {{0x15}, "unknown bytecode token 21"},
        {{0x04, 0x2B, 0, 0x26}, "unknown bytecode token 43"},
    };
    for (const auto& row : rows) {
        pick->script = row.code;
        try {
            compiler::savePackageObjects(package, path, &error);
            ADD_FAILURE() << "no error for " << row.error;
        } catch (const BytecodeWriteError& e) {
            EXPECT_STREQ(e.what(), row.error);
        }
        // A save that went through would have changed the bytes, if only because of its new GUID,
        // so equality shows that the file was not replaced.
        EXPECT_EQ(fileBytes(path), saved);
        // The temporary file beside the target must not stay behind when the rewrite throws.
        EXPECT_FALSE(fs::exists(fs::path(path.string() + ".tmp")));
    }
}

TEST_F(ScriptPackageTest, CollectLeavesOutWhatDoesNotBelongInTheFile) {
    compilePackage();
    // A field taken out of its struct's chain, with the objects inside it.
    UField* pick = gadget->findFunction(Name("Pick"));
    // Walks by the address of each link, so that removing the first child and removing a later one
    // are the same assignment. Pick must be in the chain for the loop to end.
    UField** link = &gadget->children;
    while (*link != pick)
        link = &(*link)->next;
    *link = pick->next;
    UTextBuffer* oldText = widget->scriptText;
    add("Widget", kWidget); // a new script text replaces the old one
    UObject* scratch = objects::constructObject(gadget, package, Name("Scratch"), 0);
    // 0x4000 is the one difference between Scratch and Kept, so it is what keeps Scratch out of
    // the file.
    scratch->objectFlags |= 0x4000;
    UObject* kept = objects::constructObject(gadget, package, Name("Kept"), 0);
    // A class of the package that the registry holds as intrinsic.
    UClass* intrinsic = gadget->createSubclass(Name("Intrinsic"));
    // The entry in the registry's class table is what marks the class as intrinsic; its outer and
    // flags are not touched here.
    objects::registry().classes[intrinsic->name] = intrinsic;

    std::vector<UObject*> collected = compiler::collectPackageObjects(package);
    auto has = [&](const UObject* o) {
        return std::find(collected.begin(), collected.end(), o) != collected.end();
    };
    EXPECT_TRUE(has(gadget));
    EXPECT_TRUE(has(kept));
    EXPECT_TRUE(has(widget->scriptText));
    EXPECT_FALSE(has(oldText));
    EXPECT_FALSE(has(pick));
    // Pick's first child is still reachable from Pick, but it must go with the function that holds
    // it.
    EXPECT_FALSE(has(dynamic_cast<UFunction*>(pick)->children));
    EXPECT_FALSE(has(scratch));
    EXPECT_FALSE(has(gadget->defaultObject.get()));
    EXPECT_FALSE(has(intrinsic));
    EXPECT_FALSE(has(package));
}

// TransBuffer is one of the names the engine makes a class of (in the Editor
// package) when something looks it up first. Here the parent of an earlier
// source and a variable type name it before its own source arrives; it must
// still be compiled and saved like any class of the package.
TEST_F(ScriptPackageTest, AClassTheEngineMadeFirstIsCompiledAndSavedFromItsSource) {
    package = objects::findOrCreatePackage(Name("Editor"));
    // Replaces the compiler made in SetUp, which works on ScriptTest. The package has to be set
    // first, because the constructor receives it.
    compiler = std::make_unique<compiler::PackageCompiler>(
        package, [this](const std::string& line) { log.push_back(line); });
    UClass* undo = addBody("Undo", "var TransBuffer Buffer;\n", "TransBuffer");
    ASSERT_NE(undo, nullptr);
    // The parent is linked as soon as the source is added, before compile, and that lookup is what
    // makes the engine create TransBuffer.
    auto* early = dynamic_cast<UClass*>(undo->superField);
    ASSERT_NE(early, nullptr);
    ASSERT_TRUE(early->isRegistered()) << "the engine made it on the lookup";
    // Its own parent, Undo2, has no source yet at this point; that arrives with the next call.
    UClass* buffer = addBody("TransBuffer", "var int Depth;\n", "Undo2");
    UClass* undo2 = addBody("Undo2", "", "Object");
    ASSERT_TRUE(compile()) << ::testing::PrintToString(log);

    // The existing object is filled in rather than replaced, so the pointers that Undo already
    // holds to it, as its parent and as the type of Buffer, stay right.
    EXPECT_EQ(buffer, early);
    // Once it has a source the class no longer counts as registered; otherwise collecting would
    // leave it out like the intrinsic class in the test above.
    EXPECT_FALSE(buffer->isRegistered());
    EXPECT_EQ(buffer->objectFlags, 0x80004u);
    // The parent is the class from the source that was added last, so the order of the sources
    // does not matter.
    EXPECT_EQ(buffer->superField, undo2);
    EXPECT_NE(buffer->findProperty(Name("Depth")), nullptr);
    EXPECT_EQ(undo->findProperty(Name("Buffer"))->propertyClass, buffer);

    fs::path editor = test::sandboxDir() / "Editor.v";
    std::string error;
    ASSERT_TRUE(compiler::savePackageObjects(package, editor, &error)) << error;
    std::unique_ptr<PackageFile> file = PackageFile::open(editor);
    int32_t saved = file->findExport("Class", "TransBuffer");
    // findExport gives 0 when nothing matches, so any other value is a position in the export
    // table.
    ASSERT_NE(saved, 0);
    EXPECT_EQ(file->objectName(file->exportAt(saved).superIndex), "Undo2");
    EXPECT_EQ(file->objectName(file->exportAt(file->findExport("Class", "Undo")).superIndex), "TransBuffer");
}

} // namespace
} // namespace vc
