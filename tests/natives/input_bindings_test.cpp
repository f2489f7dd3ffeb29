/*
 * Checks the path from a key to its effect: key names come from an enum in the Engine package,
 * bindings and aliases from the user ini, and a key event runs the bound text part by part as
 * input commands or console lines. Input commands change byte and float properties of the local
 * player's pawn, while exec functions record their calls for comparison. The tests share global
 * state in inputState() and config::userIni(), so the fixture empties both before it loads a
 * world. A per-frame update then refreshes held keys and scales the axes.
 */
#include "engine/natives/input_bindings.h"

#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/package_scan.h"
#include "tests/core/temp_files.h"
#include "tests/natives/console_fixture.h"
#include "tests/support/engine_packages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vc {
namespace {

using Entry = ConfigFile::Entry;

// Makes the entries the whole [Engine.Input] section of the user ini.
void setInputSection(const std::vector<Entry>& entries) {
    ConfigFile& user = config::userIni();
    // Makes sure the section exists, so the lookup on the next line has something to return; the
    // placeholder itself is replaced along with the other entries.
    user.set("Engine.Input", "Placeholder", "");
    user.findSection("Engine.Input")->entries = entries;
}

// Counts slots that hold text, so two ini lines for the same key count once.
size_t boundKeyCount() {
    size_t count = 0;
    for (const std::string& binding : inputState().bindings)
        count += !binding.empty();
    return count;
}

// The key names of a scratch Engine package, its enum as the test gives it.
TEST(InputKeyNames, OddEnumsOfAScratchEnginePackage) {
    // The position in this list is the key number, which is why the loop goes on from 4: IK_K4
    // sits at index 4.
    std::vector<std::string> keys = {"IK_None", "IK_", "Plain", "ik_Lower"};
    for (int i = 4; i < 300; ++i)
        keys.push_back("IK_K" + std::to_string(i));
    startEngine(test::writeEnginePackages({.inputKeys = keys}).string());

    // A leading IK_ is dropped only in that exact case and only if something follows it, so "IK_"
    // and "ik_Lower" stay whole. Numbers are reduced to their low eight bits: -1 reads key 255,
    // and 256 reads key 0.
    const struct {
        int32_t key;
        const char* name;
    } names[] = {{0, "None"},   {1, "IK_"},   {2, "Plain"},  {3, "ik_Lower"}, {4, "K4"},
                 {255, "K255"}, {-1, "K255"}, {256, "None"}, {-256, "None"},  {INT32_MIN, "None"}};
    for (const auto& c : names)
        EXPECT_EQ(keyName(c.key), c.name) << c.key;
    // Only keys 1 to 255, any case; entries past 255 name no key, and key 0's
    // own name finds nothing.
    EXPECT_EQ(keyByName("ik_"), 1);
    EXPECT_EQ(keyByName("PLAIN"), 2);
    EXPECT_EQ(keyByName("k255"), 255);
    // The enum does hold a name at index 256, but a key has to fit 1 to 255; 0 is the answer for
    // no key.
    EXPECT_EQ(keyByName("K256"), 0);
    EXPECT_EQ(keyByName("None"), 0);
    EXPECT_EQ(keyByName(""), 0);
}

TEST(InputKeyNames, WithoutTheEnumNoKeyHasAName) {
    startEngine(test::writeEnginePackages({.inputKeyEnum = false}).string());
    EXPECT_EQ(keyName(32), "");
    EXPECT_EQ(keyByName("Space"), 0);
    // The Space line finds no key and is dropped, while the alias needs no key name and is still
    // loaded.
    setInputSection({{"Space", "Jump"}, {"Aliases[0]", "(Command=\"Jump\",Alias=Hop)"}});
    loadInputBindings();
    EXPECT_EQ(boundKeyCount(), 0u);
    ASSERT_EQ(inputState().aliases.size(), 1u);
}

TEST(InputKeyNames, WithoutTheEnginePackageNamesAreLookedForOnEveryCall) {
    // The folder starts without the Engine package, so the first lookups fail. That failure must
    // not be remembered, or the lookups after the package is opened would still give nothing.
    const std::filesystem::path root = test::writeEnginePackages({.engine = false});
    startEngine(root.string());
    EXPECT_EQ(keyName(32), "");
    EXPECT_EQ(keyByName("Space"), 0);

    // The package appears later: the next call finds it.
    test::writeEnginePackages();
    objects::openLinkerFromFile(Name("Engine"), root / "System" / "Engine.v", false);
    EXPECT_EQ(keyName(32), "Space");
    EXPECT_EQ(keyByName("space"), 32);
}

// The kit engine with a player whose exec functions record their calls, on
// a room map; the world's local player is P.
class InputTest : public test::ConsoleTest {
protected:
    void SetUp() override {
        // The console fixture has to be set up first, as the script compile and the config calls
        // below rely on a started engine.
        ConsoleTest::SetUp();
        // bJump is declared as input; PlainFloat and PlainByte are not, and serve to show that
        // input commands and resets pass them by.
        ASSERT_NE(test::compileScriptPackage(
                      "InputTest", {{"InputTestPlayer",
                                     "class InputTestPlayer expands MapTestPlayer;\n"
                                     "var input byte bJump;\n"
                                     "var float PlainFloat;\n"
                                     "var byte PlainByte;\n"
                                     "var string Said;\n"
                                     "exec function Fire() { Record( 'Fire' ); }\n"
                                     "exec function Jump() { Record( 'Jump' ); }\n"
                                     "exec function Say( string Text ) { Said = Text; Record( 'Say' ); }\n"
                                     "exec function Reload() { ResetKeyboard(); Record( 'Reload' ); }\n"}}),
                  nullptr);
        // Has to be set before the world is loaded, because the load creates the player from this
        // class; the isA check below confirms it.
        config::userIni().set("DefaultPlayer", "Class", "InputTest.InputTestPlayer");
        // Clears what the ini supplied: an empty section, then a load that drops the bindings and
        // aliases, then the held keys. The pawn does not exist yet, hence the null.
        setInputSection({});
        loadInputBindings();
        resetHeldInput(nullptr);
        World& w = loadWorld(roomMap("InputMap"), "InputMap");
        pawn = w.localPlayer;
        ASSERT_NE(pawn, nullptr);
        ASSERT_TRUE(pawn->isA(cls("InputTest.InputTestPlayer")));
        w.inputHook = updateHeldInput;
        // Forgets what was recorded while the world loaded, so tests see their own calls only.
        test::recordedEvents().clear();
    }

