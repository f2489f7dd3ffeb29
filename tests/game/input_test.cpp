/*
 * Follows input from SDL key codes and events to the console and the engine's key state. The
 * fixture's tests push events into SDL's real queue, let game.pollEvents dispatch them, then
 * compare what the console heard, which keys are down and what the pawn's axes hold. The last test
 * reaches the same places through text commands. What the console heard adds up over a test, so
 * later expectations repeat the earlier entries.
 */
#include "game/control.h"
#include "game/input.h"

#include "tests/game/control_fixture.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vc::test {
namespace {

TEST(InputKeys, TranslationTable) {
    struct Case {
        int32_t code;
        uint8_t key;
    };
    // SDL codes are either a character or a scancode with bit 30 set, so both forms appear. Keypad
    // 0 follows keypad 9 in scancode order (0x62 after 0x61) but maps to 96, below keypad 1's 97,
    // so one offset cannot serve the whole keypad. A code without a key, such as a capital letter,
    // gives 0.
    for (const Case& c : {Case{0x40000058, 13}, Case{0x0D, 13}, Case{0x400000E5, 16}, Case{0x400000E3, 0},
                          Case{0x400000E7, 0}, Case{0x27, 222}, Case{0x61, 65}, Case{0x7A, 90}, Case{0x7F, 46},
                          Case{0x40000062, 96}, Case{0x40000059, 97}, Case{0x40000061, 105}, Case{0x30, 48},
                          Case{0x39, 57}, Case{0x4000003A, 112}, Case{0x40000045, 123}, Case{0x4000004C, 0},
                          Case{0x41, 0}, Case{0, 0}, Case{-1, 0}})
        EXPECT_EQ(sdlKeyToInputKey(c.code), c.key) << std::hex << c.code;
}

// SDL's event queue alone, without video; events are pushed and then
// dispatched as the frame loop does.
class InputEvents : public ControlWorld {
protected:
    void SetUp() override {
        ControlWorld::SetUp();
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        // Key 65 (a) and the mouse axes bound, so the engine's part shows.
        inputState().bindings[228] = "Axis aBaseX Speed=100";
        inputState().bindings[229] = "Axis aBaseY Speed=100";
        inputState().bindings[231] = "Axis aBaseZ Speed=100";
    }
    void TearDown() override {
        // Quitting SDL also empties its queue, so events left by one test cannot reach the next.
        SDL_Quit();
        ControlWorld::TearDown();
    }

