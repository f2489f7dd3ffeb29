/*
 * Checks how the engine answers script questions about maps, the current URL and the object
 * entries advertised in .int files. The fixture builds a game folder in the sandbox, starts the
 * engine on it and keeps one script object; the helpers call that object's script functions and
 * turn results or out values into plain strings to compare. The files have to be written before
 * the engine starts, because the entries are read a single time. The field parser and the wrap
 * arithmetic need no engine and are called directly.
 */
#include "engine/natives/content_natives.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/vm/script_call.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace vc {
namespace {

namespace fs = std::filesystem;

// The entries are read once per process: every test here starts the engine
// on game data of its own (the kit's packages, these .int files and maps),
// so each must run in a process of its own, as ctest runs them.
class ContentNatives : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::sandboxDir() / "game";
        fs::create_directories(root / "System");
        // copy_file fails on a target that already exists, so the sandbox folder has to start
        // without these files.
        for (const fs::directory_entry& entry : fs::directory_iterator(test::kitGameDataDir() / "System"))
            fs::copy_file(entry.path(), root / "System" / entry.path().filename());
        // Four entries count here: one class entry and three Texture entries whose names all begin
        // with Soldier. The entry under [Other] would match Base.Widget, so it would show up in
        // the Widget lists if the section were ignored.
        write("System/A.int", "[Public]\r\n"
                              "Object=(Name=Base.First,Class=Class,MetaClass=Base.Widget,Description=\"First, of A\")\r\n"
                              "Object=(Name=Soldier.Skin1,Class=Texture,Description=\"Skin one\")\r\n"
                              "Object=(Name=Soldier,Class=Texture)\r\n"
                              "Object=(Name=SoldierX.Skin1,Class=Texture,Description=X)\r\n"
                              "[Other]\r\n"
                              "Object=(Name=Base.Hidden,Class=Class,MetaClass=Base.Widget)\r\n");
        // The upper-case extension and the lower-case "texture" must both be accepted. Lone.Skin1
        // is deliberately a Class entry: the package Lone then has a bare Texture entry but no
        // Texture entry named below it.
        write("System/C.INT", "[Public]\r\n"
                              "Object=(Name=Lone,Class=Texture)\r\n"
                              "Object=(Name=LoneX.Skin1,Class=texture)\r\n"
                              "Object=(Name=Lone.Skin1,Class=Class,MetaClass=Base.Skin)\r\n");
        // The lower-case file name sorts after C.INT byte by byte. The Preferences line is no
        // entry, NotAClass fails on its Class, X.Y fails because WidgetX is merely longer than
        // Widget, and the last line shows that key, class and metaclass ignore case.
        write("System/b.int", "[Public]\r\n"
                              "Object=(Name=Other.Second,Class=Class,MetaClass=Other.Widget,Description=Second)\r\n"
                              "Preferences=(Caption=\"Not an object\",Class=Class,MetaClass=Base.Widget)\r\n"
                              "Object=(Name=Base.NotAClass,Class=Texture,MetaClass=Base.Widget)\r\n"
                              "Object=(Name=X.Y,Class=Class,MetaClass=Base.WidgetX)\r\n"
                              "object=(Name=Base.Third,Class=class,MetaClass=base.WIDGET)\r\n");
        write("System/Notes.txt", "[Public]\r\nObject=(Name=Txt.Thing,Class=Texture)\r\n");
        fs::create_directories(root / "Maps" / "Sub");
        // Sub and Zulu.txt are there to show that map names are plain folder entries, with no
        // filter on extension or kind.
        for (const char* map : {"AR-One.vkm", "Beta.vkm", "alpha.vkm", "Zulu.txt", "ar-two.map"})
            write(std::string("Maps/") + map, "");
        // Comes after the writes: a file added once the entries have been read is not seen.
        startEngine(root.string());
        caller = objects::constructObject(objects::findClass("EngineTest.TestBot"),
                                          objects::findOrCreatePackage(Name("ContentTests")), Name(), 0);
        ASSERT_NE(caller, nullptr);
    }

    // Binary mode keeps the \r\n line ends exactly as given. The temporary stream closes at the
    // end of the statement, so the file is complete when this returns; the parent folder must
    // already exist, as a failed open is not reported.
    void write(const std::string& path, const std::string& text) {
        std::ofstream(root / path, std::ios::binary) << text;
    }

    // A finished call, kept for its result and out values.
    struct Made {
        // Has to outlive invoke(), since the result and the out parameters are read from it
        // afterwards.
        ScriptCall call;
        Made(UObject* on, const char* function)
            : call(ScriptCall::forFunction(on, on->objectClass->findFunction(Name(function)))) {}
        ScriptCall* operator->() { return &call; }
    };
    // Calls the caller's function with the arguments the fill adds.
    template <typename Fill> std::unique_ptr<Made> call(const char* function, Fill fill) {
        // An unknown function is reported through valid() under its name, yet the call still goes
        // on, because EXPECT does not return.
        auto made = std::make_unique<Made>(caller, function);
        EXPECT_TRUE(made->call.valid()) << function;
        fill(made->call);
        made->call.invoke();
        return made;
    }
    // "(none)" stands for a call that gave no string at all, which keeps it apart from the empty
    // string the native answers when nothing matches.
    std::string mapName(const std::string& prefix, const std::string& current, int32_t step) {
        return call("GetMapName", [&](ScriptCall& c) { c.addString(prefix).addString(current).addInt(step); })
            ->call.returnAs<std::string>()
            .value_or("(none)");
    }
    std::string nextInt(const std::string& metaClass, int32_t index) {
        return call("GetNextInt", [&](ScriptCall& c) { c.addString(metaClass).addInt(index); })
            ->call.returnAs<std::string>()
            .value_or("(none)");
    }
    // Parameters count from 0, so 2 and 3 are the two out strings. They start with old text so
    // that an expected empty string proves the native cleared them rather than left them alone.
    std::pair<std::string, std::string> nextIntDesc(const std::string& metaClass, int32_t index) {
        auto made = call("GetNextIntDesc", [&](ScriptCall& c) {
            c.addString(metaClass).addInt(index).addString("old entry").addString("old description");
        });
        return {made->call.paramAs<std::string>(2).value_or("(none)"), made->call.paramAs<std::string>(3).value_or("(none)")};
    }
    // The out strings are parameters 3 and 4 here, after prefix, current and step, and are filled
    // beforehand for the same reason as in nextIntDesc.
    std::pair<std::string, std::string> nextSkin(const std::string& prefix, const std::string& current,
                                                 int32_t step) {
        auto made = call("GetNextSkin", [&](ScriptCall& c) {
            c.addString(prefix).addString(current).addInt(step).addString("old").addString("old");
        });
        return {made->call.paramAs<std::string>(3).value_or("(none)"), made->call.paramAs<std::string>(4).value_or("(none)")};
    }
    // A call without a result counts as false, so a broken call can only fail the cases that
    // expect true.
    bool validSkinPackage(const std::string& package) {
        return call("CheckValidSkinPackage", [&](ScriptCall& c) { c.addString(package).addString("Mesh"); })
            ->call.returnAs<bool>()
            .value_or(false);
    }

    // The game folder handed to the engine; paths given to write() are relative to it.
    fs::path root;
    UObject* caller = nullptr;
};

