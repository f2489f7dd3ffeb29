/*
 * Feeds argument lists to parseEditorOptions and compares the resulting fields, with no window or
 * engine. One table covers the values and how numbers are read, the other the flags that record
 * what was given and the error text.
 */
#include "editor/app/editor_options.h"

#include <gtest/gtest.h>

namespace vc::editor {
namespace {

TEST(EditorOptions, CommandLineTable) {
    struct Case {
        std::vector<std::string> args;
        std::string map;
        std::int32_t width, height, frames;
        std::vector<FrameAction> actions;
    };
    // Numbers skip leading blanks and stop at the first character that doesn't fit, so 12abc gives
    // 12 and x gives 0. Values beyond 32 bits are held at the limit: 4294967297 is 2^32 + 1 and
    // would wrap to 1. An --at value splits at its first colon and gives no action without one.
    // Actions keep their command-line order, 3 before 1, and the last map name wins.
    const Case cases[] = {
        {{}, "DM-Spire7][", 1600, 900, -1, {}},
        {{"--at", "5"}, "DM-Spire7][", 1600, 900, -1, {}},
        {{"--at", "7:"}, "DM-Spire7][", 1600, 900, -1, {{7, ""}}},
        {{"--at", "x:exec foo"}, "DM-Spire7][", 1600, 900, -1, {{0, "exec foo"}}},
        {{"--at", "3:a:b", "--at", "1:c"}, "DM-Spire7][", 1600, 900, -1, {{3, "a:b"}, {1, "c"}}},
        {{"--width", " 12abc", "--height", "-7"}, "DM-Spire7][", 12, -7, -1, {}},
        {{"One", "Two"}, "Two", 1600, 900, -1, {}},
        {{"--frames", "4294967297"}, "DM-Spire7][", 1600, 900, 2147483647, {}},
        {{"--frames", "2147483648"}, "DM-Spire7][", 1600, 900, 2147483647, {}},
        {{"--width", "-99999999999"}, "DM-Spire7][", -2147483647 - 1, 900, -1, {}},
        {{"--at", "99999999999:x"}, "DM-Spire7][", 1600, 900, -1, {{2147483647, "x"}}},
        {{"--frames", "abc", "Map"}, "Map", 1600, 900, 0, {}},
    };
    for (const Case& c : cases) {
        const EditorOptions options = parseEditorOptions(c.args);
        const std::string name = c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(options.map, c.map) << name;
        EXPECT_EQ(options.width, c.width) << name;
        EXPECT_EQ(options.height, c.height) << name;
        EXPECT_EQ(options.frames, c.frames) << name;
        EXPECT_EQ(options.actions, c.actions) << name;
    }
    const EditorOptions texts = parseEditorOptions({"--new", "N", "--select", "S", "--screenshot", "a b.bmp"});
    EXPECT_EQ(texts.newMap, "N");
    EXPECT_EQ(texts.select, "S");
    EXPECT_EQ(texts.screenshot, "a b.bmp");
}

// Whether the map and the size came from the command line, and what is refused.
TEST(EditorOptions, GivenAndRefused) {
    struct Case {
        std::vector<std::string> args;
        bool mapOmitted, sizeGiven, help;
        std::string error;
    };
    // Either dimension counts as a size given, before or after the map, but --width without its
    // value doesn't. A bare -- is refused as an unknown option and doesn't mark the end of the
    // options.
    const Case cases[] = {
        {{}, true, false, false, ""},
        {{"--frames", "2", "--help"}, true, false, true, ""},
        {{"Map", "--height", "5"}, false, true, false, ""},
        {{"--width", "5", "Map"}, false, true, false, ""},
        {{"--width"}, true, false, false, "missing value after --width"},
        {{"Map", "--bogus", "Other"}, false, false, false, "unknown option: --bogus"},
        {{"--"}, true, false, false, "unknown option: --"},
    };
    for (const Case& c : cases) {
        const EditorOptions options = parseEditorOptions(c.args);
        const std::string name = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(options.mapOmitted, c.mapOmitted) << name;
        EXPECT_EQ(options.sizeGiven, c.sizeGiven) << name;
        EXPECT_EQ(options.help, c.help) << name;
        EXPECT_EQ(options.error, c.error) << name;
    }
}

} // namespace
} // namespace vc::editor
