// The keyboard shortcuts in runs of the program: keys pressed by the
// automation's synthetic input, their effect read from the state lines.

#include "tests/editor/editor_kit.h"

#include <cstdio>
#include <string>
#include <utility>

namespace vc::test {
namespace {

// Runs the editor on a new map T with the actions at their frames.
EditorRun runActions(const std::vector<std::pair<int, std::string>>& actions, int frames) {
    // The frame count is the length of the whole run. The tests below leave two frames after their
    // last action, 17 of 19 or 10 of 12.
    std::vector<std::string> args = {"--new", "T", "--frames", std::to_string(frames)};
    // Each action turns into two arguments, so {3, "key LeftArrow"} becomes "--at" and "3:key
    // LeftArrow". Actions of one frame are passed in the order of the list.
    for (const auto& [frame, action] : actions)
        args.insert(args.end(), {"--at", std::to_string(frame) + ":" + action});
    return runEditor(args);
}

// The value of a field of a state line ("location=" and the like).
std::string field(const std::string& line, const std::string& name) {
    // The leading space ties the match to the start of a field. The line therefore needs some text
    // before its first field, as the word "state" is here.
    const size_t start = line.find(" " + name);
    // A missing field gives a text with its name instead of ending the test, so the failed
    // comparison shows which field was absent.
    if (start == std::string::npos) return "(no " + name + ")";
    const size_t from = start + 1 + name.size();
    // The status can hold spaces, as in "duplicated as Light1", so it runs to the end of the line.
    // Other fields stop at the next space; without one, find gives npos and substr cuts the length
    // to what is left.
    return name == "status=" ? line.substr(from) : line.substr(from, line.find(' ', from) - from);
}

// The location field moved by the offset.
std::string moved(const std::string& location, float dx, float dy, float dz) {
    float x = 0, y = 0, z = 0;
    // All three numbers must be read. Otherwise the result quotes the unreadable text and cannot
    // equal a real location.
    if (std::sscanf(location.c_str(), "%f,%f,%f", &x, &y, &z) != 3) return "(unreadable " + location + ")";
    char text[96];
    // Locations are compared as text, so this must print one decimal and no spaces, as the state
    // line does: "0.0,0.0,64.0" moved by -16 in x gives "-16.0,0.0,64.0".
    std::snprintf(text, sizeof text, "%.1f,%.1f,%.1f", double(x + dx), double(y + dy), double(z + dz));
    return text;
}

void expectCleanRun(const EditorRun& run, size_t stateLines) {
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.errText;
    // A sanitizer can print a report and let the program go on to exit with 0, so the error text
    // is searched as well as the status.
    EXPECT_EQ(run.errText.find("Sanitizer"), std::string::npos) << run.errText;
    EXPECT_EQ(run.out.size(), stateLines) << run.errText;
}

// The states at frames 2, 5, 8, 11, 14 and 17 become run.out[0] to run.out[5], so adding a state
// action shifts the indices used below.
TEST(ShortcutRuns, KeysMoveAndTurnTheSelectedLight) {
    const EditorRun run = runActions({{1, "exec add Light"},
                                      {2, "state"},
                                      {3, "key LeftArrow"},
                                      {5, "state"},
                                      {6, "keydown LeftArrow"},
                                      {6, "keydown RightArrow"},
                                      {7, "keyup LeftArrow"},
                                      {7, "keyup RightArrow"},
                                      {8, "state"},
                                      {9, "keydown PageUp"},
                                      {9, "keydown PageDown"},
                                      {9, "keydown LeftArrow"},
                                      {10, "keyup PageUp"},
                                      {10, "keyup PageDown"},
                                      {10, "keyup LeftArrow"},
                                      {11, "state"},
                                      {12, "key LeftBracket"},
                                      {14, "state"},
                                      {15, "key RightBracket"},
                                      {15, "key RightBracket"},
                                      {17, "state"}},
                                     19);
    expectCleanRun(run, 6);
    if (run.out.size() != 6) return;
    const std::string start = field(run.out[0], "location=");
    const std::string yaw0 = field(run.out[0], "rotation=");
    EXPECT_EQ(field(run.out[0], "selected="), "Light0");
    EXPECT_EQ(field(run.out[1], "location="), moved(start, -16, 0, 0));
    // Adding the light was the first step and the move is the second.
    EXPECT_EQ(field(run.out[1], "undo="), "2");
    // Left and Right together cancel: no move, no step.
    EXPECT_EQ(field(run.out[2], "location="), moved(start, -16, 0, 0));
    EXPECT_EQ(field(run.out[2], "undo="), "2");
    // Page Up and Page Down together cancel too.
    EXPECT_EQ(field(run.out[3], "location="), moved(start, -32, 0, 0));
    int pitch = 0, yaw = 0, roll = 0;
    // The turn is checked by arithmetic on the yaw alone, so the starting rotation is split into
    // its three parts, and pitch and roll must come back as they were.
    ASSERT_EQ(std::sscanf(yaw0.c_str(), "%d,%d,%d", &pitch, &yaw, &roll), 3);
    EXPECT_EQ(field(run.out[4], "rotation="),
              std::to_string(pitch) + "," + std::to_string(yaw - 2048) + "," + std::to_string(roll));
    // The two presses of one frame are one fresh press.
    EXPECT_EQ(field(run.out[5], "rotation="), yaw0);
    // The five steps are the add, two moves and two turns. The cancelled pair added none, and the
    // double press added one.
    EXPECT_EQ(field(run.out[5], "undo="), "5");
}

// The three presses before the first state would each move or turn a selected actor. Here they
// must leave no trace.
TEST(ShortcutRuns, WithoutASelectionOnlyDeleteActs) {
    const EditorRun run = runActions({{1, "key LeftArrow"},
                                      {3, "key LeftBracket"},
                                      {5, "key PageUp"},
                                      {7, "state"},
                                      {8, "key Delete"},
                                      {10, "state"}},
                                     12);
    expectCleanRun(run, 2);
    if (run.out.size() != 2) return;
    // The whole line is compared, so any change would show: the new map has its 3 actors, no undo
    // step, and still the status from opening it.
    EXPECT_EQ(run.out[0], "state selected=none location=0.0,0.0,0.0 rotation=0,0,0 actors=3 undo=0 redo=0 "
                          "surfaces=0 selection=0 status=opened T");
    EXPECT_EQ(field(run.out[1], "status="), "cannot delete this actor");
}

// Ctrl goes down at frame 2 and up at frame 14, so D, Z, Y and S between them are all
// combinations.
TEST(ShortcutRuns, CtrlCombinations) {
    const EditorRun run = runActions({{1, "exec add Light"},
                                      {2, "keydown LeftCtrl"},
                                      {3, "key D"},
                                      {5, "state"},
                                      {6, "key Z"},
                                      {8, "state"},
                                      {9, "key Y"},
                                      {11, "key S"},
                                      {13, "state"},
                                      {14, "keyup LeftCtrl"},
                                      {15, "key Z"},
                                      {17, "state"}},
                                     19);
    expectCleanRun(run, 4);
    if (run.out.size() != 4) return;
    EXPECT_EQ(field(run.out[0], "status="), "duplicated as Light1");
    // The new map has 3 actors, and the added light and its duplicate make 5. Undo takes this to 4
    // and redo back to 5.
    EXPECT_EQ(field(run.out[0], "actors="), "5");
    EXPECT_EQ(field(run.out[1], "status="), "undo done");
    EXPECT_EQ(field(run.out[1], "actors="), "4");
    EXPECT_EQ(field(run.out[2], "status="), "saved T.vkm");
    // Y and S share one state line, where the save has replaced the status of the redo. The redo
    // is seen in the actor count and in the empty redo list.
    EXPECT_EQ(field(run.out[2], "actors="), "5");
    EXPECT_EQ(field(run.out[2], "redo="), "0");
    // Z without Ctrl is no shortcut.
    EXPECT_EQ(run.out[3], run.out[2]);
}

} // namespace
} // namespace vc::test
