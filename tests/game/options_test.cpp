/*
 * Checks how parseOptions turns a command line into Options: defaults, flags and values, the URL,
 * error texts and the commands tied to a frame. The tests go through parse, which supplies the
 * program name, and compare the returned fields. Most of the rules are tables of arguments with
 * the expected result.
 */
#include "game/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

Options parse(std::vector<const char*> args) {
    // Stands in the place of argv[0], which the parser does not take as a URL. The vector is a
    // copy, so the caller's list, such as a table entry, stays as it was.
    args.insert(args.begin(), "kelvox");
    return parseOptions(int(args.size()), args.data());
}

// The entries of Options::at as two lists that can be compared with ==. Equal positions belong to
// the same action.
struct FrameActions {
    std::vector<int32_t> frames;
    std::vector<std::string> commands;
};

FrameActions actions(const Options& options) {
    FrameActions result;
    for (const Options::FrameAction& action : options.at) {
        result.frames.push_back(action.frame);
        result.commands.push_back(action.command);
    }
    return result;
}

TEST(Options, DefaultsWithoutArguments) {
    const Options options = parse({});
    EXPECT_EQ(options.width, 1280);
    EXPECT_EQ(options.height, 720);
    // Differs from a given 0, which is also what text without a number reads as.
    EXPECT_EQ(options.frames, -1);
    EXPECT_EQ(options.port, 0);
    EXPECT_EQ(options.fps, 0);
    EXPECT_FALSE(options.sizeGiven);
    EXPECT_FALSE(options.server || options.headless || options.control);
    EXPECT_TRUE(options.url.empty() && options.screenshot.empty() && options.exec.empty() && options.at.empty());
}

TEST(Options, ValuesAndFlags) {
    Options options = parse({"--frames", "3", "--screenshot", "out.bmp"});
    EXPECT_EQ(options.frames, 3);
    EXPECT_EQ(options.screenshot, "out.bmp");
    EXPECT_TRUE(options.url.empty());

    options = parse({"--width", "800", "--height", "600", "Box?x=1"});
    EXPECT_EQ(options.width, 800);
    EXPECT_EQ(options.height, 600);
    EXPECT_TRUE(options.sizeGiven);
    EXPECT_EQ(options.url, "Box?x=1");
    // One of the two dimensions is enough to count as a given size.
    EXPECT_TRUE(parse({"--height", "600"}).sizeGiven);

    // The server flag is accepted with one dash or two, and a repeated --exec adds to the list
    // instead of replacing it.
    options = parse({"--port", "7000", "--fps", "30", "--headless", "--control", "-server", "--exec", "a b",
                     "--exec", "c"});
    EXPECT_EQ(options.port, 7000);
    EXPECT_EQ(options.fps, 30);
    EXPECT_TRUE(options.headless && options.control && options.server);
    EXPECT_EQ(options.exec, (std::vector<std::string>{"a b", "c"}));
    EXPECT_TRUE(parse({"--server"}).server);
    EXPECT_TRUE(parse({"Box", "--help"}).help);
}

TEST(Options, UrlsTakeTheLastPositionalWithoutTheScheme) {
    const struct {
        std::vector<const char*> args;
        const char* url;
    } cases[] = {
        {{"VARKAN://Box?x"}, "Box?x"},
        {{"varkan://varkan://Box"}, "varkan://Box"},
        {{"First", "Second"}, "Second"},
        {{"-x"}, "-x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.args).url, c.url) << c.args.back();
}

// A URL never starts with "--": such a word is a mistyped option, refused in one line.
TEST(Options, RefusesWhatIsNoOption) {
    // Option names are case-sensitive, so --Server is unknown. An unknown word is reported even
    // with --help after it, and an option that needs a value fails when it comes last.
    const struct {
        std::vector<const char*> args;
        const char* error;
    } cases[] = {
        {{"--Server"}, "unknown option: --Server"},
        {{"Box", "--bogus", "--help"}, "unknown option: --bogus"},
        {{"--"}, "unknown option: --"},
        {{"--exec"}, "missing value after --exec"},
        {{"Box", "--width"}, "missing value after --width"},
        {{"--frames", "2", "--at"}, "missing value after --at"},
        {{"--help", "Box"}, ""},
    };
    for (const auto& c : cases) {
        const Options options = parse(c.args);
        EXPECT_EQ(options.error, c.error) << c.args.back();
        EXPECT_FALSE(options.url.starts_with("--")) << c.args.back();
    }
}

TEST(Options, FrameActionsInCommandLineOrder) {
    // Two actions on frame 5 keep their order. The "x" has no colon and is dropped, and it does
    // not become the URL either.
    FrameActions got = actions(parse({"--at", "5:shot", "--at", "5:state", "--at", "x"}));
    EXPECT_EQ(got.frames, (std::vector<int32_t>{5, 5}));
    EXPECT_EQ(got.commands, (std::vector<std::string>{"shot", "state"}));
    EXPECT_TRUE(parse({"--at", "x"}).url.empty());

    // Only the first colon splits; a frame that is no number is frame 0.
    got = actions(parse({"--at", "q:shot", "--at", "7:set a:b"}));
    // "q" reads as 0, and "7:set a:b" splits into 7 and "set a:b".
    EXPECT_EQ(got.frames, (std::vector<int32_t>{0, 7}));
    EXPECT_EQ(got.commands, (std::vector<std::string>{"shot", "set a:b"}));
}

TEST(Options, NumbersReadAsStrtol) {
    // Leading blanks are skipped and reading stops at the first character that is no digit, so
    // "12abc" gives 12. "-4" right after --frames is its value, not a URL.
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {{"abc", 0}, {"12abc", 12}, {"-4", -4}, {" 9", 9}, {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(parse({"--frames", c.text}).frames, c.value) << c.text;
}

} // namespace
