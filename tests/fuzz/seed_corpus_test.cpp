// The seed corpora of the fuzz targets (fuzz/corpus/<target>/), made by the
// test fixtures. Every seed must be taken by the reader its target fuzzes, so
// a change of format that makes a seed stale shows here. To write them anew:
//   KELVOX_WRITE_SEEDS=$PWD/fuzz/corpus build/test/tests/test_fuzz
// Inputs that once found a fault are kept as hand-made regression seeds.

#include "engine/core/config_file.h"
#include "engine/core/package_file.h"
#include "engine/core/package_writer.h"
#include "engine/core/tagged_properties.h"
#include "engine/core/bytecode.h"
#include "engine/core/directories.h"
#include "engine/core/frame.h"
#include "engine/core/linker.h"
#include "engine/core/package_scan.h"
#include "engine/core/script_record_writer.h"
#include "engine/core/state.h"
#include "fuzz/tagged_properties_layout.h"
#include "tests/core/package_fixture.h"
#include "tests/core/script_package.h"
#include "tests/core/temp_files.h"
#include "tests/support/bytecode_assembler.h"
#include "tests/support/package_assembler.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vc {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Bytes = std::vector<uint8_t>;
using Op = vm::Opcode;
using PT = PropertyType;

// One corpus input: the file name it gets in its target's directory and its exact content. The
// tests build lists of these, in many cases run them through the reader first, and hand them to
// keep, which checks sizes and writes files only on request.
struct Seed {
    std::string file;
    Bytes bytes;
};

// Takes a view, so the length comes from the argument: a plain literal ends at its first NUL, and
// texts with embedded NULs therefore carry the s suffix. Characters above 127 become the byte of
// the same bits, so \xE9 is stored as 0xE9.
Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Seeds stay small so that even the slow whole-package target runs many.
void keep(const std::string& target, const std::vector<Seed>& seeds) {
    // The size limit is checked on every run, not only when seeds are written. A seed that is too
    // large fails the test but does not stop the writing below.
    for (const Seed& seed : seeds)
        EXPECT_LE(seed.bytes.size(), 4096u) << target << "/" << seed.file;
    // An unset or empty variable leaves the corpus untouched, so an ordinary run only checks.
    const char* corpus = std::getenv("KELVOX_WRITE_SEEDS");
    if (!corpus || !*corpus) return;
    // Files of the same name are replaced. Nothing is deleted, so a seed that was renamed or
    // dropped here stays in the corpus until it is removed by hand.
    for (const Seed& seed : seeds)
        test::writeFile(
            fs::path(corpus) / target / seed.file,
            std::string_view(reinterpret_cast<const char*>(seed.bytes.data()), seed.bytes.size()));
}

