// The key table: codes and names in their fixed order, lookup in any case,
// what each name feeds, and key tests over the GUI's scancode-indexed state.

#include "editor/app/editor.h"
#include "editor/app/keys.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cctype>
#include <set>
#include <string>

namespace vc::test {
namespace {

using namespace editor;

// Checks the table that ties key names to codes, scancodes and modifier flags: first by sample
// rows, then by a walk over the whole table, then through a live ImGui context. Lookup takes two
// steps: keyCode turns a name into a code, and keyEntry or keyScancode turns that code into what
// it feeds. keyPressed takes such a code as well and reads ImGui's state at its scancode. The
// value -1 stands both for an unknown name and for a key without a scancode.
TEST(KeyTable, CodesNamesAndWhatTheyFeed) {
    struct Row {
        const char* name;
        int code;
        int scancode;
        std::uint8_t modifier;
    };
    // Runs are pinned at both ends, such as A at 546 and Z at 571, so an entry added or dropped
    // between them shifts the second code. The Super keys carry no modifier, unlike Ctrl, Shift
    // and Alt; among these rows ModSuper alone gives that flag.
    const Row rows[] = {
        {"Tab", 512, SDL_SCANCODE_TAB, ModNone},
        {"Escape", 526, SDL_SCANCODE_ESCAPE, ModNone},
        {"LeftCtrl", 527, SDL_SCANCODE_LCTRL, ModCtrl},
        {"LeftShift", 528, SDL_SCANCODE_LSHIFT, ModShift},
        {"LeftAlt", 529, SDL_SCANCODE_LALT, ModAlt},
        {"LeftSuper", 530, SDL_SCANCODE_LGUI, ModNone},
        {"RightCtrl", 531, SDL_SCANCODE_RCTRL, ModCtrl},
        {"RightShift", 532, SDL_SCANCODE_RSHIFT, ModShift},
        {"RightAlt", 533, SDL_SCANCODE_RALT, ModAlt},
        {"RightSuper", 534, SDL_SCANCODE_RGUI, ModNone},
        {"Menu", 535, SDL_SCANCODE_APPLICATION, ModNone},
        {"0", 536, SDL_SCANCODE_0, ModNone},
        {"9", 545, SDL_SCANCODE_9, ModNone},
        {"A", 546, SDL_SCANCODE_A, ModNone},
        {"Z", 571, SDL_SCANCODE_Z, ModNone},
        {"F1", 572, SDL_SCANCODE_F1, ModNone},
        {"F12", 583, SDL_SCANCODE_F12, ModNone},
        {"F13", 584, SDL_SCANCODE_F13, ModNone},
        {"F24", 595, SDL_SCANCODE_F24, ModNone},
        {"Comma", 597, SDL_SCANCODE_COMMA, ModNone},
        {"GraveAccent", 606, SDL_SCANCODE_GRAVE, ModNone},
        {"NumLock", 609, SDL_SCANCODE_NUMLOCKCLEAR, ModNone},
        {"Keypad0", 612, SDL_SCANCODE_KP_0, ModNone},
        {"Keypad9", 621, SDL_SCANCODE_KP_9, ModNone},
        {"KeypadEnter", 627, SDL_SCANCODE_KP_ENTER, ModNone},
        {"Oem102", 631, SDL_SCANCODE_NONUSBACKSLASH, ModNone},
        {"GamepadStart", 632, -1, ModNone},
        {"GamepadRStickDown", 655, -1, ModNone},
        {"MouseLeft", 656, -1, ModNone},
        {"MouseWheelY", 662, -1, ModNone},
        {"ModCtrl", 663, -1, ModCtrl},
        {"ModShift", 664, -1, ModShift},
        {"ModAlt", 665, -1, ModAlt},
        {"ModSuper", 666, -1, ModSuper},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(keyCode(row.name), row.code) << row.name;
        const KeyEntry* entry = keyEntry(row.code);
        // A null entry must end the test here, since the next lines dereference it.
        ASSERT_NE(entry, nullptr) << row.name;
        EXPECT_EQ(entry->name, row.name);
        EXPECT_EQ(entry->scancode, row.scancode) << row.name;
        EXPECT_EQ(entry->modifier, row.modifier) << row.name;
    }
    // 511 and 667 lie one step outside the codes 512 to 666.
    EXPECT_EQ(keyEntry(511), nullptr);
    EXPECT_EQ(keyEntry(667), nullptr);
    EXPECT_EQ(keyScancode(667), -1);
}

// Names are unique in any case, and no two keys of the keyboard share a scancode.
TEST(KeyTable, NamesAndScancodesUnique) {
    std::set<std::string> names;
    std::set<int> scancodes;
    for (const KeyEntry& entry : kKeyTable) {
        // Lookup ignores case, so two names that differ only in case would be ambiguous; folding
        // them first makes the set catch that.
        std::string lower(entry.name);
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(names.insert(lower).second) << entry.name;
        // Entries without a scancode share -1 and would collide in the set.
        if (entry.scancode >= 0) {
            EXPECT_TRUE(scancodes.insert(entry.scancode).second) << entry.name;
        }
        EXPECT_LT(entry.scancode, 512) << entry.name;
    }
}

TEST(KeyTable, LookupInAnyCase) {
    for (const char* name : {"escape", "ESCAPE", "Escape", "eScApE"})
        EXPECT_EQ(keyCode(name), 526) << name;
    EXPECT_EQ(keyCode("keypadenter"), 627);
    // Near misses: a prefix, a trailing space, one past F24, and a modifier without its Left,
    // Right or Mod part.
    for (const char* name : {"Foo", "", "Esc", "Escape ", "F25", "Ctrl"})
        EXPECT_EQ(keyCode(name), -1) << name;
}

// keyPressed reads the GUI's key state by the scancode of the code given.
TEST(KeyTable, KeyPressedThroughScancodes) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr; // no settings file left in the working folder
    io.DisplaySize = ImVec2(64, 64);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Fetching the pixels builds the font atlas, which NewFrame needs when no renderer does it.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // With no delay and a frame step of 0.05, longer than the repeat rate of 0.01, a held key
    // repeats on the very next frame.
    io.KeyRepeatDelay = 0.0f;
    io.KeyRepeatRate = 0.01f;
    io.DeltaTime = 0.05f;

    ImGui::NewFrame();
    EXPECT_FALSE(keyPressed(keyCode("S"), false));
    ImGui::EndFrame();
    // Key state is sampled by NewFrame, so the key goes down between two frames.
    io.KeysDown[SDL_SCANCODE_S] = true;
    ImGui::NewFrame();
    EXPECT_TRUE(keyPressed(keyCode("s"), false));
    EXPECT_FALSE(keyPressed(keyCode("F7"), false));
    // Codes without a scancode and codes outside the table are never pressed.
    EXPECT_FALSE(keyPressed(keyCode("GamepadStart"), true));
    // S is still held here, so treating the argument as a scancode would wrongly report a press.
    EXPECT_FALSE(keyPressed(SDL_SCANCODE_S, true));
    ImGui::EndFrame();
    ImGui::NewFrame();
    EXPECT_FALSE(keyPressed(keyCode("S"), false));
    // In its second frame down the key has been held for 0.05 seconds: no new press, but a repeat.
    EXPECT_TRUE(keyPressed(keyCode("S"), true));
    ImGui::EndFrame();
    ImGui::DestroyContext();
}

} // namespace
} // namespace vc::test
