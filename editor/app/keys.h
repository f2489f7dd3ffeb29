#pragma once

// The editor's key table: the key names the automation and the shortcuts use,
// with codes 512 to 666 in a fixed order. This GUI version indexes its key
// state by SDL scancode, so each name maps to a scancode, to a modifier flag,
// to both (the Ctrl, Shift and Alt keys) or to nothing (gamepad and mouse
// keys, which are accepted and fed as nothing).

#include <SDL2/SDL_scancode.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace vc::editor {

enum KeyModifier : std::uint8_t { ModNone = 0, ModCtrl = 1, ModShift = 2, ModAlt = 4, ModSuper = 8 };

struct KeyEntry {
    std::string_view name;
    // -1: no key of the keyboard.
    int scancode;
    std::uint8_t modifier;
};

inline constexpr int kFirstKeyCode = 512;

namespace keys_detail {

inline constexpr KeyEntry sc(std::string_view name, SDL_Scancode code, std::uint8_t modifier = ModNone) {
    return {name, int(code), modifier};
}
inline constexpr KeyEntry none(std::string_view name, std::uint8_t modifier = ModNone) {
    return {name, -1, modifier};
}

} // namespace keys_detail

// Entry i has code kFirstKeyCode + i.
inline constexpr auto kKeyTable = [] {
    using namespace keys_detail;
    return std::array<KeyEntry, 155>{{
        sc("Tab", SDL_SCANCODE_TAB), sc("LeftArrow", SDL_SCANCODE_LEFT), sc("RightArrow", SDL_SCANCODE_RIGHT),
        sc("UpArrow", SDL_SCANCODE_UP), sc("DownArrow", SDL_SCANCODE_DOWN), sc("PageUp", SDL_SCANCODE_PAGEUP),
        sc("PageDown", SDL_SCANCODE_PAGEDOWN), sc("Home", SDL_SCANCODE_HOME), sc("End", SDL_SCANCODE_END),
        sc("Insert", SDL_SCANCODE_INSERT), sc("Delete", SDL_SCANCODE_DELETE),
        sc("Backspace", SDL_SCANCODE_BACKSPACE), sc("Space", SDL_SCANCODE_SPACE), sc("Enter", SDL_SCANCODE_RETURN),
        sc("Escape", SDL_SCANCODE_ESCAPE),
        // 527 to 534.
        sc("LeftCtrl", SDL_SCANCODE_LCTRL, ModCtrl), sc("LeftShift", SDL_SCANCODE_LSHIFT, ModShift),
        sc("LeftAlt", SDL_SCANCODE_LALT, ModAlt), sc("LeftSuper", SDL_SCANCODE_LGUI),
        sc("RightCtrl", SDL_SCANCODE_RCTRL, ModCtrl), sc("RightShift", SDL_SCANCODE_RSHIFT, ModShift),
        sc("RightAlt", SDL_SCANCODE_RALT, ModAlt), sc("RightSuper", SDL_SCANCODE_RGUI),
        sc("Menu", SDL_SCANCODE_APPLICATION),
        sc("0", SDL_SCANCODE_0), sc("1", SDL_SCANCODE_1), sc("2", SDL_SCANCODE_2), sc("3", SDL_SCANCODE_3),
        sc("4", SDL_SCANCODE_4), sc("5", SDL_SCANCODE_5), sc("6", SDL_SCANCODE_6), sc("7", SDL_SCANCODE_7),
        sc("8", SDL_SCANCODE_8), sc("9", SDL_SCANCODE_9),
        sc("A", SDL_SCANCODE_A), sc("B", SDL_SCANCODE_B), sc("C", SDL_SCANCODE_C), sc("D", SDL_SCANCODE_D),
        sc("E", SDL_SCANCODE_E), sc("F", SDL_SCANCODE_F), sc("G", SDL_SCANCODE_G), sc("H", SDL_SCANCODE_H),
        sc("I", SDL_SCANCODE_I), sc("J", SDL_SCANCODE_J), sc("K", SDL_SCANCODE_K), sc("L", SDL_SCANCODE_L),
        sc("M", SDL_SCANCODE_M), sc("N", SDL_SCANCODE_N), sc("O", SDL_SCANCODE_O), sc("P", SDL_SCANCODE_P),
        sc("Q", SDL_SCANCODE_Q), sc("R", SDL_SCANCODE_R), sc("S", SDL_SCANCODE_S), sc("T", SDL_SCANCODE_T),
        sc("U", SDL_SCANCODE_U), sc("V", SDL_SCANCODE_V), sc("W", SDL_SCANCODE_W), sc("X", SDL_SCANCODE_X),
        sc("Y", SDL_SCANCODE_Y), sc("Z", SDL_SCANCODE_Z),
        sc("F1", SDL_SCANCODE_F1), sc("F2", SDL_SCANCODE_F2), sc("F3", SDL_SCANCODE_F3), sc("F4", SDL_SCANCODE_F4),
        sc("F5", SDL_SCANCODE_F5), sc("F6", SDL_SCANCODE_F6), sc("F7", SDL_SCANCODE_F7), sc("F8", SDL_SCANCODE_F8),
        sc("F9", SDL_SCANCODE_F9), sc("F10", SDL_SCANCODE_F10), sc("F11", SDL_SCANCODE_F11),
        sc("F12", SDL_SCANCODE_F12), sc("F13", SDL_SCANCODE_F13), sc("F14", SDL_SCANCODE_F14),
        sc("F15", SDL_SCANCODE_F15), sc("F16", SDL_SCANCODE_F16), sc("F17", SDL_SCANCODE_F17),
        sc("F18", SDL_SCANCODE_F18), sc("F19", SDL_SCANCODE_F19), sc("F20", SDL_SCANCODE_F20),
        sc("F21", SDL_SCANCODE_F21), sc("F22", SDL_SCANCODE_F22), sc("F23", SDL_SCANCODE_F23),
        sc("F24", SDL_SCANCODE_F24),
        sc("Apostrophe", SDL_SCANCODE_APOSTROPHE), sc("Comma", SDL_SCANCODE_COMMA), sc("Minus", SDL_SCANCODE_MINUS),
        sc("Period", SDL_SCANCODE_PERIOD), sc("Slash", SDL_SCANCODE_SLASH), sc("Semicolon", SDL_SCANCODE_SEMICOLON),
        sc("Equal", SDL_SCANCODE_EQUALS), sc("LeftBracket", SDL_SCANCODE_LEFTBRACKET),
        sc("Backslash", SDL_SCANCODE_BACKSLASH), sc("RightBracket", SDL_SCANCODE_RIGHTBRACKET),
        sc("GraveAccent", SDL_SCANCODE_GRAVE),
        sc("CapsLock", SDL_SCANCODE_CAPSLOCK), sc("ScrollLock", SDL_SCANCODE_SCROLLLOCK),
        sc("NumLock", SDL_SCANCODE_NUMLOCKCLEAR), sc("PrintScreen", SDL_SCANCODE_PRINTSCREEN),
        sc("Pause", SDL_SCANCODE_PAUSE),
        sc("Keypad0", SDL_SCANCODE_KP_0), sc("Keypad1", SDL_SCANCODE_KP_1), sc("Keypad2", SDL_SCANCODE_KP_2),
        sc("Keypad3", SDL_SCANCODE_KP_3), sc("Keypad4", SDL_SCANCODE_KP_4), sc("Keypad5", SDL_SCANCODE_KP_5),
        sc("Keypad6", SDL_SCANCODE_KP_6), sc("Keypad7", SDL_SCANCODE_KP_7), sc("Keypad8", SDL_SCANCODE_KP_8),
        sc("Keypad9", SDL_SCANCODE_KP_9), sc("KeypadDecimal", SDL_SCANCODE_KP_PERIOD),
        sc("KeypadDivide", SDL_SCANCODE_KP_DIVIDE), sc("KeypadMultiply", SDL_SCANCODE_KP_MULTIPLY),
        sc("KeypadSubtract", SDL_SCANCODE_KP_MINUS), sc("KeypadAdd", SDL_SCANCODE_KP_PLUS),
        sc("KeypadEnter", SDL_SCANCODE_KP_ENTER), sc("KeypadEqual", SDL_SCANCODE_KP_EQUALS),
        sc("AppBack", SDL_SCANCODE_AC_BACK), sc("AppForward", SDL_SCANCODE_AC_FORWARD),
        sc("Oem102", SDL_SCANCODE_NONUSBACKSLASH),
        none("GamepadStart"), none("GamepadBack"), none("GamepadFaceLeft"), none("GamepadFaceRight"),
        none("GamepadFaceUp"), none("GamepadFaceDown"), none("GamepadDpadLeft"), none("GamepadDpadRight"),
        none("GamepadDpadUp"), none("GamepadDpadDown"), none("GamepadL1"), none("GamepadR1"), none("GamepadL2"),
        none("GamepadR2"), none("GamepadL3"), none("GamepadR3"), none("GamepadLStickLeft"),
        none("GamepadLStickRight"), none("GamepadLStickUp"), none("GamepadLStickDown"), none("GamepadRStickLeft"),
        none("GamepadRStickRight"), none("GamepadRStickUp"), none("GamepadRStickDown"),
        none("MouseLeft"), none("MouseRight"), none("MouseMiddle"), none("MouseX1"), none("MouseX2"),
        none("MouseWheelX"), none("MouseWheelY"),
        // 663 to 666: the modifier state alone.
        none("ModCtrl", ModCtrl), none("ModShift", ModShift), none("ModAlt", ModAlt), none("ModSuper", ModSuper),
    }};
}();