TEST(SeedCorpus, Config) {
    ConfigFile game;
    game.path = test::sandboxDir() / "Game.ini";
    game.set("Engine.GameEngine", "ServerPackages", "Core");
    game.set("Engine.GameEngine", "CacheSizeMegs", "4");
    // Adds a second entry under a key that is already there, which gives the file a repeated key.
    // It goes to the last section, so it has to come before the Player section is set.
    game.sections.back().entries.push_back({"ServerPackages", "Engine"});
    game.set("Player", "Name", "Player");
    game.set("Player", "Team", "255");
    game.set("Engine.Input", "F1", "Help | Console");
    ASSERT_TRUE(game.save());

    // A UTF-16 text in little-endian order, opened by its byte order mark. Each 8-bit character is
    // widened by a zero high byte, so \xE9 becomes E9 00, which is U+00E9. The second header
    // differs from the first only in case.
    std::string wide = "\xFF\xFE";
    for (char c : "[Menu]\r\nTitle=Caf\xE9\r\n[menu]\r\nHelp=x\r\n"s)
        wide += {c, '\0'};
    // The low byte comes first, so these two bytes are U+263A, a character that has no 8-bit form.
    wide += "\x3A\x26"; // a unit above 255

    // The seeds with NUL bytes use std::string literals; as plain literals they would be cut at
    // the first NUL.
    const std::vector<Seed> seeds = {
        {"game.ini", bytesOf(test::readFile(game.path))},
        {"reader-rules.ini",
         bytesOf("k=before\n[A]\nline without equals\n; comment\n  ;indented\n[ A ]\nk=1\n"
                 "[a]\na = b = c\n=v\nk=\nk=v ; c\n\tkey\t=\tvalue \t\r\n[A] ; note\n"
                 "[V]\n\vk\f=\vv\f\n[]\nk=1\n[A]\rk=1\r")},
        {"utf16.ini", bytesOf(wide)},
        {"utf8-mark.ini", bytesOf("\xEF\xBB\xBF[A]\nk=1\n[B]\nj=2\n")},
        // Found by fuzz_config: keys that a NUL turned blank-led on save read
        // back as a header or a comment, and sections that reopen another.
        {"nul-led-header-key.ini", bytesOf("[s]\n\0\0[x]=1\n"s)},
        {"nul-led-comment-key.ini", bytesOf("[s]\n\0;k=v\n"s)},
        {"reopened-section.ini", bytesOf("[a\0]\nk=1\n[A ]\nk=2\n\0[x=y]\n"s)},
    };
    // The reader takes a path, so each seed goes through a real file in the sandbox. Only the
    // success of the load is checked, not what was read.
    for (const Seed& seed : seeds) {
        const fs::path file = test::sandboxDir() / seed.file;
        test::writeFile(
            file, std::string_view(reinterpret_cast<const char*>(seed.bytes.data()), seed.bytes.size()));
        ConfigFile config;
        EXPECT_TRUE(config.load(file)) << seed.file;
    }
    // The saved file is read back with names in lower case: lookup ignores case, and both values
    // of the repeated key survive in the order they were added.
    ConfigFile reread;
    ASSERT_TRUE(reread.load(game.path));
    EXPECT_EQ(reread.getAll("engine.gameengine", "serverpackages"),
              (std::vector<std::string>{"Core", "Engine"}));
    keep("fuzz_config", seeds);
}

TEST(SeedCorpus, Names) {
    // The seeds are the bare characters without a terminating NUL; the longest has 63 of them.
    keep("fuzz_names", {{"none", bytesOf("None")},
                        {"class-path", bytesOf("Engine.GameEngine")},
                        {"mixed-case", bytesOf("ServerPACKAGES")},
                        {"eight-bit", bytesOf("Caf\xE9")},
                        {"long", bytesOf(std::string(63, 'n'))}});
}

