/*
 * Checks the console from its text helpers up to whole command lines. The fixture's run hands a
 * line to execConsoleCommand, returns the answer and leaves the captured standard error in errors,
 * so a test can tell a word that was taken in silence from one that was not recognized. Side
 * effects are read back from recorded host hook calls, object fields, ini files and recorded
 * volume calls. Tests that need a world load a map first; the others run without one, which is
 * itself one of the cases checked.
 */
#include "tests/natives/console_fixture.h"

#include "engine/audio/audio_system.h"
#include "engine/natives/host_hooks.h"
#include "engine/vm/conversions.h"
#include "tests/core/temp_files.h"

#include <gmock/gmock.h>

#include <array>
#include <fstream>
#include <iterator>

namespace vc::audio {
// Returns the list by reference, so IniForms can empty it before counting calls. The first float
// of an entry follows SoundVolume and the second MusicVolume.
std::vector<std::array<float, 3>>& setVolumesCalls();
}

namespace vc {
namespace {

using test::ConsoleTest;
using test::HostHookRecorder;

// Binary mode keeps the bytes as they are on disk. The checks below look for "\r\n" in the text,
// and a text-mode read may turn that into "\n" on some platforms. A file that cannot be opened
// reads as an empty string.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ConsoleText, TrimAndSplit) {
    EXPECT_EQ(trimSpaces(" \t\r\n a b \n\r\t "), "a b");
    EXPECT_EQ(trimSpaces("  "), "");
    // Space and tab end a word, but CR and LF do not: "a\r\nb" stays one word, although trimSpaces
    // strips both at the ends. The rest loses its outer blanks and keeps its inner ones, so "
    // set\tA  B  C " gives "set" and "A  B  C".
    const struct {
        const char* text;
        const char* word;
        const char* rest;
    } cases[] = {
        {"", "", ""},
        {"  word  ", "word", ""},
        {" set\tA  B  C ", "set", "A  B  C"},
        {"a\r\nb", "a\r\nb", ""},
    };
    for (const auto& c : cases) {
        auto [word, rest] = splitFirstWord(c.text);
        EXPECT_EQ(word, c.word) << c.text;
        EXPECT_EQ(rest, c.rest) << c.text;
    }
}

TEST(ConsoleText, NumbersOutOfRangeAreNotRead) {
    // end is the position after the last character read, counting skipped blanks: " 42x" stops at
    // 3, before the x. Both int32 limits are read, and one step beyond either is refused rather
    // than clamped. A refused text ends with value and position at 0, where they started.
    const struct {
        const char* text;
        bool read;
        int32_t value;
        size_t end;
    } ints[] = {
        {" 42x", true, 42, 3},
        {"-2147483648", true, INT32_MIN, 11},
        {"2147483647", true, INT32_MAX, 10},
        {"2147483648", false, 0, 0},
        {"99999999999", false, 0, 0},
        {"-2147483649", false, 0, 0},
        {"x1", false, 0, 0},
        {"-", false, 0, 0},
        {"", false, 0, 0},
        {"+7", true, 7, 2},
    };
    for (const auto& c : ints) {
        size_t pos = 0;
        int32_t value = 0;
        EXPECT_EQ(scanInt(c.text, pos, value), c.read) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(pos, c.end) << c.text;
    }
    // Overflow is refused here too, and so are "nan" and "inf", which the C library's own float
    // parsing would accept. The accepted values have exact binary forms, so they can be compared
    // without a tolerance.
    const struct {
        const char* text;
        bool read;
        float value;
    } floats[] = {{" 1.5 2", true, 1.5f}, {"-3e2", true, -300.0f}, {"1e999", false, 0.0f},
                  {"nan", false, 0.0f},   {"inf", false, 0.0f},    {"abc", false, 0.0f}};
    for (const auto& c : floats) {
        size_t pos = 0;
        float value = 0.0f;
        EXPECT_EQ(scanFloat(c.text, pos, value), c.read) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST_F(ConsoleTest, BlankAndUnknownLinesAndWordCase) {
    EXPECT_EQ(run(""), "");
    EXPECT_EQ(run(" \t \r\n"), "");
    EXPECT_EQ(errors, "");
    EXPECT_EQ(run("  NoSuchWord  a   b "), "");
    // The message repeats the line as typed, with its outer and inner blanks, and not the trimmed
    // word.
    EXPECT_EQ(errors, "unrecognized command:   NoSuchWord  a   b \n");

    // One word whatever its case; without a world the world words fall through.
    HostHookRecorder hooks;
    for (const char* line : {"GETPING", "getping", "GetPing"})
        EXPECT_EQ(run(line), "0") << line;
    for (const char* line : {"actorlist Pawn", "mapname", "touch X", "teleport 1 2 3", "lookat 1 2 3"}) {
        EXPECT_EQ(run(line), "") << line;
        EXPECT_EQ(errors, std::string("unrecognized command: ") + line + "\n");
    }
    // Neither getping nor the lines that fell through may reach the host.
    EXPECT_TRUE(hooks.calls.empty());
}

TEST_F(ConsoleTest, HostHooks) {
    {
        // The recorder lives only in this inner block, so the checks after it run with no hooks in
        // place.
        HostHookRecorder hooks;
        // With no LocalMap key, disconnect travels to the built-in map name in the table below.
        // The key is set after the loop to show that it takes over.
        test::eraseIniKey(config::gameIni(), "URL", "LocalMap");
        // The number that ends a travel entry depends on the word: 1 for open, 0 for start and
        // disconnect, 2 for servertravel. SetRes needs two positive numbers joined by an x with no
        // blank between them. A zero, negative, missing or overflowing size calls no hook, yet the
        // word still counts as taken, so errors stays empty.
        const struct {
            const char* line;
            const char* answer;
            std::vector<std::string> calls;
        } cases[] = {
            {"open DM-A?Name=X", "", {"travel DM-A?Name=X 1"}},
            {"START  B ", "", {"travel B 0"}},
            {"servertravel C", "", {"travel C 2"}},
            {"disconnect", "", {"travel Dawnvista.vkm 0"}},
            {"reconnect", "", {"reconnect"}},
            {"exit", "", {"exit"}},
            {"quit", "", {"exit"}},
            {"SetRes 1024x768", "", {"setResolution 1024 768"}},
            {"SetRes 0x768", "", {}},
            {"SetRes 1024", "", {}},
            {"SetRes 1024 x768", "", {}},
            {"SetRes 99999999999x768", "", {}},
            {"SetRes 1024x-768", "", {}},
            {"GetCurrentRes", "800x600", {"currentResolution"}},
            {"GetRes", "640x480 800x600", {"resolutionList"}},
            {"GetColorDepths", "32", {}},
            {"getcurrentcolordepth", "32", {}},
            {"EndFullscreen", "", {"endFullscreen"}},
            {"ToggleFullscreen", "", {"toggleFullscreen"}},
            {"shot", "", {"screenshot"}},
            {"RMODE 3", "", {}},
            {"flush", "", {}},
        };
        for (const auto& c : cases) {
            // The recorder adds to one list, so it is emptied before each line to keep the calls
            // of earlier cases out of the comparison.
            hooks.calls.clear();
            EXPECT_EQ(run(c.line), c.answer) << c.line;
            EXPECT_EQ(hooks.calls, c.calls) << c.line;
            EXPECT_EQ(errors, "") << c.line;
        }
        config::gameIni().set("URL", "LocalMap", "Home.vkm");
        hooks.calls.clear();
        run("disconnect");
        EXPECT_EQ(hooks.calls, std::vector<std::string>{"travel Home.vkm 0"});
    }
    // Without hooks, as in the editor: nothing is called, and disconnect is
    // not taken by its row.
    EXPECT_EQ(run("GetCurrentRes"), "");
    // Still taken without hooks: no answer and no error, unlike disconnect below.
    EXPECT_EQ(run("open X"), "");
    EXPECT_EQ(errors, "");
    EXPECT_EQ(run("disconnect"), "");
    EXPECT_EQ(errors, "unrecognized command: disconnect\n");
}

TEST_F(ConsoleTest, ServerTravelInANetWorldRaisesTheEvent) {
    test::TestMapBuilder& map = roomMap("NetMap");
    World& w = loadWorld(map, "NetMap");
    HostHookRecorder hooks;
    run("servertravel X");
    EXPECT_EQ(hooks.calls, std::vector<std::string>{"travel X 2"});

    hooks.calls.clear();
    // The test LevelInfo's ServerTravel keeps what it is given.
    UObject* mapLevelInfo = w.levelInfo;
    // Built directly instead of being spawned, and put in the place of the map's LevelInfo,
    // because its script event stores both arguments where the test can read them.
    UObject* levelInfo =
        objects::constructObject(cls("ConsoleTest.ConsoleTestLevelInfo"), nullptr, Name(), 0);
    w.levelInfo = levelInfo;
    for (NetMode mode : {NetMode::ListenServer, NetMode::Client}) {
        w.netMode = mode;
        // Both fields are preset to values the event must overwrite. bGotItems starts at 1, so the
        // 0 checked below can only come from the call and not from an untouched default.
        value<std::string>(levelInfo, "GotURL") = "";
        value<uint32_t>(levelInfo, "bGotItems") = 1;
        run("servertravel DM-Next?Game=G");
        // In a net world the event replaces the travel hook; it does not come on top of it.
        EXPECT_TRUE(hooks.calls.empty());
        EXPECT_EQ(value<std::string>(levelInfo, "GotURL"), "DM-Next?Game=G");
        EXPECT_EQ(value<uint32_t>(levelInfo, "bGotItems"), 0u);
    }
    // The map's own LevelInfo and mode go back before TearDown destroys the world.
    w.levelInfo = mapLevelInfo;
    w.netMode = NetMode::Standalone;
}

TEST_F(ConsoleTest, PingAndLossNeedWorldDriverAndCaller) {
    test::TestMapBuilder& map = roomMap("PingMap");
    World& w = loadWorld(map, "PingMap");
    test::AnsweringNetDriver driver;
    // A negative ping shows that the driver's number is passed on as it is, without being clamped
    // to 0.
    driver.ping = -3;
    driver.loss = 12;
    UObject* pawn = w.localPlayer;
    EXPECT_EQ(run("getping", pawn), "0");
    w.netDriver = &driver;
    EXPECT_EQ(run("getping", pawn), "-3");
    EXPECT_EQ(run("GETLOSS", pawn), "12");
    // The driver is still set here; only the caller is missing, and that alone gives 0.
    EXPECT_EQ(run("getping"), "0");
    // The driver is a local of this test, so the world lets go of its address first.
    w.netDriver = nullptr;
    // w refers to the object that world owns and must not be used after this. TearDown resets the
    // empty pointer again, which does nothing.
    world.reset();
    EXPECT_EQ(run("getloss", pawn), "0");
}

TEST_F(ConsoleTest, SetChangesDefaultsAndLiveObjectsAndWritesConfig) {
    test::TestMapBuilder& map = roomMap("SetMap");
    loadWorld(map, "SetMap");
    UObject* a = spawn("ConsoleTest.ConsoleTestConfig");
    UObject* child = spawn("ConsoleTest.ConsoleTestConfigChild");
    UObject* dying = spawn("ConsoleTest.ConsoleTestConfig");
    // Has a Plain property of its own but no relation to the config class, so the check at the end
    // can show that a set goes by class and not by property name.
    UObject* other = spawn("ConsoleTest.ConsoleTestTarget");
    ASSERT_TRUE(a && child && dying && other);
    // The destroyed actor must keep its old value: Plain stays 0 below while the live actors get
    // 7.
    world->destroyActor(dying);
    UClass* configClass = cls("ConsoleTest.ConsoleTestConfig");
    UObject* defaults = configClass->defaultObject.get();
    const std::filesystem::path userPath = config::userIni().path;
    const std::filesystem::path gamePath = config::gameIni().path;
    // Saving first gives both files a settled text, so a difference found below comes from the set
    // command and not from settings that were still unwritten.
    config::userIni().save();
    config::gameIni().save();

    // Without Config no file changes.
    const std::string userBefore = fileText(userPath), gameBefore = fileText(gamePath);
    EXPECT_EQ(run("set ConsoleTest.ConsoleTestConfig Plain 7"), "");
    EXPECT_EQ(value<int32_t>(defaults, "Plain"), 7);
    EXPECT_EQ(value<int32_t>(a, "Plain"), 7);
    EXPECT_EQ(value<int32_t>(child, "Plain"), 7);
    EXPECT_EQ(value<int32_t>(dying, "Plain"), 0);
    EXPECT_EQ(fileText(userPath), userBefore);
    EXPECT_EQ(fileText(gamePath), gameBefore);

    // With Config the class's section is written.
    EXPECT_EQ(run("SET consoletest.consoletestconfig level 5"), "");
    EXPECT_EQ(value<int32_t>(defaults, "Level"), 5);
    EXPECT_EQ(value<int32_t>(child, "Level"), 5);
    EXPECT_THAT(fileText(userPath), testing::HasSubstr("[ConsoleTest.ConsoleTestConfig]\r\nLevel=5\r\n"));

    // A value that does not parse says nothing; get reads the default only.
    value<int32_t>(a, "Level") = 9;
    EXPECT_EQ(run("set ConsoleTest.ConsoleTestConfig Plain"), "");
    EXPECT_EQ(errors, "");
    EXPECT_EQ(run("get ConsoleTest.ConsoleTestConfig Level"), "5");
    EXPECT_EQ(run("get ConsoleTest.ConsoleTestConfig Level extra words"), "5");

    // These messages come back as the answer, not on standard error. A lone "ini:" is looked up as
    // a class name, while "ini:Foo", with no dot to part section from key, is reported as an ini
    // key. A bare "set" names an empty class, which leaves the message ending in a blank.
    const struct {
        const char* line;
        const char* answer;
    } failures[] = {
        {"set NoSuchClass P 1", "Unrecognized class NoSuchClass"},
        {"set ConsoleTest.ConsoleTestConfig NoSuchProperty 1", "Unrecognized property NoSuchProperty"},
        {"get NoSuchClass P", "Unrecognized class NoSuchClass"},
        {"get ConsoleTest.ConsoleTestConfig Missing", "Unrecognized property Missing"},
        {"set", "Unrecognized class "},
        {"set ini: A B", "Unrecognized class ini:"},
        {"get ini: A", "Unrecognized class ini:"},
        {"set ini:Foo P V", "Unrecognized ini key ini:Foo"},
        {"set INI:No.Such P V", "Unrecognized ini key INI:No.Such"},
    };
    for (const auto& c : failures)
        EXPECT_EQ(run(c.line), c.answer) << c.line;
    EXPECT_EQ(value<int32_t>(other, "Plain"), 0) << "another class is left alone";
}

TEST_F(ConsoleTest, IniForms) {
    ConfigFile& game = config::gameIni();
    // An ini: path is followed one step. Engine.Engine.ViewportManager means the key
    // ViewportManager in section Engine.Engine, and the value found there names the section that
    // set and get then work on.
    game.set("Engine.Engine", "ViewportManager", "TestDrv.TestViewportManager");
    game.set("Engine.Engine", "GameRenderDevice", "Other.Device");
    // The volumes are found the same way, through the section that AudioDevice names. Two of the
    // three keys are erased to show what a missing one gives.
    game.set("Engine.Engine", "AudioDevice", "TestAudio.Device");
    game.set("TestAudio.Device", "SoundVolume", "128");
    test::eraseIniKey(game, "TestAudio.Device", "MusicVolume");
    test::eraseIniKey(game, "TestAudio.Device", "SpeechVolume");
    audio::setVolumesCalls().clear();

    EXPECT_EQ(run("set ini:Engine.Engine.ViewportManager UIScale 2"), "");
    EXPECT_EQ(game.get("TestDrv.TestViewportManager", "UIScale"), "2");
    EXPECT_THAT(fileText(game.path), testing::HasSubstr("[TestDrv.TestViewportManager]\r\nUIScale=2\r\n"));
    // One set command applies the volumes exactly once, even though UIScale is not an audio key.
    ASSERT_EQ(audio::setVolumesCalls().size(), 1u);
    // Volumes are divided by 255, so 128 becomes about 0.502, and a missing key counts as full
    // volume, 1.0.
    EXPECT_EQ(audio::setVolumesCalls()[0], (std::array<float, 3>{128.0f / 255.0f, 1.0f, 1.0f}));

    EXPECT_EQ(run("get ini:Engine.Engine.ViewportManager UIScale"), "2");
    EXPECT_EQ(run("get ini:Engine.Engine.ViewportManager Missing"), "");
    EXPECT_EQ(run("get ini:No.Such Key"), "");
    // Asking for Class on the render device gives a fixed class name, not the configured
    // Other.Device, which sectionNamedByIniKey still reports below.
    EXPECT_EQ(run("get ini:Engine.Engine.GameRenderDevice Class"), "Class'OpenGLDrv.OpenGLRenderDevice'");
    EXPECT_EQ(run("get INI:engine.engine.gamerenderdevice CLASS"), "Class'OpenGLDrv.OpenGLRenderDevice'");
    EXPECT_EQ(sectionNamedByIniKey("Engine.Engine.GameRenderDevice"), "Other.Device");
    EXPECT_EQ(sectionNamedByIniKey("NoDot"), "");

    test::eraseIniKey(game, "TestAudio.Device", "SoundVolume");
    game.set("TestAudio.Device", "MusicVolume", "51");
    reloadAudioSettings();
    // Now the sound key is the missing one and goes to 1.0, while 51 / 255 gives 0.2 for music.
    EXPECT_EQ(audio::setVolumesCalls().back(), (std::array<float, 3>{1.0f, 51.0f / 255.0f, 1.0f}));
}

TEST_F(ConsoleTest, ExecFunctionsTakeTheLineInCandidateOrder) {
    test::TestMapBuilder& map = roomMap("ExecMap");
    World& w = loadWorld(map, "ExecMap");
    UObject* pawn = w.localPlayer;
    ASSERT_NE(pawn, nullptr);
    // The player has this class because the fixture's SetUp names it under DefaultPlayer in the
    // user ini.
    ASSERT_TRUE(pawn->isA(cls("ConsoleTest.ConsoleTestPlayer")));

    // Arguments: a last string takes the rest, trimmed with its inner blanks;
    // a missing int stays at its default; the return value is the answer.
    EXPECT_EQ(run("echo   hello   there  "), "hello   there");
    EXPECT_EQ(value<std::string>(pawn, "GotText"), "hello   there");
    // Starts GotB at 5, so the 0 below proves that the missing second argument was passed as 0 and
    // not skipped.
    value<int32_t>(pawn, "GotB") = 5;
    EXPECT_EQ(run("Pair 7"), "0");
    EXPECT_EQ(value<int32_t>(pawn, "GotA"), 7);
    EXPECT_EQ(value<int32_t>(pawn, "GotB"), 0);
    // The third number has no parameter to go to and is dropped without an error.
    EXPECT_EQ(run("Pair 7 8 9"), "8");
    EXPECT_EQ(run("Scale 2.5"), "2.500000");
    EXPECT_EQ(value<float>(pawn, "GotF"), 2.5f);
    // Mixed returns nothing, so the answer is empty although the line was taken.
    EXPECT_EQ(run("Mixed  3   a  b "), "");
    EXPECT_EQ(value<int32_t>(pawn, "GotA"), 3);
    EXPECT_EQ(value<std::string>(pawn, "GotText"), "a  b");
    EXPECT_EQ(errors, "");

    // Who: exec on the console, weapon, HUD and game; not exec on the player.
    UObject* viewport = objects::constructObject(cls("Engine.Player"), nullptr, Name(), 0);
    UObject* console = objects::constructObject(cls("ConsoleTest.ConsoleTestConsole"), nullptr, Name(), 0);
    w.viewport = viewport;
    // The console is not an actor of the world; it is reached from the world through its viewport.
    writeField(viewport, offsets::Player::Console, console);
    UObject* weapon = spawn("ConsoleTest.ConsoleTestWeapon");
    UObject* hud = spawn("ConsoleTest.ConsoleTestHUD");
    UObject* game = spawn("ConsoleTest.ConsoleTestGame");
    ASSERT_TRUE(weapon && hud && game);
    writeField(pawn, offsets::Pawn::Weapon, weapon);
    writeField(pawn, offsets::PlayerPawn::myHUD, hud);
    w.game = game;
    auto hit = [](UObject* object) { return value<uint32_t>(object, "bWhoHit") != 0; };
    // Clears the flag on every candidate, runs "who" and returns the object whose flag was set, or
    // null if none was. The flags must be cleared each time, or the taker of an earlier run would
    // be found again.
    auto takerOf = [&](UObject* caller) {
        for (UObject* object : {pawn, console, weapon, hud, game})
            value<uint32_t>(object, "bWhoHit") = 0;
        EXPECT_EQ(run("who", caller), "");
        for (UObject* object : {pawn, console, weapon, hud, game})
            if (hit(object)) return object;
        return static_cast<UObject*>(nullptr);
    };
    EXPECT_EQ(takerOf(hud), hud) << "the caller first";
    EXPECT_EQ(takerOf(nullptr), console);
    writeField(viewport, offsets::Player::Console, static_cast<UObject*>(nullptr));
    EXPECT_EQ(takerOf(pawn), weapon) << "the player's Who is not exec";
    // An object marked for destruction is passed over, so the line moves on from the weapon to the
    // HUD.
    weapon->pendingKill = true;
    EXPECT_EQ(takerOf(nullptr), hud);
    writeField(pawn, offsets::PlayerPawn::myHUD, static_cast<UObject*>(nullptr));
    EXPECT_EQ(takerOf(nullptr), game);
    EXPECT_EQ(errors, "");
    // With console, weapon, HUD and game all out of reach, only the player's Who is left. It is
    // not exec, so the word ends up unrecognized.
    w.game = nullptr;
    EXPECT_EQ(takerOf(nullptr), nullptr);
    EXPECT_EQ(errors, "unrecognized command: who\n");
    weapon->pendingKill = false;
}

TEST(ConsoleView, DirectionToRotator) {
    // A full turn is 65536 units, so 90 degrees is 16384. Looking down gives a negative pitch that
    // wraps: (1, 0, -1) is 45 degrees down, -8192, stored as 65536 - 8192 = 57344. A zero
    // direction has no angle and gives a zero rotator.
    const struct {
        Vector direction;
        Rotator rotator;
    } cases[] = {
        {{1, 0, 0}, {0, 0, 0}},      {{0, 1, 0}, {0, 16384, 0}},  {{1, 0, -1}, {57344, 0, 0}},
        {{-1, 0, 0}, {0, 32768, 0}}, {{0, -1, 0}, {0, 49152, 0}}, {{0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        const Rotator r = directionToRotator(c.direction);
        // One unit of slack allows for rounding when the angle is turned into an integer.
        EXPECT_NEAR(r.Pitch, c.rotator.Pitch, 1)
            << c.direction.X << " " << c.direction.Y << " " << c.direction.Z;
        EXPECT_NEAR(r.Yaw, c.rotator.Yaw, 1) << c.direction.X << " " << c.direction.Y << " " << c.direction.Z;
        EXPECT_EQ(r.Roll, 0);
    }
}

} // namespace
} // namespace vc