    // Writes the binding table directly and leaves the ini alone. The assert guards slot 0, where
    // an unknown name would otherwise land; it returns from this helper, not from the test.
    static void bind(const char* keyName, const std::string& text) {
        const uint8_t key = keyByName(keyName);
        ASSERT_NE(key, 0) << keyName;
        inputState().bindings[key] = text;
    }
    // Gives handleKeyEvent's answer, which is false for an unbound key and for a press of a key
    // already down.
    static bool press(const char* key) { return handleKeyEvent(keyByName(key), InputAction::Press, 0.0f); }
    static bool release(const char* key) {
        return handleKeyEvent(keyByName(key), InputAction::Release, 0.0f);
    }

    // A reference into the pawn's own storage, so tests can both set a start value and read the
    // outcome.
    uint8_t& byteOf(const char* property) { return value<uint8_t>(pawn, property); }
    float& floatOf(const char* property) { return value<float>(pawn, property); }
    std::vector<std::string> calls() const { return test::recordedNamesOn(pawn); }

    UObject* pawn = nullptr;
};

TEST_F(InputTest, KitKeyNames) {
    // Key 255 has no name in this enum, and names are looked up without their prefix, so IK_Space
    // finds nothing.
    const struct {
        int32_t key;
        const char* name;
    } names[] = {{0x20, "Space"},   {0x41, "A"},      {0x70, "F1"}, {228, "MouseX"},
                 {254, "OEMClear"}, {-2, "OEMClear"}, {255, ""},    {256, "None"}};
    for (const auto& c : names)
        EXPECT_EQ(keyName(c.key), c.name) << c.key;
    EXPECT_EQ(keyByName("SPACE"), 0x20);
    EXPECT_EQ(keyByName("mousex"), 228);
    EXPECT_EQ(keyByName("IK_Space"), 0);
}

TEST_F(InputTest, LoadingClearsThenReadsAliasesAndBindings) {
    // Leftovers that the load must remove: a binding for a key the section does not mention, and
    // an old alias.
    inputState().bindings[0x71] = "Jump";
    inputState().aliases.push_back({Name("Old"), "Fire"});
    // An alias is kept when it has a quoted Command, spelled in that case, and a name that is not
    // blank; field order and the case of "aliases" do not matter. Blanks around Greet are trimmed,
    // and an unclosed quote takes the rest. For keys, the later SPACE line replaces Space, and
    // Bogus and None name no key.
    setInputSection({
        {"Space", "Jump"},
        {"SPACE", "Fire"},
        {"aliases[1]", "(Alias=Hop,Command=\"Jump\")"},
        {"Aliases[0]", "(Command=\"Duck\",Alias=)"},
        {"Aliases[2]", "(Command=Duck,Alias=X)"},
        {"Aliases[3]", "(command=\"Duck\",Alias=X)"},
        {"Aliases[4]", "(Command=\"Say hi, you|Fire\",Alias= Greet \t)"},
        {"Aliases[5]", "(Alias=Open,Command=\"Say hi"},
        {"Aliases[", "(Command=\"Duck\",Alias=Z)"},
        {"Bogus", "Foo"},
        {"None", "Fire"},
    });
    loadInputBindings();
    EXPECT_EQ(boundKeyCount(), 1u);
    EXPECT_EQ(keyBinding(0x20), "Fire");
    std::vector<std::pair<std::string, std::string>> aliases;
    for (const InputState::Alias& alias : inputState().aliases)
        aliases.emplace_back(alias.name.toString(), alias.command);
    // The order is that of the ini lines, not of the numbers in brackets: index 1 comes first.
    EXPECT_EQ(aliases, (std::vector<std::pair<std::string, std::string>>{
                           {"Hop", "Jump"}, {"Greet", "Say hi, you|Fire"}, {"Open", "Say hi"}}));
}

TEST_F(InputTest, KeyEventsFilterRepeatsAndRestoreTheRecord) {
    bind("A", "Button bFire|Fire");
    EXPECT_TRUE(press("A"));
    // A repeated press is dropped before the binding runs; otherwise bFire would reach 2 and Fire
    // would be recorded twice.
    EXPECT_FALSE(press("A"));
    EXPECT_EQ(byteOf("bFire"), 1);
    EXPECT_EQ(calls(), std::vector<std::string>{"Fire"});
    EXPECT_TRUE(release("A"));
    EXPECT_FALSE(release("A"));
    EXPECT_EQ(byteOf("bFire"), 0);
    // The release lowers bFire but does not call Fire again: a console command without OnRelease
    // acts on the press alone.
    EXPECT_EQ(calls(), std::vector<std::string>{"Fire"});
    EXPECT_FALSE(release("B"));

    // Hold and axis events of a key that is not down still run.
    bind("MouseX", "Axis aMouseX Speed=2");
    EXPECT_TRUE(handleKeyEvent(228, InputAction::Axis, 10.0f));
    EXPECT_TRUE(handleKeyEvent(228, InputAction::Axis, 10.0f));
    EXPECT_TRUE(handleKeyEvent(228, InputAction::Hold, 0.5f));
    // An axis event adds 0.01 x speed x value, 0.01 x 2 x 10 = 0.2 each time; a hold event adds
    // speed x seconds, 2 x 0.5 = 1.
    EXPECT_FLOAT_EQ(floatOf("aMouseX"), 0.2f + 0.2f + 1.0f);
    // An unbound key answers false, pressed or not.
    EXPECT_FALSE(press("C"));
    EXPECT_FALSE(handleKeyEvent(keyByName("C"), InputAction::Axis, 1.0f));

    // A nested event puts back the outer event's action and value, so the
    // outer binding's later parts still see a press.
    bind("D", "Fire|Button bJump");
    InputAction innerAction = InputAction::None;
    float innerValue = 0.0f;
    // Runs while Fire is being recorded, in the middle of D's binding, and sends a second event
    // from there.
    test::onRecordedEvent() = [&](const test::RecordedEvent&) {
        EXPECT_TRUE(handleKeyEvent(228, InputAction::Axis, 5.0f));
        innerAction = inputState().action;
        innerValue = inputState().value;
    };
    EXPECT_TRUE(handleKeyEvent(keyByName("D"), InputAction::Press, 7.0f));
    // The callback captures locals of this test by reference, so it must be gone before they are.
    test::onRecordedEvent() = nullptr;
    EXPECT_EQ(innerAction, InputAction::Press);
    EXPECT_EQ(innerValue, 7.0f);
    // Button counts up only on a press, so 1 shows that the part after Fire still saw the outer
    // action.
    EXPECT_EQ(byteOf("bJump"), 1);
    EXPECT_EQ(inputState().action, InputAction::None);
    EXPECT_EQ(inputState().value, 0.0f);
}

TEST_F(InputTest, BindingTextsByAction) {
    bind("J", "OnRelease Jump");
    EXPECT_TRUE(press("J"));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(release("J"));
    EXPECT_EQ(calls(), std::vector<std::string>{"Jump"});

    // Empty and blank parts are skipped, not run as console lines.
    bind("K", " | \t|Button bFire||");
    // A part run as an unknown console line would print to stderr, so empty output shows the blank
    // parts were skipped.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(press("K"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(byteOf("bFire"), 1);

    // Console commands run only on press and release.
    test::recordedEvents().clear();
    // Of the three parts only Axis reacts to hold and axis events: 2 x 0.5 = 1 from the hold and
    // 0.01 x 2 x 10 = 0.2 from the axis event.
    bind("L", "Fire|Axis aBaseY Speed=2|OnRelease Jump");
    EXPECT_TRUE(handleKeyEvent(keyByName("L"), InputAction::Hold, 0.5f));
    EXPECT_TRUE(handleKeyEvent(keyByName("L"), InputAction::Axis, 10.0f));
    EXPECT_TRUE(calls().empty());
    EXPECT_FLOAT_EQ(floatOf("aBaseY"), 1.0f + 0.2f);
}

TEST_F(InputTest, InputCommands) {
    // Button adds 1 on press, wrapping 255 to 0, and takes 1 off on release but stops at 0. Pulse
    // sets 1, and Toggle switches between 0 and 128, both on press. Axis uses speed 1 when none or
    // no number is given; a hold of 0.02 s at 300 adds 6 to the 1 already there. A property that
    // is missing, not input or of the wrong type stays unchanged, yet the command is still taken.
    const struct {
        const char* property;
        float start;
        const char* line;
        InputAction action;
        float eventValue;
        float expected;
        bool answer;
    } cases[] = {
        {"bFire", 255, "Button bFire", InputAction::Press, 0, 0, true},
        {"bFire", 0, "Button bFire", InputAction::Release, 0, 0, true},
        {"bFire", 3, "button bFire", InputAction::Release, 0, 2, true},
        {"bFire", 3, "Button bFire", InputAction::Hold, 1, 3, true},
        {"bFire", 7, "Pulse bFire", InputAction::Press, 0, 1, true},
        {"bFire", 7, "Pulse bFire", InputAction::Release, 0, 7, true},
        {"bFire", 0, "Toggle bFire", InputAction::Press, 0, 128, true},
        {"bFire", 128, "TOGGLE bFire", InputAction::Press, 0, 0, true},
        {"bFire", 128, "Toggle bFire", InputAction::Release, 0, 128, true},
        {"aBaseY", 1, "Axis aBaseY Speed=300", InputAction::Hold, 0.02f, 7, true},
        {"aBaseY", 0, "Axis aBaseY x sPEED=2", InputAction::Axis, 10, 0.2f, true},
        {"aBaseY", 0, "Axis aBaseY", InputAction::Axis, 10, 0.1f, true},
        {"aBaseY", 0, "Axis aBaseY Speed=nan", InputAction::Axis, 10, 0.1f, true},
        {"aBaseY", 0, "Axis aBaseY Speed=2", InputAction::Press, 10, 0, true},
        {"PlainByte", 4, "Button PlainByte", InputAction::Press, 0, 4, true},
        {"PlainFloat", 4, "Axis PlainFloat", InputAction::Hold, 1, 4, true},
        {"bFire", 4, "Axis bFire", InputAction::Hold, 1, 4, true},
        {"aBaseY", 4, "Button aBaseY", InputAction::Press, 0, 4, true},
        {"bFire", 4, "Button bNoSuchProperty", InputAction::Press, 0, 4, true},
        {"bFire", 4, "Jump", InputAction::Press, 0, 4, false},
        {"bFire", 4, "", InputAction::Press, 0, 4, false},
    };
    for (const auto& c : cases) {
        // Bytes and floats are read through different accessors, so the declared type decides
        // which one to use.
        const bool isByte =
            pawn->objectClass->findProperty(Name(c.property))->propertyType == PropertyType::ByteProperty;
        if (isByte)
            byteOf(c.property) = uint8_t(c.start);
        else
            floatOf(c.property) = c.start;
        // runInputCommand takes no action or value of its own; it reads them from the state that
        // handleKeyEvent normally fills.
        inputState().action = c.action;
        inputState().value = c.eventValue;
        EXPECT_EQ(runInputCommand(c.line), c.answer) << c.line;
        const float now = isByte ? float(byteOf(c.property)) : floatOf(c.property);
        EXPECT_FLOAT_EQ(now, c.expected) << c.line << " action " << int(c.action);
    }
    // The Jump line was answered with false and not run: passing it on to the console is the
    // caller's part.
    EXPECT_TRUE(calls().empty());
}

TEST_F(InputTest, PerFrameHookScalesAxesToTheFrame) {
    World& w = *world;
    bind("Y", "Axis aBaseY Speed=300");
    bind("MouseX", "Axis aMouseX Speed=6.0");
    press("Y");
    EXPECT_TRUE(handleKeyEvent(228, InputAction::Axis, 10.0f));
    // 0.01 x 6 x 10 = 0.6, still unscaled.
    EXPECT_FLOAT_EQ(floatOf("aMouseX"), 0.6f);
    byteOf("bFire") = 3;
    floatOf("PlainFloat") = 5;
    w.inputHook(pawn, 0.02f);
    // The held Y key first adds 300 x 0.02 = 6, then the axes are multiplied by 20 / 0.02 = 1000.
    // For a held key the frame time cancels out, leaving 20 x speed; the mouse's 0.6 becomes 600.
    EXPECT_FLOAT_EQ(floatOf("aBaseY"), 6000.0f);
    EXPECT_FLOAT_EQ(floatOf("aMouseX"), 600.0f);
    // Scaling touches input floats only: the input byte and the plain float keep their values.
    EXPECT_EQ(byteOf("bFire"), 3);
    EXPECT_EQ(floatOf("PlainFloat"), 5.0f);
    // A negative time zeroes the input axes and leaves the bytes, so a held button stays held.
    w.inputHook(pawn, -1.0f);
    EXPECT_EQ(floatOf("aBaseY"), 0.0f);
    EXPECT_EQ(floatOf("aMouseX"), 0.0f);
    EXPECT_EQ(byteOf("bFire"), 3);

    // A null pawn: the held keys are not refreshed either.
    updateHeldInput(nullptr, 0.02f);
    EXPECT_EQ(floatOf("aBaseY"), 0.0f);

    // Key 255 is never refreshed; 254 is.
    bind("Y", "");
    inputState().bindings[254] = "Axis aMouseX";
    inputState().bindings[255] = "Axis aBaseY";
    handleKeyEvent(254, InputAction::Press, 0.0f);
    handleKeyEvent(255, InputAction::Press, 0.0f);
    updateHeldInput(pawn, 0.5f);
    // 0.5 from the hold, times 20 / 0.5 = 40, gives 20.
    EXPECT_FLOAT_EQ(floatOf("aMouseX"), 20.0f);
    EXPECT_EQ(floatOf("aBaseY"), 0.0f);

    // A frame of no time leaves the axes at 0, never infinite or NaN.
    updateHeldInput(pawn, -1.0f);
    // Leaves a non-zero axis before the frame of no time, so the 0 below comes from the scaling
    // and not from an axis that was empty anyway.
    handleKeyEvent(228, InputAction::Axis, 10.0f);
    updateHeldInput(pawn, 0.0f);
    EXPECT_EQ(floatOf("aMouseX"), 0.0f);
}

TEST_F(InputTest, AliasesExpandOnceAndTheFirstOfANameWins) {
    // "hop" repeats Hop in another case: A must raise bFire through the first entry and not call
    // Fire through the third.
    setInputSection({
        {"Aliases[0]", "(Command=\"Button bFire\",Alias=Hop)"},
        {"Aliases[1]", "(Command=\"Hop|Button bJump\",Alias=Outer)"},
        {"Aliases[2]", "(Command=\"Fire\",Alias=hop)"},
        {"A", "Hop"},
        {"B", "Outer"},
    });
    loadInputBindings();
    EXPECT_TRUE(press("A"));
    EXPECT_EQ(byteOf("bFire"), 1);
    EXPECT_TRUE(calls().empty());

    // Inside Outer, Hop is no alias: it goes to the console, which has no
    // taker for it.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(press("B"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unrecognized command: Hop\n");
    // A is still held from above, so 1 rather than 2 shows that Hop did not expand inside Outer.
    EXPECT_EQ(byteOf("bFire"), 1);
    EXPECT_EQ(byteOf("bJump"), 1);
    // The flag that stops nested expansion has to be lowered again, or later aliases would go to
    // the console.
    EXPECT_FALSE(inputState().inAlias);
}

TEST_F(InputTest, ResetForgetsHeldKeysAndZeroesInputProperties) {
    bind("A", "Button bFire");
    press("A");
    press("Z");
    // Non-zero values in input and plain properties alike, to tell which ones the reset reaches.
    floatOf("aBaseY") = 5;
    byteOf("bJump") = 2;
    floatOf("PlainFloat") = 5;
    byteOf("PlainByte") = 5;
    resetHeldInput(pawn);
    for (uint8_t down : inputState().keyDown)
        ASSERT_EQ(down, 0);
    EXPECT_EQ(floatOf("aBaseY"), 0.0f);
    EXPECT_EQ(byteOf("bFire"), 0);
    EXPECT_EQ(byteOf("bJump"), 0);
    EXPECT_EQ(floatOf("PlainFloat"), 5.0f);
    EXPECT_EQ(byteOf("PlainByte"), 5);
    // The key held across the reset gives no release effect.
    byteOf("bFire") = 1;
    EXPECT_FALSE(release("A"));
    EXPECT_EQ(byteOf("bFire"), 1);

    press("A");
    // Without a pawn only the held keys are forgotten; bFire keeps the 2 it reached with the
    // second press.
    resetHeldInput(nullptr);
    EXPECT_EQ(inputState().keyDown[keyByName("A")], 0);
    EXPECT_EQ(byteOf("bFire"), 2);
}

// A killed pawn shares one block of class defaults with every killed object
// of its class: nothing writes into it.
TEST_F(InputTest, AKilledPawnIsLeftAlone) {
    // A second object of the pawn's class is killed, so the fixture's own pawn stays whole;
    // sharedValues confirms that this one now reads the shared block.
    UObject* killed = objects::constructObject(pawn->objectClass, nullptr, Name(), 0);
    objects::markPendingKill(killed);
    objects::killObject(killed);
    ASSERT_TRUE(killed->sharedValues);
    // Key events go to the world's local player, so the killed object has to take that place.
    world->localPlayer = killed;
    bind("A", "Button bFire|Axis aBaseY");
    press("A");
    handleKeyEvent(keyByName("A"), InputAction::Axis, 10.0f);
    updateHeldInput(killed, 0.02f);
    EXPECT_EQ(value<uint8_t>(killed, "bFire"), 0);
    EXPECT_EQ(value<float>(killed, "aBaseY"), 0.0f);
    // Written straight into the shared block, to show that the reset leaves it alone too. It is
    // put back at the end, as other killed objects of the class read the same byte.
    value<uint8_t>(killed, "bJump") = 1;
    resetHeldInput(killed);
    EXPECT_EQ(value<uint8_t>(killed, "bJump"), 1);
    value<uint8_t>(killed, "bJump") = 0;
}

TEST_F(InputTest, ConsoleWordsWithRealKeys) {
    const std::filesystem::path& file = config::userIni().path;
    EXPECT_EQ(run("set Input F1 Say hello there"), "");
    EXPECT_EQ(keyBinding(0x70), "Say hello there");
    // set Input changes the binding and writes the ini file at once, with the key name spelled as
    // it was typed.
    EXPECT_NE(test::readFile(file).find("F1=Say hello there\r\n"), std::string::npos);
    EXPECT_EQ(run("set InputExt f2 Jump"), "");
    EXPECT_EQ(keyBinding(0x71), "Jump");
    EXPECT_NE(test::readFile(file).find("f2=Jump\r\n"), std::string::npos);

    const std::string saved = test::readFile(file);
    // set_binding and setbind change the binding and the ini in memory but do not write the file.
    // An unknown key name changes neither, even with set Input.
    for (const char* line : {"set_binding F3 Fire | Jump", "setbind F4 Say hi", "set Input NoSuchKey Fire",
                             "set_binding NoSuchKey Fire"})
        EXPECT_EQ(run(line), "") << line;
    EXPECT_EQ(keyBinding(0x72), "Fire | Jump");
    EXPECT_EQ(keyBinding(0x73), "Say hi");
    // F1 to F4; the two NoSuchKey lines added nothing.
    EXPECT_EQ(boundKeyCount(), 4u);
    EXPECT_EQ(test::readFile(file), saved);
    EXPECT_EQ(config::userIni().get("Engine.Input", "F4").value_or(""), "Say hi");
    EXPECT_FALSE(config::userIni().get("Engine.Input", "NoSuchKey").has_value());

    // The bound text runs as typed: the last string parameter takes the rest.
    EXPECT_TRUE(press("F1"));
    EXPECT_EQ(value<std::string>(pawn, "Said"), "hello there");

    // An unknown key name reduces to key 0, so text put in that slot shows up in the NoSuchKey
    // answer below.
    inputState().bindings[0] = "key zero";
    const struct {
        const char* line;
        const char* answer;
    } reads[] = {{"keyname 256", "None"},          {"keyname 254", "OEMClear"},
                 {"keyname -2", "OEMClear"},       {"keyname 32", "Space"},
                 {"keybinding F3", "Fire | Jump"}, {"keybinding NoSuchKey", "key zero"}};
    for (const auto& c : reads)
        EXPECT_EQ(run(c.line), c.answer) << c.line;

    // An input command typed on the console is taken, not unrecognized.
    EXPECT_EQ(run("Button bFire"), "");
    EXPECT_EQ(errors, "");
    // No alias is loaded in this test, so Hop is just an unknown word.
    EXPECT_EQ(run("Hop"), "");
    EXPECT_EQ(errors, "unrecognized command: Hop\n");
}

TEST_F(InputTest, ABindingMayReplaceItsOwnTextWhileItRuns) {
    // The first part overwrites the text being run. The second part must still run, so the running
    // text cannot be read from the table as it goes.
    bind("F1", "set_binding F1 Jump|Button bFire");
    EXPECT_TRUE(press("F1"));
    EXPECT_EQ(byteOf("bFire"), 1);
    EXPECT_EQ(keyBinding(0x70), "Jump");

    // Reloading through an exec function (the ResetKeyboard native) replaces
    // the bindings and aliases; the running texts go on as they were read.
    setInputSection(
        {{"Aliases[0]", "(Command=\"Reload|Button bJump\",Alias=Again)"}, {"F2", "Again|Pulse bFire"}});
    loadInputBindings();
    // The F1 binding left bFire at 1, which is also what Pulse sets, so it is cleared to make the
    // later check count.
    byteOf("bFire") = 0;
    EXPECT_TRUE(press("F2"));
    EXPECT_EQ(calls(), std::vector<std::string>{"Reload"});
    // Reload replaced both tables in the middle of the alias; this shows the rest of the alias
    // still ran, and the next line the rest of the key's own text.
    EXPECT_EQ(byteOf("bJump"), 1);
    EXPECT_EQ(byteOf("bFire"), 1);
    EXPECT_EQ(keyBinding(0x71), "Again|Pulse bFire");
    EXPECT_EQ(keyBinding(0x70), "");
}

TEST_F(InputTest, KeyIndicesReduceIntoTheTable) {
    inputState().bindings[255] = "last";
    inputState().bindings[0] = "first";
    // The low eight bits choose the slot: INT32_MAX ends in 255 and INT32_MIN in 0, so no index
    // falls outside the table.
    const struct {
        int32_t key;
        const char* binding;
    } cases[] = {{-1, "last"},   {255, "last"},        {-256, "first"},
                 {256, "first"}, {INT32_MIN, "first"}, {INT32_MAX, "last"}};
    for (const auto& c : cases)
        EXPECT_EQ(keyBinding(c.key), c.binding) << c.key;
    EXPECT_EQ(keyName(-1), keyName(255));
    // 256 - 28 = 228, the MouseX key.
    EXPECT_EQ(keyName(-28), "MouseX");
}

} // namespace
} // namespace vc