// Script code in package form whose references and names are their own
// numbers in memory, as the bytecode target converts them.
TEST(SeedCorpus, Bytecode) {
    // One slot for each block below. The blocks bind to their slot by reference and fill it in
    // place, so a further program needs a larger count here as well.
    std::vector<std::pair<std::string, test::BytecodeAssembler>> programs(5);
    {
        auto& [file, a] = programs[0];
        file = "assign-and-return";
        // The target of the assignment comes before its value: local 1 receives 5, is then
        // returned, and a closing return of nothing ends the code.
        a.op(Op::Assign).op(Op::LocalVar).ref(1, 1).op(Op::IntConst).i32(5);
        a.op(Op::Return).op(Op::LocalVar).ref(1, 1);
        a.op(Op::Return).op(Op::Nothing);
    }
    {
        auto& [file, a] = programs[1];
        file = "branch";
        a.op(Op::JumpIfFalse);
        // The jump target is not known yet, so its word is reserved here and filled in once the
        // skipped statement has been emitted.
        size_t slot = a.wordSlot();
        a.op(Op::BoolVar).op(Op::MemberVar).ref(2, 2);
        a.op(Op::Assign).op(Op::MemberVar).ref(3, 3).op(Op::FloatConst).f32(1.5f);
        // At this point the offset is that of the return below, so a false condition skips just
        // the assignment. Patching before the assignment or after the return would aim the jump
        // elsewhere.
        a.patchWord(slot, uint16_t(a.offset()));
        a.op(Op::Return).op(Op::Nothing);
    }
    {
        auto& [file, a] = programs[2];
        file = "switch";
        a.op(Op::Switch).byte(4).op(Op::LocalVar).ref(1, 1);
        a.op(Op::Case);
        // Each case starts with the offset of the next one. This slot is patched after the case's
        // own return, so it points at the second Case token.
        size_t next = a.wordSlot();
        a.op(Op::IntOne).op(Op::Return).op(Op::True);
        a.patchWord(next, uint16_t(a.offset()));
        // The last case has 0xFFFF in place of a next offset, and no value to compare follows it.
        a.op(Op::Case).word(0xFFFF).op(Op::Return).op(Op::False);
        a.op(Op::Return).op(Op::Nothing);
    }
    {
        auto& [file, a] = programs[3];
        file = "calls-and-constants";
        // Arguments follow the call one after another without a count; EndParms closes the list.
        // The calls below are built in the same way, whether by reference, name or native number.
        a.op(Op::FinalCall).ref(4, 4).op(Op::StringConst).text("hello").op(Op::NameConst).name(2, 2);
        a.op(Op::VectorConst).f32(1).f32(2).f32(3).op(Op::EndParms);
        a.op(Op::Context).op(Op::MemberVar).ref(3, 3).word(6).byte(0);
        a.op(Op::VirtualCall).name(5, 5).op(Op::IntConstByte).byte(7).op(Op::EndParms);
        a.native(300).op(Op::IntZero).op(Op::EndParms);
        // A negative reference, where the other programs and calls use positive ones.
        a.native(130).op(Op::ObjectConst).ref(-1, -1).op(Op::NoObject).op(Op::EndParms);
        a.op(Op::Return).op(Op::Nothing);
    }
    {
        auto& [file, a] = programs[4];
        file = "labels";
        // The table has one label, name 6 at offset 0, followed by a closing pair of name 0 and
        // offset 0xFFFF.
        a.op(Op::Stop).op(Op::LabelTable).name(6, 6).u32(0).name(0, 0).u32(0xFFFF);
    }
    std::vector<Seed> seeds;
    for (auto& [file, a] : programs) {
        // The assembler keeps the same program in two forms. The package form is read and must
        // give exactly the memory form, with the position at the end, so a token read with the
        // wrong length shows up in one check or the other.
        const Bytes package = a.packageScript();
        BytecodeInput input{package.data(), package.size(), 0};
        Bytes memory;
        Bytecode::readScript(input, a.refs(), "Fuzz.Code", memory);
        EXPECT_EQ(memory, a.memory()) << file;
        EXPECT_EQ(input.position, package.size()) << file;
        seeds.push_back({file, package});
    }
    keep("fuzz_bytecode", seeds);
}

