// The expansion of the automation's input actions into events by frame.

#include "editor/app/input_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::expandInputAction;
using editor::InputEvent;
using editor::InputEventKind;

InputEvent pos(std::int32_t frame, float x, float y, std::string view = {}) {
    return {frame, InputEventKind::MousePos, {x, y}, 0, false, 0, std::move(view), {}};
}
InputEvent button(std::int32_t frame, std::int32_t which, bool down, float x, float y, std::string view = {}) {
    return {frame, InputEventKind::MouseButton, {x, y}, which, down, 0, std::move(view), {}};
}
InputEvent key(std::int32_t frame, std::int32_t code, bool down) {
    return {frame, InputEventKind::Key, {0, 0}, 0, down, code, {}, {}};
}
InputEvent text(std::int32_t frame, std::string typed) {
    return {frame, InputEventKind::Text, {0, 0}, 0, false, 0, {}, std::move(typed)};
}

std::vector<InputEvent> expanded(std::int32_t frame, const std::string& action) {
    std::vector<InputEvent> events;
    EXPECT_TRUE(expandInputAction(frame, action, events)) << action;
    return events;
}

TEST(InputActions, Expansions) {
    std::vector<InputEvent> drag = {pos(5, 0, 0), button(6, 0, true, 0, 0)};
    for (int i = 1; i <= 8; ++i)
        drag.push_back(pos(6 + i, 10.0f * i, 5.0f * i));
    drag.push_back(button(15, 0, false, 80, 40));
    std::vector<InputEvent> rdrag = drag;
    for (InputEvent& event : rdrag)
        if (event.kind == InputEventKind::MouseButton) event.button = 1;

    const struct {
        std::int32_t frame;
        std::string action;
        std::vector<InputEvent> events;
    } rows[] = {
        {10, "click 10 20", {pos(10, 10, 20), button(11, 0, true, 10, 20), button(12, 0, false, 10, 20)}},
        {0, "rclick 3 4", {pos(0, 3, 4), button(1, 1, true, 3, 4), button(2, 1, false, 3, 4)}},
        {5, "drag 0 0 80 40", drag},
        {5, "rdrag 0 0 80 40", rdrag},
        {7, "wheel 100 100 -1", {pos(7, 100, 100), {8, InputEventKind::MouseWheel, {0, -1}, 0, false, 0, {}, {}}}},
        {2, "type  ab", {text(2, " ab")}},
        {2, "type", {text(2, "")}},
        {2, "type x\nsecond line", {text(2, "x")}},
        {4, "key escape", {key(4, 526, true), key(5, 526, false)}},
        {4, "key ESCAPE", {key(4, 526, true), key(5, 526, false)}},
        {4, "key Escape", {key(4, 526, true), key(5, 526, false)}},
        {4, "keydown LeftCtrl", {key(4, 527, true)}},
        {4, "keyup s", {key(4, 564, false)}},
        // Gamepad keys are accepted; feeding gives them nothing.
        {4, "key GamepadStart", {key(4, 632, true), key(5, 632, false)}},
        // A word that is no number reads as 0, the numbers after it keep their default.
        {1, "click 10 abc 5", {pos(1, 10, 0), button(2, 0, true, 10, 0), button(3, 0, false, 10, 0)}},
        {1, "click", {pos(1, 0, 0), button(2, 0, true, 0, 0), button(3, 0, false, 0, 0)}},
        {1, "clickview top 0.5 0.5",
         {pos(1, 0.5f, 0.5f, "top"), button(2, 0, true, 0.5f, 0.5f, "top"), button(3, 0, false, 0.5f, 0.5f, "top")}},
        // Past the last reachable frame nothing is queued.
        {2147483647, "click 1 2", {pos(2147483647, 1, 2)}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(expanded(row.frame, row.action), row.events) << row.action;

    const std::vector<InputEvent> dragged = expanded(0, "dragview side 0 0 1 1");
    ASSERT_EQ(dragged.size(), 11u);
    for (const InputEvent& event : dragged)
        EXPECT_EQ(event.viewName, "side");
}

TEST(InputActions, UnknownKeyQueuesNothing) {
    std::vector<InputEvent> events;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(expandInputAction(3, "key Foo", events));
    EXPECT_TRUE(expandInputAction(3, "keydown", events));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "unknown key Foo\nunknown key \n");
    EXPECT_TRUE(events.empty());
}

// The GUI decodes typed text up to its terminator by the lead byte's length,
// so a sequence cut at the end would be read past it: every byte that starts
// no whole sequence is typed as the replacement character.
TEST(InputActions, TypedTextIsWholeUtf8) {
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        std::string action, typed;
    } rows[] = {
        {"type a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"type a\xE0", "a" + replacement},
        {"type \xF0\x9F\x98", replacement + replacement + replacement},
        {"type \xE2\x82x", replacement + replacement + "x"},
        {"type \x80\xFF\xC0\xAF", replacement + replacement + replacement + replacement},
        {"type \xED\xA0\x80", replacement + replacement + replacement},
        {"type \xF4\x90\x80\x80", replacement + replacement + replacement + replacement},
    };
    for (const auto& row : rows)
        EXPECT_EQ(expanded(0, row.action), std::vector<InputEvent>{text(0, row.typed)}) << row.action;
}

// Other words are no input: the caller stores them as actions.
TEST(InputActions, OtherWordsAreNoInput) {
    std::vector<InputEvent> events;
    for (const char* action : {"exec x", "shot a.bmp", "state", "expect y", "bogus", "", "Click 1 2", "\nclick 1 2"})
        EXPECT_FALSE(expandInputAction(0, action, events)) << action;
    EXPECT_TRUE(events.empty());
}

} // namespace
} // namespace vc::test