TEST(IntObjectFields, TheFieldRule) {
    // A quoted value runs to the next quote, so "A, b" keeps its comma; without a closing quote it
    // takes all the rest, the parenthesis included. An unquoted value ends at a comma or
    // parenthesis. Field names match by exact case, so "name=" does not answer for Name, and a
    // missing field gives an empty string.
    const struct {
        const char* value;
        const char* field;
        const char* expected;
    } cases[] = {
        {"(Name=Pkg.Thing,Class=Class,MetaClass=Base.Widget,Description=\"A, b\")", "Name", "Pkg.Thing"},
        {"(Name=Pkg.Thing,Class=Class,MetaClass=Base.Widget,Description=\"A, b\")", "Class", "Class"},
        {"(Name=Pkg.Thing,Class=Class,MetaClass=Base.Widget,Description=\"A, b\")", "MetaClass", "Base.Widget"},
        {"(Name=Pkg.Thing,Class=Class,MetaClass=Base.Widget,Description=\"A, b\")", "Description", "A, b"},
        // Class is not found inside MetaClass, nor a name inside another.
        {"(MetaClass=Base.Widget)", "Class", ""},
        {"(MetaClass=Base.Widget,Class=Texture)", "Class", "Texture"},
        {"(XName=A,Name=B)", "Name", "B"},
        // A counted name without "=" is passed over.
        {"(Name,Name=X)", "Name", "X"},
        {"Name=AtStart", "Name", "AtStart"},
        {"(Description=\"Unclosed, rest)", "Description", "Unclosed, rest)"},
        {"(Description=\"\")", "Description", ""},
        {"(Name=)", "Name", ""},
        {"(Name=", "Name", ""},
        {"(Class=Texture)", "Name", ""},
        {"(name=Lower)", "Name", ""},
        {"", "Name", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(intObjectField(c.value, c.field), c.expected) << c.value << " " << c.field;
}

TEST(WrapPosition, WrapsBothWaysWithoutOverflow) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    // The result is k + step reduced into 0..n-1, also for negative sums: 1 - 7 = -6 gives 0 of 3.
    // With kMin, 0 - 2,147,483,648 leaves -2 after whole sixes, which is 4. The sum does not fit
    // 32 bits at either extreme, so it needs a wider type.
    const struct {
        size_t k;
        int32_t step;
        size_t n;
        size_t expected;
    } cases[] = {
        {2, 1, 3, 0}, {0, -1, 3, 2}, {1, 7, 3, 2}, {1, -7, 3, 0}, {0, 0, 1, 0},
        // 4 + 2^31 - 1 = 2,147,483,651 = 6 x 357,913,941 + 5.
        {4, kMax, 6, 5}, {0, kMin, 6, 4}, {5, kMin, 6, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wrapPosition(c.k, c.step, c.n), c.expected) << c.k << " " << c.step << " " << c.n;
}

TEST_F(ContentNatives, MapNamesWrapInSortedOrder) {
    // Sorted byte-wise: AR-One.vkm Beta.vkm Sub Zulu.txt alpha.vkm ar-two.map
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    // The prefix ignores case but the current name does not: "ar-one.vkm" is not found among the
    // two ar- maps, so the answer is the first match instead of the one after it. An unknown
    // current gives the first match even for step -1. A prefix longer than the name matches
    // nothing.
    const struct {
        const char* prefix;
        const char* current;
        int32_t step;
        const char* expected;
    } cases[] = {
        {"", "Missing.vkm", -1, "AR-One.vkm"},
        {"", "ar-two.map", 1, "AR-One.vkm"},
        {"", "AR-One.vkm", -1, "ar-two.map"},
        {"", "Beta.vkm", 1, "Sub"},
        {"", "Sub", 1, "Zulu.txt"},
        {"", "Beta.vkm", 0, "Beta.vkm"},
        {"ar-", "ar-one.vkm", 1, "AR-One.vkm"},
        {"ar-", "AR-One.vkm", 1, "ar-two.map"},
        {"AR-TWO", "ar-two.map", -3, "ar-two.map"},
        {"ar-two.map.longer", "", 0, ""},
        {"nothing", "", 0, ""},
        {"", "alpha.vkm", kMax, "ar-two.map"},
        {"", "AR-One.vkm", kMin, "alpha.vkm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mapName(c.prefix, c.current, c.step), c.expected)
            << c.prefix << " " << c.current << " " << c.step;
    // Unlike the entries, the folder is read again on each call: once it is gone the answer is
    // empty. It must be removed before a plain file can take its name.
    fs::remove_all(root / "Maps");
    EXPECT_EQ(mapName("", "", 0), "");
    write("Maps", "a file, not a folder");
    EXPECT_EQ(mapName("", "", 0), "");
}

TEST_F(ContentNatives, UrlMapIsTheUrlWithoutOptionsAndExtension) {
    auto urlMap = [&] {
        return call("GetURLMap", [](ScriptCall&) {})->call.returnAs<std::string>().value_or("(none)");
    };
    EXPECT_EQ(urlMap(), "");
    // Before this object exists the answer is empty; from here on the native reads the url of this
    // world.
    World world;
    // The text ends at the first ? or #, and only the last extension goes: dir/x.y.z keeps
    // dir/x.y.
    const std::pair<const char*, const char*> cases[] = {
        {"Dawnvista.vkm?Name=Player", "Dawnvista"}, {"A#B.c?x", "A"}, {"Plain", "Plain"},
        {"dir/x.y.z", "dir/x.y"},                   {"", ""},         {"?x.y", ""},
    };
    for (const auto& [url, expected] : cases) {
        world.url = url;
        EXPECT_EQ(urlMap(), expected) << url;
    }
}

TEST_F(ContentNatives, EntriesOfAMetaClassInFileOrder) {
    const std::vector<IntEntry>& entries = intEntries();
    ASSERT_FALSE(entries.empty());
    // A.int, then C.INT, then b.int: case-sensitive path order; Notes.txt and other sections are not read.
    EXPECT_EQ(entries.front().Name, "Base.First");
    EXPECT_EQ(entries.front().Description, "First, of A");
    // A.int supplies indices 0 to 3, so index 4 is the first entry of C.INT.
    EXPECT_EQ(entries[4].Name, "Lone");
    EXPECT_EQ(entries.back().Name, "Base.Third");
    // 4 from A.int, 3 from C.INT and 4 from b.int.
    EXPECT_EQ(entries.size(), 11u);

    // A name with a dot must equal the whole metaclass; one without a dot is compared with the
    // part after the dot, so Widget finds both packages. The package part alone, "Base", finds
    // nothing.
    const struct {
        const char* metaClass;
        std::vector<std::string> names;
    } cases[] = {
        {"Widget", {"Base.First", "Other.Second", "Base.Third"}},
        {"widget", {"Base.First", "Other.Second", "Base.Third"}},
        {"Base.Widget", {"Base.First", "Base.Third"}},
        {"BASE.WIDGET", {"Base.First", "Base.Third"}},
        {"Other.Widget", {"Other.Second"}},
        {"Base", {}},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(nextInt(c.metaClass, int32_t(i)), c.names[i]) << c.metaClass << " " << i;
        // One past the last match, and a negative index, end the list with an empty string; script
        // can count up until it sees one.
        EXPECT_EQ(nextInt(c.metaClass, int32_t(c.names.size())), "") << c.metaClass;
        EXPECT_EQ(nextInt(c.metaClass, -1), "") << c.metaClass;
    }
    EXPECT_EQ(nextIntDesc("Widget", 0), std::make_pair(std::string("Base.First"), std::string("First, of A")));
    EXPECT_EQ(nextIntDesc("Widget", 2), std::make_pair(std::string("Base.Third"), std::string()));
    EXPECT_EQ(nextIntDesc("Widget", 3), std::make_pair(std::string(), std::string()));
    EXPECT_EQ(nextIntDesc("Widget", -1), std::make_pair(std::string(), std::string()));
}

TEST_F(ContentNatives, SkinsWrapAmongTextureEntries) {
    using Skin = std::pair<std::string, std::string>;
    const Skin one{"Soldier.Skin1", "Skin one"}, bare{"Soldier", ""}, x{"SoldierX.Skin1", "X"};
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    // Soldier matches three entries in file order: one, bare, x. An unknown current gives the last
    // for step -1 and the first for other steps, which differs from the map names, and here
    // current ignores case. For kMax, 0 + 2,147,483,647 leaves 1 after whole threes, hence bare.
    const struct {
        const char* prefix;
        const char* current;
        int32_t step;
        Skin expected;
    } cases[] = {
        {"Soldier", "Unknown", -1, x},
        {"Soldier", "Unknown", 0, one},
        {"Soldier", "Unknown", 5, one},
        {"soldier", "soldier.skin1", 1, bare},
        {"Soldier", "Soldier.Skin1", -1, x},
        {"Soldier", "SoldierX.Skin1", 1, one},
        {"Soldier", "Soldier.Skin1", kMax, bare},
        {"Soldier", "SoldierX.Skin1", kMin, one},
        {"SoldierX", "", 0, x},
        {"Nobody", "", 0, {"", ""}},
        // An empty prefix takes every Texture entry: the last is b.int's.
        {"", "", -1, {"Base.NotAClass", ""}},
        {"", "Base.NotAClass", 1, one},
        {"", "Soldier.Skin1", -1, {"Base.NotAClass", ""}},
        {"", "SoldierX.Skin1", 1, {"Lone", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nextSkin(c.prefix, c.current, c.step), c.expected) << c.prefix << " " << c.current << " " << c.step;
}

TEST_F(ContentNatives, ValidSkinPackagesAdvertiseLongerTextureNames) {
    // A package is valid when a Texture entry is named package, dot and something more. Lone fails
    // since its dotted entry is a Class, Soldie fails since no dot follows it, and Base passes
    // through Base.NotAClass.
    const std::pair<const char*, bool> cases[] = {
        {"Soldier", true}, {"soldier", true},   {"SoldierX", true}, {"Lone", false},
        {"LONEX", true},   {"Soldie", false},   {"", false},        {"Base", true},
    };
    for (const auto& [package, valid] : cases)
        EXPECT_EQ(validSkinPackage(package), valid) << package;
    // Read once: a file added later is not seen.
    write("System/Late.int", "[Public]\r\nObject=(Name=Late.Skin1,Class=Texture)\r\n");
    EXPECT_FALSE(validSkinPackage("Late"));
    EXPECT_EQ(nextSkin("Late", "", 0), std::make_pair(std::string(), std::string()));
}

} // namespace
} // namespace vc