// Tag blocks written by the package writer against the target's own layout
// and name table.
TEST(SeedCorpus, TaggedProperties) {
    static auto* layouts = new fuzz::Layouts; // kept, as in the target
    UClass& thing = layouts->thing;
    // Makes one tag block: fill changes a block of initial values, and the writer turns it into
    // tags. No block of defaults is passed to compare with.
    auto write = [&](auto&& fill) {
        uint8_t* block = allocateValueBlock(thing.size);
        thing.initializeValues(block);
        fill(block);
        PackageWriter writer(Name("Fuzz"));
        // The names are entered in the order of the target's table before anything is written, so
        // the indices in the tags mean the same names when the target reads them.
        for (const char* name : fuzz::TagNames)
            writer.nameIndex(Name(name));
        Writer out;
        writer.writeTaggedProperties(out, &thing, block, nullptr);
        // Had writing the tags added a name, its index would lie beyond the target's table; the
        // count shows that none was added.
        EXPECT_EQ(writer.names().size(), std::size(fuzz::TagNames));
        // Values such as strings own memory, so they are destroyed before the block that holds
        // them is freed.
        thing.destroyValues(block);
        freeValueBlock(block);
        return out.bytes();
    };
    // Finds the address of a value inside a block: the property's offset, plus index elements,
    // plus the member's offset when a member is named. Where, 1, "X" is thus the X of the second
    // Where. The name has to exist in the layout, as the result of the search is used directly.
    auto element = [&](uint8_t* block, const char* name, int32_t index = 0, const char* member = nullptr) {
        const UProperty* p = nullptr;
        // The last property of that name wins, and when a member is asked for, only properties
        // with a struct count.
        for (const UProperty* q : thing.properties)
            if (q->name == Name(name) && (!member || q->structType)) p = q;
        uint8_t* value = block + p->offset + index * p->elementSize();
        if (member) value += p->structType->findProperty(Name(member))->offset;
        return value;
    };
    const std::vector<Seed> seeds = {
        {"empty", write([](uint8_t*) {})},
        {"scalars", write([&](uint8_t* b) {
             // Only elements 1 and 2 are set; element 0 keeps its initial value, so the tags have
             // to carry array indices.
             int32_t count = 7, last = -1;
             std::memcpy(element(b, "Count", 1), &count, 4);
             std::memcpy(element(b, "Count", 2), &last, 4);
             *element(b, "Mode") = 3;
             // A bool is stored as a 32-bit word here, so four bytes are copied rather than one.
             uint32_t on = 1;
             std::memcpy(element(b, "Flag", 1), &on, 4);
             float speed = 2.5f;
             std::memcpy(element(b, "Speed"), &speed, 4);
             Name tag("Mode");
             std::memcpy(element(b, "Tag"), &tag, sizeof tag);
         })},
        {"texts-and-structs", write([&](uint8_t* b) {
             *reinterpret_cast<std::string*>(element(b, "Label", 1)) = "caf\xE9";
             float x = 1;
             std::memcpy(element(b, "Where", 1, "X"), &x, 4);
             *reinterpret_cast<std::string*>(element(b, "Where", 0, "Text")) = "here";
         })},
        // A struct tag for a property without a struct, then None.
        {"skipped-struct", test::hex("0A 5A 0B 0C 00 00 80 3F 00 00 00 40 00 00 40 40 00")},
    };
    for (const Seed& seed : seeds) {
        // Each seed is read into a fresh block. Ending exactly at the last byte shows that the
        // closing None was found where the block ends, also after the struct that is skipped.
        uint8_t* block = allocateValueBlock(thing.size);
        thing.initializeValues(block);
        PackageReader reader(seed.bytes.data(), seed.bytes.size());
        EXPECT_NO_THROW(objects::readTaggedProperties(&thing, block, reader, *layouts->linker)) << seed.file;
        EXPECT_EQ(reader.tell(), seed.bytes.size()) << seed.file;
        // A value is compared for this seed alone: a string inside a struct, the deepest value
        // that the seeds write.
        if (seed.file == "texts-and-structs") {
            EXPECT_EQ(*reinterpret_cast<std::string*>(element(block, "Where", 0, "Text")), "here");
        }
        thing.destroyValues(block);
        freeValueBlock(block);
    }
    keep("fuzz_tagged_properties", seeds);
}

