/*
 * Checks the eight video rows that native code adds to the game's video page: how they are built
 * from the ini, aligned on BeforePaint and stored on Notify. The tests send script events, then
 * compare the recorded calls, the controls' members, the ini in memory and the file on disk. Rows
 * are found by their place in childWindows, so the order of creation matters: two templates of the
 * game, four choices, four toggles. The host hook is a global and is cleared around each test.
 */
#include "engine/natives/video_settings_hooks.h"

#include "engine/core/class.h"
#include "engine/core/config_store.h"
#include "engine/core/object.h"
#include "engine/natives/host_hooks.h"
#include "engine/natives/script_members.h"
#include "engine/natives/ui_windows.h"
#include "engine/vm/script_call.h"
#include "tests/natives/ui_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vc {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

constexpr const char* kSection = "WinDrv.WindowsClient";

class VideoSettingsPage : public ::testing::Test {
protected:
    void SetUp() override {
        test::loadUiPackages();
        // A null hook stands for a game without a host; a test that wants one sets it after this.
        videoSettingsChangedHook = nullptr;
    }
    void TearDown() override { videoSettingsChangedHook = nullptr; }

    static void store(const char* key, const char* value) { config::gameIni().set(kSection, key, value); }

    // The rows take their values from the ini while Created runs, so a test must store its
    // settings before calling this.
    static UObject* createdPage() {
        UObject* page = test::newObject("UMenu.UMenuVideoClientWindow");
        ScriptCall::forEvent(page, Name("Created")).invoke();
        return page;
    }