    void key(uint32_t type, int32_t code, bool repeat = false) {
        SDL_Event event{};
        event.type = type;
        event.key.keysym.sym = code;
        event.key.repeat = repeat ? 1 : 0;
        push(event);
    }
    // SDL copies the event into its queue, so callers may pass a local. A failed assertion leaves
    // only this helper; the calling test goes on.
    void push(SDL_Event& event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }
    // Makes the console claim one key with one action; the same key with another action still
    // passes on to the engine.
    void consume(uint8_t key, uint8_t action) {
        value<uint8_t>(console(), "ConsumeKey") = key;
        value<uint8_t>(console(), "ConsumeAction") = action;
    }
    float axis(const char* name) { return value<float>(pawn(), name); }
    bool down(uint8_t key) { return inputState().keyDown[key] != 0; }
};

TEST_F(InputEvents, KeysGoToTheConsoleFirst) {
    key(SDL_KEYDOWN, 0x61, true);        // a repeat: the console alone
    key(SDL_KEYDOWN, 0x400000E3, true);  // an untranslated repeat: key 0
    key(SDL_KEYDOWN, 0x400000E3);        // an untranslated press: nothing
    key(SDL_KEYDOWN, 0x61);
    game.pollEvents();
    // A K entry holds key, action and amount. The actions are 1 for a press, 2 for a repeat, 3 for
    // a release and 4 for axis movement.
    EXPECT_EQ(heard(), "K65,2,0.000000;K0,2,0.000000;K65,1,0.000000;");
    EXPECT_TRUE(down(65));

    // A press the console takes never reaches the engine; its release does.
    consume(66, 1);
    key(SDL_KEYDOWN, 0x62);
    game.pollEvents();
    EXPECT_FALSE(down(66));
    // The swallowed press left the key up, so it is set down by hand; otherwise the check after
    // the release would pass even if the release were lost.
    inputState().keyDown[66] = 1;  // as if held from before
    key(SDL_KEYUP, 0x62);
    game.pollEvents();
    EXPECT_FALSE(down(66));
    EXPECT_EQ(heard(), "K65,2,0.000000;K0,2,0.000000;K65,1,0.000000;K66,1,0.000000;K66,3,0.000000;");
}

TEST_F(InputEvents, MouseAndText) {
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = 3;
    motion.motion.yrel = -5;  // upwards
    push(motion);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    push(wheel);
    for (uint8_t button : {1, 2, 3, 4}) {
        SDL_Event click{};
        click.type = SDL_MOUSEBUTTONDOWN;
        click.button.button = button;
        push(click);
    }
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::strcpy(text.text.text, "a\xC3\xA9");
    push(text);
    game.pollEvents();
    // SDL's y grows downwards, so -5 arrives as 5. One wheel notch gives 120 on the axis plus a
    // press and release of key 236. Buttons 1, 2 and 3 become keys 1, 4 and 2, while button 4
    // gives nothing. Text is heard byte by byte, so the two-byte é makes two T entries.
    EXPECT_EQ(heard(), "K228,4,3.000000;K229,4,5.000000;K231,4,120.000000;K236,1,0.000000;K236,3,0.000000;K1,1,0.000000;K4,1,0.000000;"
                       "K2,1,0.000000;T97;T195;T169;");
    // With Speed=100 the bound axis takes the movement unscaled: 3 stays 3.
    EXPECT_NEAR(axis("aBaseX"), 3.0f, 1e-4f);
    EXPECT_NEAR(axis("aBaseY"), 5.0f, 1e-4f);
    EXPECT_NEAR(axis("aBaseZ"), 120.0f, 1e-3f);
    EXPECT_TRUE(down(1) && down(4) && down(2));
    EXPECT_FALSE(down(236));
}

TEST_F(InputEvents, WithoutAConsoleKeysGoToTheEngineAndTextIsDropped) {
    world().localPlayer = nullptr;
    key(SDL_KEYDOWN, 0x61);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::strcpy(text.text.text, "x");
    push(text);
    game.pollEvents();
    EXPECT_TRUE(down(65));
    EXPECT_EQ(heard(), "");
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    push(quit);
    game.pollEvents();
    EXPECT_FALSE(game.running);
}

// The windowed client's own verbs (runClientCommand).
TEST_F(InputEvents, ClientVerbs) {
    // Returns what the command printed. Googletest allows one stdout capture at a time, so calls
    // must not be nested.
    auto run = [&](const std::string& line) {
        testing::internal::CaptureStdout();
        runClientCommand(game, line);
        return testing::internal::GetCapturedStdout();
    };
    EXPECT_EQ(run("press NoSuchKey"), "");
    EXPECT_EQ(heard(), "");
    consume(65, 1);
    run("press A");
    EXPECT_FALSE(down(65));
    run("press B");
    EXPECT_TRUE(down(66));
    run("release B");
    EXPECT_FALSE(down(66));
    run("type a\xC3\xA9");
    run("mouse 10");
    // The mouse line gave no second number: it counts as zero and its sign is turned, hence
    // -0.000000.
    EXPECT_EQ(heard(), "K65,1,0.000000;K66,1,0.000000;K66,3,0.000000;T97;T195;T169;K228,4,10.000000;K229,4,-0.000000;");
    run("shot /tmp/x.png");
    // The command only notes the path; no picture is taken here.
    EXPECT_EQ(game.pendingScreenshot, "/tmp/x.png");

    writeField(pawn(), offsets::Actor::Location, Vector{1, 2, 3});
    // A yaw of -1 is printed as its low 16 bits, 65535.
    writeField(pawn(), offsets::Actor::Rotation, Rotator{0, -1, 0});
    const std::string state = pawn()->stateName() == Name() ? "None" : pawn()->stateName().toString();
    EXPECT_EQ(run("state"), "player at 1.0 2.0 3.0 yaw 65535 state " + state + " health 100\n");
    const std::string out = run("exec mapname");
    // More than the newline must be there, which also keeps back() off an empty string.
    ASSERT_GT(out.size(), 1u);
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(run("players"), "pawn GorvanePlayer name Bob role 4 at 1.0 2.0 3.0 health 100 state " + state + "\n");
}

} // namespace
} // namespace vc::test