// Packages that the writer and the raw assembler make: script types with
// records, code and defaults, and bare tables.
std::vector<Seed> packageSeeds() {
    test::WrittenPackage written("FuzzPackage");
    test::TypeBuilder& types = written.types;
    // Linked at once, because the class below uses it as the type of a property and needs its
    // finished layout.
    UStruct* pair = types.structure("Pair").prop(PT::IntProperty, "A").prop(PT::FloatProperty, "B").link();
    UEnum* mode = types.enumeration("EMode", {"Idle", "Busy"});
    auto builder = types.cls("Thing");
    // The class is fetched before its properties are declared, since Ref is a reference to the
    // class itself.
    UClass* thing = builder.get();
    builder.prop(PT::IntProperty, "Count", {.arrayDim = 2})
        .prop(PT::ByteProperty, "Mode", {.enumType = mode})
        .prop(PT::StrProperty, "Label")
        .prop(PT::StructProperty, "Where", {.structType = pair})
        .prop(PT::BoolProperty, "Flag")
        .prop(PT::NameProperty, "Tag")
        .prop(PT::ObjectProperty, "Ref", {.propertyClass = thing});
    auto add = types.function("Add", thing);
    add.param(PT::IntProperty, "X").ret(PT::IntProperty);
    // Two statements of two bytes each: return 1, then the closing return of nothing.
    add.get()->script = {uint8_t(Op::Return), uint8_t(Op::IntOne), uint8_t(Op::Return), uint8_t(Op::Nothing)};
    // Linking comes after the last property and before the default object, whose values are
    // reached through the property offsets.
    builder.link();
    UObject* defaults = types.defaultObject(thing);
    int32_t count = 3;
    // Sets Count[0] alone; Count[1] keeps its initial value.
    std::memcpy(defaults->values + thing->findProperty(Name("Count"))->offset, &count, 4);
    *reinterpret_cast<std::string*>(defaults->values + thing->findProperty(Name("Label"))->offset) = "label";
    written.add(pair);
    written.add(mode);
    written.add(thing);
    const Bytes script = bytesOf(test::readFile(written.install()));

    test::PackageAssembler raw;
    // None has to be added first: it gets index 0, the byte that ends the tag lists of both
    // exports below.
    const int32_t none = raw.addName("None"), core = raw.addName("Core"), cls = raw.addName("Class");
    const int32_t object = raw.addName("Object"), fuzz = raw.addName("Fuzz"), count2 = raw.addName("Count");
    (void)none;
    // The inner import, the package Core, is made first, and its reference becomes the outer of
    // the imported class Object.
    const int32_t objectClass =
        raw.addImport({core, cls, raw.addImport({core, raw.addName("Package"), 0, core}), object});
    // Count=5 as an int tag, then None.
    raw.addExport(
        {.classIndex = objectClass, .objectName = fuzz, .data = {uint8_t(count2), 0x02, 5, 0, 0, 0, 0}});
    raw.addExport({.classIndex = 0, .objectName = object, .data = {0}});

    // The assembler is copied, not its output, so build makes the whole file again with the other
    // version number and the same tables.
    test::PackageAssembler old = raw;
    old.fileVersion = 61;
    return {{"script-types.v", script}, {"tables.v", raw.build()}, {"version-61.v", old.build()}};
}

TEST(SeedCorpus, Packages) {
    const std::vector<Seed> seeds = packageSeeds();
    // Both targets get the same bytes, and parsing them as a package file is the check for both.
    for (const Seed& seed : seeds)
        EXPECT_NO_THROW(PackageFile::fromBytes(seed.bytes, seed.file)) << seed.file;
    keep("fuzz_package_file", seeds);
    keep("fuzz_package_load", seeds);
}

TEST(SeedCorpus, ConsoleLines) {
    // Lines of the command language; every line is a valid input.
    const char* const lines[] = {
        "getping",     "SetRes 1024x768",    "set Engine.Pawn Health 7", "get ini:Engine.Engine.ViewportManager UIScale",
        "actorlist Pawn", "actorstats",      "inspect LevelInfo0",       "touch Crate0",
        "giveitem Engine.Inventory",         "invlist",                  "lookat 100 0 50",
        "lookat_actor Crate0",               "teleport 10 20 30 16384",  "keyname -1",
        "set_binding F1 Jump",               "musicstatus",              "soundlist",
        "mapname",     "set ini:Engine.Engine.AudioDevice SoundVolume 128", "Suicide now"};
    std::vector<Seed> seeds;
    // Files are numbered by position, so a line added at the end leaves the names of the others as
    // they are, while one put in the middle shifts those after it.
    for (size_t i = 0; i < std::size(lines); ++i)
        seeds.push_back({"line-" + std::to_string(i), bytesOf(lines[i])});
    keep("fuzz_console_command", seeds);
}

