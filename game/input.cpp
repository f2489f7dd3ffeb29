// Keyboard, text and mouse input of the windowed client: each event goes to
// the local player's script console first and to the engine's key handling
// only when the console does not take it; typed text goes to the console only.

#include "game/input.h"

#include "engine/core/object.h"
#include "engine/natives/input_bindings.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/world/world.h"
#include "game/game.h"

#include <SDL2/SDL.h>

namespace {

// These numbers go to the console's KeyEvent as a byte and are also cast to vc::InputAction in
// offerInput, so they must agree with that enum.
constexpr uint8_t kPress = 1;
constexpr uint8_t kRepeat = 2;
constexpr uint8_t kRelease = 3;
constexpr uint8_t kAxis = 4;

} // namespace

// SDL gives printable keys their character code and other keys 0x40000000 plus the scancode.
// Contiguous runs are shifted by a fixed offset and the rest are listed singly. For example, 0x61
// (a) becomes 65, and 0x4000003C (F3) becomes 112 + 2 = 114.
uint8_t sdlKeyToInputKey(int32_t code) {
    if (code >= 0x30 && code <= 0x39) return uint8_t(48 + code - 0x30);
    if (code >= 0x61 && code <= 0x7A) return uint8_t(65 + code - 0x61);
    if (code >= 0x4000003A && code <= 0x40000045) return uint8_t(112 + code - 0x4000003A);
    if (code >= 0x40000059 && code <= 0x40000061) return uint8_t(97 + code - 0x40000059);
    switch (code) {
    case 0x08: return 8;
    case 0x09: return 9;
    case 0x0D:
    case 0x40000058: return 13;
    case 0x1B: return 27;
    case 0x20: return 32;
    case 0x27: return 222;
    case 0x2C: return 188;
    case 0x2D: return 189;
    case 0x2E: return 190;
    case 0x2F: return 191;
    case 0x3B: return 186;
    case 0x3D: return 187;
    case 0x5B: return 219;
    case 0x5C: return 220;
    case 0x5D: return 221;
    case 0x60: return 192;
    case 0x7F: return 46;
    case 0x40000039: return 20;
    case 0x40000047: return 145;
    case 0x40000048: return 19;
    case 0x40000049: return 45;
    case 0x4000004A: return 36;
    case 0x4000004B: return 33;
    case 0x4000004D: return 35;
    case 0x4000004E: return 34;
    case 0x4000004F: return 39;
    case 0x40000050: return 37;
    case 0x40000051: return 40;
    case 0x40000052: return 38;
    case 0x40000053: return 144;
    case 0x40000054: return 111;
    case 0x40000055: return 106;
    case 0x40000056: return 109;
    case 0x40000057: return 107;
    // Keypad 0 follows keypad 9 in SDL's order but precedes keypad 1 in the engine's, so it cannot
    // join the range above.
    case 0x40000062: return 96;
    case 0x40000063: return 110;
    // The left and right modifier keys share one number, so the engine cannot tell them apart.
    case 0x400000E0:
    case 0x400000E4: return 17;
    case 0x400000E1:
    case 0x400000E5: return 16;
    case 0x400000E2:
    case 0x400000E6: return 18;
    default: return 0;
    }
}

vc::UObject* Game::inputConsole() const {
    if (!world || !world->viewport || !world->localPlayer) return nullptr;
    return vc::readField<vc::UObject*>(world->viewport, vc::offsets::Player::Console);
}

// Returns true only when the console's KeyEvent returns true. A missing console, a missing event
// or a result that is no bool all count as not taken, which lets offerInput pass the key on to the
// engine.
bool Game::inputEvent(uint8_t key, uint8_t action, float delta) {
    vc::UObject* console = inputConsole();
    if (!console) return false;
    vc::ScriptCall call = vc::ScriptCall::forEvent(console, vc::Name("KeyEvent"));
    if (!call.valid()) return false;
    call.addByte(key).addByte(action).addFloat(delta).invoke();
    return call.returnAs<bool>().value_or(false);
}

void Game::buttonEvent(uint8_t key, bool down) {
    offerInput(key, down ? kPress : kRelease, 0.0f);
}

void Game::axisEvent(uint8_t key, float delta) {
    offerInput(key, kAxis, delta);
}

void Game::offerInput(uint8_t key, uint8_t action, float delta) {
    if (!inputEvent(key, action, delta)) vc::handleKeyEvent(key, vc::InputAction(action), delta);
}

void Game::typeEvent(uint8_t byte) {
    if (vc::UObject* console = inputConsole())
        vc::ScriptCall::forEvent(console, vc::Name("KeyType")).addByte(byte).invoke();
}

void Game::handleEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT: running = false; break;
    case SDL_KEYDOWN: {
        const uint8_t key = sdlKeyToInputKey(event.key.keysym.sym);
        if (event.key.repeat) {
            // Repeats are the console's alone, untranslated keys included.
            inputEvent(key, kRepeat, 0.0f);
        } else if (key != 0) {
            offerInput(key, kPress, 0.0f);
        }
        break;
    }
    case SDL_KEYUP: {
        const uint8_t key = sdlKeyToInputKey(event.key.keysym.sym);
        if (key != 0) offerInput(key, kRelease, 0.0f);
        break;
    }
    case SDL_TEXTINPUT:
        // The text is UTF-8 and is sent byte by byte, so a character such as é makes two calls.
        // The loop stops at the NUL or at the end of the array, whichever comes first.
        for (const char* c = event.text.text; c < event.text.text + sizeof event.text.text && *c; ++c)
            typeEvent(uint8_t(*c));
        break;
    case SDL_MOUSEMOTION:
        axisEvent(228, float(event.motion.xrel));
        // SDL's y grows downwards; the sign is turned so that moving the mouse up gives a positive
        // value.
        axisEvent(229, -float(event.motion.yrel));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // Indexed by SDL's button number: left 1, middle 2, right 3. Entry 0 is filler, and the
        // range check below keeps higher buttons from reading past the table.
        static constexpr uint8_t kButtonKeys[] = {0, 1, 4, 2};
        if (event.button.button >= 1 && event.button.button <= 3)
            buttonEvent(kButtonKeys[event.button.button], event.type == SDL_MOUSEBUTTONDOWN);
        break;
    }
    case SDL_MOUSEWHEEL: {
        const int32_t w = event.wheel.y;
        // A purely horizontal scroll has no vertical part and is ignored.
        if (w == 0) break;
        const uint8_t key = w > 0 ? 236 : 237;
        // The axis carries the distance, but the key is pressed and released once per event: a
        // wheel value of 2 sends 240 on the axis, then a single press and release of 236.
        axisEvent(231, float(w) * 120.0f);
        buttonEvent(key, true);
        buttonEvent(key, false);
        break;
    }
    default: break;
    }
}

void Game::pollEvents() {
    SDL_Event event;
    // Empties the whole queue, so events behind an SDL_QUIT are still handled before the caller
    // sees running as false.
    while (SDL_PollEvent(&event))
        handleEvent(event);
}