// ASCII lower case, as the C library's tolower in the "C" locale, byte by byte.
constexpr bool sameKeyName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The code of a key name in any case, or -1 when no key has that name.
constexpr int keyCode(std::string_view name) {
    for (std::size_t i = 0; i < kKeyTable.size(); ++i)
        if (sameKeyName(kKeyTable[i].name, name)) return kFirstKeyCode + int(i);
    return -1;
}

// The table's entry for a code, or null for a code outside the table.
constexpr const KeyEntry* keyEntry(int code) {
    return code >= kFirstKeyCode && code < kFirstKeyCode + int(kKeyTable.size()) ? &kKeyTable[code - kFirstKeyCode]
                                                                                 : nullptr;
}

// The SDL scancode of a code, or -1 when it has none.
constexpr int keyScancode(int code) {
    const KeyEntry* entry = keyEntry(code);
    return entry ? entry->scancode : -1;
}

static_assert(keyCode("Tab") == 512 && keyCode("escape") == 526 && keyCode("LEFTCTRL") == 527 &&
              keyCode("RightSuper") == 534 && keyCode("ModSuper") == 666);

// Whether the key (a code of the key table above) went down in this frame;
// with `repeat` also its key repeats.
bool keyPressed(int key, bool repeat);

} // namespace vc::editor