TEST(SeedCorpus, InputBindings) {
    // [Engine.Input] texts; each gives the section at least one entry.
    const char* const sections[] = {
        "Space=Jump\r\nSPACE=Fire\r\n",
        "A=Button bFire|Fire\r\nB=OnRelease Jump\r\n",
        "MouseX=Axis aMouseX Speed=6.0\r\nMouseY=Axis aMouseY SPEED=-6.0\r\nY=Axis aBaseY Speed=300\r\n",
        "Aliases[0]=(Command=\"Button bFire\",Alias=Hop)\r\n"
        "Aliases[1]=(Alias=Outer,Command=\"Hop|Jump\")\r\nA=Hop\r\nB=Outer\r\n",
        "Aliases[0]=(Command=\"Duck\",Alias=)\r\nAliases[1]=(command=\"Duck\",Alias=X)\r\n"
        "Aliases[=Foo\r\nBogus=Foo\r\n",
        "F1=set_binding F1 Jump|Button bFire\r\nF2=set Input F3 Toggle bDuck\r\nF3=Pulse bRun\r\n",
        "OEMClear=Button bFire\r\nNone=Jump\r\nMouseWheelUp=Axis aForward Speed=1e30\r\n",
        "Enter= | |Toggle bDuck||OnRelease Suicide\r\n",
    };
    std::vector<Seed> seeds;
    for (size_t i = 0; i < std::size(sections); ++i) {
        ConfigFile file;
        // The header is added only for this check; the seed itself holds just the lines below it.
        // A text from which no entry can be read would fail here.
        file.merge("[Engine.Input]\r\n" + std::string(sections[i]));
        EXPECT_FALSE(file.sectionEntries("Engine.Input").empty()) << sections[i];
        seeds.push_back({"section-" + std::to_string(i), bytesOf(sections[i])});
    }
    keep("fuzz_input_bindings", seeds);
}

// Property texts: the first byte picks the target's property (plain byte,
// enumerated byte, int, bool, float, name, two texts, an object, an actor, a
// class, a struct, an array), the rest is the text.
TEST(SeedCorpus, PropertyTexts) {
    const std::pair<uint8_t, std::string_view> texts[] = {
        {0, "300"},
        {1, "mode_busy"},
        {2, "-2147483648"},
        {3, "TRUE"},
        {4, "1e-7"},
        {4, "-inf"},
        {5, "SomeName"},
        {6, "\"quoted\""},
        {7, "plain text"},
        {8, "Class'Engine.Actor'"},
        {8, "none"},
        {9, "Engine.Actor"},
        {10, "Engine.Actor"},
        {11, "(X=1.5,Tag=T,Text=\"a,b\",Count[1]=3,Mode=MODE_Busy,Nested=(A=2,B=\"(x)\"),Ref=Class'Core.Object',"
             "On=True)"},
        {12, "(1,2)"},
    };
    std::vector<Seed> seeds;
    for (size_t i = 0; i < std::size(texts); ++i) {
        // Braces make a vector of one byte, the selector; the text is appended without a
        // terminator. {0, "300"} becomes the four bytes 00 33 30 30.
        Bytes bytes{texts[i].first};
        bytes.insert(bytes.end(), texts[i].second.begin(), texts[i].second.end());
        seeds.push_back({"text-" + std::to_string(i), bytes});
    }
    keep("fuzz_property_text", seeds);
}