    // Reads the file rather than the config in memory, to prove that a change was saved. Binary
    // mode keeps the "\r\n" that the tests search for.
    static std::string savedIni() {
        std::ifstream in(config::gameIni().path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// Bad values must still give a usable row. In the first case DisplayMode 5 is held to index 2 and
// UIScale 7 to 4, " 3" reads as 3 and "abc" as 0; "1" checks a box but "yes" does not. In the
// second, "2x" reads as 2, -1 becomes 0, and missing keys give index 0 or an unchecked box.
TEST_F(VideoSettingsPage, CreatedAddsTheRowsBelowTheGamesControls) {
    const struct {
        std::vector<std::pair<const char*, const char*>> stored;
        int32_t selected[4];
        bool checked[4];
    } cases[] = {
        {{{"DisplayMode", "5"},
          {"Multisampling", " 3"},
          {"Anisotropy", "abc"},
          {"UIScale", "7"},
          {"RawMouseInput", "True"},
          {"UseS3TC", "yes"},
          {"SoftParticles", "1"}},
         {2, 3, 0, 4},
         {true, false, true, false}},
        {{{"Multisampling", "abc"}, {"Anisotropy", "2x"}, {"UIScale", "-1"}, {"TrueTypeFonts", "true"}},
         {0, 0, 2, 0},
         {false, false, false, true}},
    };
    for (const auto& c : cases) {
        // Without this the first case's keys would leak into the second, where RawMouseInput, for
        // one, is expected to be missing.
        config::gameIni().sections.clear();
        for (const auto& [key, value] : c.stored)
            store(key, value);
        test::uiCalls().clear();
        UObject* page = createdPage();

        // The game's own Created ran first and made the two templates.
        ASSERT_FALSE(test::uiCalls().empty());
        std::vector<test::UiCall> created = test::uiCallsOf("CreateControl");
        // Two templates from the game's own Created plus the eight rows, which is why row n is
        // read at created[n + 2].
        ASSERT_EQ(created.size(), 10u);
        EXPECT_EQ(test::uiCallsOf("GameCreated").size(), 1u);
        for (size_t row = 0; row < 8; ++row) {
            const test::UiCall& made = created[row + 2];
            const bool choice = row < 4;
            SCOPED_TRACE(row);
            ASSERT_NE(made.other, nullptr);
            EXPECT_EQ(test::classNameOf(made.other), choice ? "UWindowComboControl" : "UWindowCheckbox");
            EXPECT_EQ(made.a, choice ? 20 : 30);
            // Rows stand 25 apart from 70 on: row 0 at 70, the first toggle at 170, row 7 at 245.
            EXPECT_EQ(made.b, 70 + 25 * float(row));
            EXPECT_EQ(made.c, choice ? 200 : 180);
            EXPECT_EQ(made.d, 1);
            // The full list of calls on the control, in order; an extra, missing or swapped call
            // fails the test. Calls without text or number show as ":0".
            std::vector<std::string> expected = {"WindowCreated:0"};
            if (choice) {
                const VideoChoiceSetting& setting = videoChoiceSettings()[row];
                expected.insert(expected.end(), {"SetText:" + setting.label, "SetHelpText:" + setting.help,
                                                 "SetFont:0", "SetEditable:0"});
                for (const std::string& item : setting.choices)
                    expected.push_back("AddItem:" + item);
                // The selection follows every AddItem, so the list is filled before an index into
                // it is set.
                expected.push_back("SetSelectedIndex:" + std::to_string(c.selected[row]));
                EXPECT_EQ(memberFloat(made.other, Name("EditBoxWidth")), 100);
            } else {
                const VideoToggleSetting& setting = videoToggleSettings()[row - 4];
                expected.insert(expected.end(),
                                {"SetText:" + setting.label, "SetHelpText:" + setting.help, "SetFont:0"});
                // The state is read from the member because the expected calls hold none that sets
                // it.
                EXPECT_EQ(memberBool(made.other, Name("bChecked")), c.checked[row - 4]);
                EXPECT_EQ(*made.other->propertyValue(Name("Align"), 0), 0);
            }
            EXPECT_THAT(test::uiCallsOn(made.other), ElementsAreArray(expected));
        }
        // The page's offset moves past the new rows: 70 + 8 * 25 = 270.
        EXPECT_EQ(memberFloat(page, Name("ControlOffset")), 270);
    }
}

// Pins the order of the keys, which is also the order of the rows on the page; the other tests
// index both tables and the child list by it.
TEST_F(VideoSettingsPage, TheRowTablesHoldTheStoredKeys) {
    std::vector<std::string> keys;
    for (const VideoChoiceSetting& row : videoChoiceSettings()) {
        keys.push_back(row.key);
        // With no offset the index of a choice is the number stored for it, as when
        // NotifyStoresAChangeAtOnce picks index 2 and finds "2" in the ini.
        EXPECT_EQ(row.offset, 0);
    }
    for (const VideoToggleSetting& row : videoToggleSettings())
        keys.push_back(row.key);
    EXPECT_THAT(keys, ElementsAre("DisplayMode", "Multisampling", "Anisotropy", "UIScale", "RawMouseInput",
                                  "UseS3TC", "SoftParticles", "TrueTypeFonts"));
    EXPECT_EQ(videoChoiceSettings()[3].choices.back(), "4x");
}

// A control is aligned when its text equals a row's label exactly and its class is the one that
// row uses. It then takes left edge and width from the game's template of the same class, whether
// native code or the game made it.
TEST_F(VideoSettingsPage, BeforePaintAlignsEveryControlWithARowLabel) {
    UObject* page = createdPage();
    // Controls of the game's own: one carries a row's label, the others
    // almost (another case, or a label of the other kind of row).
    const struct {
        const char* cls;
        const char* text;
        bool aligned;
    } own[] = {{"UWindow.UWindowComboControl", "UI Scale", true},
               {"UWindow.UWindowComboControl", "ui scale", false},
               {"UWindow.UWindowComboControl", "Soft Particles", false},
               {"UWindow.UWindowCheckbox", "Anti-Aliasing", false},
               {"UWindow.UWindowCheckbox", "Raw Mouse Input", true}};
    std::vector<UObject*> controls;
    for (const auto& o : own) {
        UObject* control = uiCreateControlAt(page, o.cls, 3, 300, 50);
        ScriptCall::forEvent(control, Name("SetText")).addString(o.text).invoke();
        controls.push_back(control);
    }
    UObject* scaleCombo = memberObject(page, Name("ScaleCombo"));
    UObject* lightsCheck = memberObject(page, Name("DynamicLightsCheck"));
    // The two templates get different numbers, so a combo aligned to the check box template, or
    // the reverse, would show.
    setMemberFloat(scaleCombo, Name("WinLeft"), 15);
    setMemberFloat(scaleCombo, Name("WinWidth"), 260);
    setMemberFloat(lightsCheck, Name("WinLeft"), 35);
    setMemberFloat(lightsCheck, Name("WinWidth"), 150);
    std::vector<UObject*> children = childWindows(page);
    // Two templates, eight rows and the five controls made above.
    ASSERT_EQ(children.size(), 15u);
    // A marker: creation set 100 on the combo rows, so a 100 found after BeforePaint must have
    // been written by it, and a 7 means the control was left alone.
    for (UObject* child : children)
        setMemberFloat(child, Name("EditBoxWidth"), 7);

    // Drops the calls made during setup, such as SetText, so the lists below hold only what
    // BeforePaint did.
    test::uiCalls().clear();
    ScriptCall::forEvent(page, Name("BeforePaint")).addObject(nullptr).addFloat(1).addFloat(2).invoke();
    ASSERT_FALSE(test::uiCalls().empty());
    // The game's own BeforePaint runs first and gets its two numbers unchanged.
    EXPECT_EQ(test::uiCalls()[0].event, "GameBeforePaint");
    EXPECT_EQ(test::uiCalls()[0].a, 1);
    EXPECT_EQ(test::uiCalls()[0].b, 2);

    // The page's two templates, then the eight rows, then the game's own five.
    const bool aligned[15] = {false, false, true, true,  true,  true,  true, true,
                              true,  true,  true, false, false, false, true};
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(i);
        UObject* child = children[i];
        const bool combo = test::classNameOf(child) == "UWindowComboControl";
        const UObject* sizeTemplate = combo ? scaleCombo : lightsCheck;
        if (aligned[i]) {
            // One SetSize is the whole record: "SetSize:260" for a combo, "SetSize:150" for a
            // check box. The move to the template's left edge makes no recorded call, so it is
            // checked through WinLeft.
            EXPECT_THAT(
                test::uiCallsOn(child),
                ElementsAre("SetSize:" + std::to_string(int(memberFloat(sizeTemplate, Name("WinWidth"))))));
            EXPECT_EQ(memberFloat(child, Name("WinWidth")), memberFloat(sizeTemplate, Name("WinWidth")));
            EXPECT_EQ(memberFloat(child, Name("WinHeight")), 1);
            EXPECT_EQ(memberFloat(child, Name("WinLeft")), memberFloat(sizeTemplate, Name("WinLeft")));
            if (combo) {
                EXPECT_EQ(memberFloat(child, Name("EditBoxWidth")), 100);
            }
        } else {
            EXPECT_THAT(test::uiCallsOn(child), ElementsAre());
            if (combo) {
                EXPECT_EQ(memberFloat(child, Name("EditBoxWidth")), 7);
            }
        }
    }
}

TEST_F(VideoSettingsPage, NotifyStoresAChangeAtOnce) {
    UObject* page = createdPage();
    std::vector<UObject*> children = childWindows(page);
    // Child 3 is the second choice row (2 templates + 1) and child 8 the third toggle (2 + 4 + 2).
    // The label checks below stop the test if the order changes.
    UObject* multisampling = children[3];
    UObject* softParticles = children[8];
    ASSERT_EQ(memberString(multisampling, Name("Text")), "Anti-Aliasing");
    ASSERT_EQ(memberString(softParticles, Name("Text")), "Soft Particles");

    auto notify = [](UObject* control, uint8_t event) {
        test::uiCalls().clear();
        ScriptCall::forEvent(control, Name("Notify")).addByte(event).invoke();
    };
    // Only a change (event 1) is stored; the game's Notify runs for each.
    *reinterpret_cast<int32_t*>(multisampling->propertyValue(Name("Selected"), 0)) = 2;
    for (uint8_t event : {0, 2, 7, 255}) {
        notify(multisampling, event);
        EXPECT_EQ(test::uiCallsOf("GameNotify").size(), 1u);
        // The key being absent also shows that creating the page wrote nothing to the ini.
        EXPECT_FALSE(config::gameIni().get(kSection, "Multisampling")) << int(event);
    }
    notify(multisampling, 1);
    EXPECT_EQ(test::uiCalls().at(0).event, "GameNotify");
    EXPECT_EQ(config::gameIni().get(kSection, "Multisampling"), "2");
    // Nothing here asks for a save, so finding the line in the file proves that Notify wrote it
    // out.
    EXPECT_NE(savedIni().find("Multisampling=2\r\n"), std::string::npos);

    // Toggles are stored as the words True and False, and unchecking writes False instead of
    // removing the key.
    setMemberBool(softParticles, Name("bChecked"), true);
    notify(softParticles, 1);
    EXPECT_NE(savedIni().find("SoftParticles=True\r\n"), std::string::npos);
    setMemberBool(softParticles, Name("bChecked"), false);
    notify(softParticles, 1);
    EXPECT_NE(savedIni().find("SoftParticles=False\r\n"), std::string::npos);

    // A control with another label, or none, stores nothing.
    const size_t before = config::gameIni().findSection(kSection)->entries.size();
    // Notify is sent to the page itself here, so that a template or null can be given as the
    // control.
    ScriptCall::forEvent(page, Name("Notify")).addObject(children[0]).addByte(1).invoke();
    ScriptCall::forEvent(page, Name("Notify")).addObject(nullptr).addByte(1).invoke();
    EXPECT_EQ(config::gameIni().findSection(kSection)->entries.size(), before);
}

// Display mode is the one choice that Notify hands to the host instead of storing. The stored mode
// therefore stays at 1 throughout, and each pick is compared with that 1.
TEST_F(VideoSettingsPage, ANewDisplayModeGoesToTheHost) {
    UObject* page = createdPage();
    UObject* displayMode = childWindows(page)[2];
    ASSERT_EQ(memberString(displayMode, Name("Text")), "Display Mode");
    store("DisplayMode", "1");
    std::vector<std::string> order;
    // Each call starts both lists afresh, so order describes the latest pick only, while received,
    // below, gathers over all of them.
    auto pick = [&](int32_t index) {
        test::uiCalls().clear();
        order.clear();
        *reinterpret_cast<int32_t*>(displayMode->propertyValue(Name("Selected"), 0)) = index;
        ScriptCall::forEvent(displayMode, Name("Notify")).addByte(1).invoke();
        for (const test::UiCall& c : test::uiCalls())
            order.push_back(c.event);
    };

    // Without a host nothing happens.
    pick(2);
    EXPECT_THAT(order, ElementsAre("GameNotify"));

    std::vector<DisplayMode> received;
    // The hook adds its own entry to the shared call list, which shows its place among the script
    // calls. It refers to locals of this test, so it must not be called after the test; TearDown
    // clears it.
    videoSettingsChangedHook = [&](DisplayMode mode) {
        received.push_back(mode);
        test::UiCall host;
        host.event = "host";
        test::uiCalls().push_back(host);
    };
    pick(2);
    // The settings are loaded again after the host has had its turn, not before.
    EXPECT_THAT(order, ElementsAre("GameNotify", "host", "LoadAvailableSettings"));
    pick(7); // clamped into the modes
    pick(1); // the mode in force
    // Picks 2 and 7 each reach the host as Borderless, as the stored mode is still 1 both times.
    // Pick 1 equals it and is not sent, which leaves GameNotify alone in order.
    EXPECT_THAT(received, ElementsAre(DisplayMode::Borderless, DisplayMode::Borderless));
    EXPECT_THAT(order, ElementsAre("GameNotify"));
    // The host stores the mode, not the page.
    EXPECT_EQ(config::gameIni().get(kSection, "DisplayMode"), "1");
}

} // namespace
} // namespace vc