TEST(SeedCorpus, LibraryLists) {
    const std::vector<Seed> seeds = {
        {"list", bytesOf("\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/a/games\"\n\t}\n\t\"1\"\n\t{\n"
                         "\t\t\"path\"\t\t\"/mnt/more \\\"games\\\"\"\n\t\t\"label\"\t\t\"\"\n\t}\n}\n")},
        {"escapes-and-bare-words", bytesOf("path /bare/word\r\n\"path\" \"C:\\\\Games\\\\x\"\npath \"unclosed\n")},
    };
    // Each list has to yield at least one path, the second one in spite of its bare words and a
    // quote that is never closed. The paths themselves are not compared.
    for (const Seed& seed : seeds)
        EXPECT_FALSE(libraryListPaths(std::string_view(reinterpret_cast<const char*>(seed.bytes.data()),
                                                       seed.bytes.size()))
                         .empty())
            << seed.file;
    keep("fuzz_library_list", seeds);
}

// Connect addresses (first byte even) and the fault variables (odd; values
// separated by NUL).
TEST(SeedCorpus, NetAddresses) {
    // In the fault seeds the literals are split because an escape takes in the digits after it:
    // "\0" directly followed by 10 would become the single character \010, and \x01 followed by 1
    // would be a longer hex number.
    keep("fuzz_net_address", {{"dotted", bytesOf("\0127.0.0.1:7777"s)},
                              {"name", bytesOf("\0example.host"s)},
                              {"unresolved", bytesOf("\0xno-such-host:80"s)},
                              {"two-colons", bytesOf("\0::1"s)},
                              {"faults", bytesOf("\x01" "1.5\0" "80\0" "10\0" "50"s)},
                              {"odd-faults", bytesOf("\x01nan\0-5\0inf\0" "200"s)}});
}

// A saved game: an object of a class of its own in a state, resuming at a
// statement with a latent action, and one whose resume point lies inside a
// token.
TEST(SeedCorpus, SavedGames) {
    UClass* coreObject = test::bootMinimalCore();
    test::TypeBuilder types(test::TypeBuilder::Registered{}, "Saved");
    UClass* cls = types.cls("Thing", coreObject).get();
    UState* state = types.state("S", cls).get();
    // 0xFFFF stands for a state without a label table.
    state->labelTableOffset = 0xFFFF;
    // The constant takes bytes 0 to 4, its token and a four-byte value of 7; the two Nothing
    // tokens are at 5 and 6. Offset 5 therefore starts a token, while offset 2 lies within the
    // value.
    state->script = {uint8_t(Op::IntConst), 7, 0, 0, 0, uint8_t(Op::Nothing), uint8_t(Op::Nothing)};
    types.defaultObject(cls);
    PackageWriter writer(Name("Saved"));
    writer.addExport(cls, cls->outer);
    writer.addExport(state, state->outer);
    for (auto [name, offset] : {std::pair{"Waiting", 5}, std::pair{"InsideToken", 2}}) {
        UObject* object = types.instance(cls, name);
        StateFrame& frame = object->stateFrame();
        frame.state = state;
        frame.node = state;
        // Points into the script's own storage, so the script must be complete before this and
        // must not change until the package is saved.
        frame.code = state->script.data() + offset;
        frame.latentAction = 256;
        writer.addExport(object, object->outer);
    }
    // Has to be in place before save, which writes out the class and the state with its code.
    installScriptRecordWriter(writer);
    const fs::path file = test::sandboxDir() / "Saved.v";
    std::string error;
    ASSERT_TRUE(writer.save(file, &error)) << error;

    Linker* linker = objects::openLinkerFromFile(Name("Saved"), file, true);
    // References to exports count from 1, so the loop runs up to and including the number of
    // exports. Loading each of them makes the reader restore both state frames.
    for (int32_t i = 1; i <= int32_t(linker->packageFile().exports().size()); ++i)
        objects::ensureLoaded(linker->objectAt(i));
    // Exactly one problem is expected, from InsideToken at offset 2; Waiting resumes at offset 5
    // and loads without one. The file is kept with both objects, so the target starts from an
    // accepted and a rejected resume point.
    EXPECT_EQ(objects::loadProblems().size(), 1u);
    keep("fuzz_saved_game", {{"state-frames.v", bytesOf(test::readFile(file))}});
}

} // namespace
} // namespace vc
