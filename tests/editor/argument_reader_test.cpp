// The argument reader every brush tool's sub-dispatcher reads its line with.

#include "editor/brush/argument_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace vc::editor {
namespace {

// One line of text with the three numbers and the word expected from it.
struct ReadCase {
    std::string text;
    float x, y, z;
    std::string word;
};

// Three numbers (defaults 1, 2, 3), then a word.
TEST(ArgumentReader, MissingNumbersKeepDefaultsAndAMalformedOneEndsTheReading) {
    // A malformed number reads as 0, not as its default, and the later ones keep their defaults:
    // "a 3 3 word" gives 0, 2, 3 and no word. "4abc" reads 4 and leaves "abc" to fail as the
    // second number.
    const ReadCase cases[] = {
        {"", 1, 2, 3, ""},
        {"7", 7, 2, 3, ""},
        {"  7\t-8  9.5 snapped", 7, -8, 9.5f, "snapped"},
        {"a 3 3 word", 0, 2, 3, ""},
        {"1 x 3 snapped", 1, 0, 3, ""},
        {"4abc 5 6 w", 4, 0, 3, ""},
        {"nan 1 1 w", 0, 2, 3, ""},
        {"1 2 3", 1, 2, 3, ""},
    };
    for (const ReadCase& c : cases) {
        ArgumentReader in(c.text);
        const float x = in.number(1.0f), y = in.number(2.0f), z = in.number(3.0f);
        EXPECT_EQ(x, c.x) << c.text;
        EXPECT_EQ(y, c.y) << c.text;
        EXPECT_EQ(z, c.z) << c.text;
        EXPECT_EQ(in.word(), c.word) << c.text;
    }
}

TEST(ArgumentReader, WordsFirstThenIntegers) {
    ArgumentReader in("key -3 tail");
    EXPECT_EQ(in.word(), "key");
    EXPECT_EQ(in.number(0), -3);
    EXPECT_EQ(in.word(), "tail");
    EXPECT_EQ(in.word(), "");
    EXPECT_EQ(in.number(5), 5);

    ArgumentReader bad("key 2.5 tail");
    EXPECT_EQ(bad.word(), "key");
    // The integer default makes this an integer read: it takes 2 and leaves ".5", so the next read
    // fails and gives 0 rather than its default 9.
    EXPECT_EQ(bad.number(0), 2);
    EXPECT_EQ(bad.number(9), 0);
    EXPECT_FALSE(bad.good());
    EXPECT_EQ(bad.word(), "");
}

TEST(ArgumentReader, RestKeepsInnerBlanksAndEndsWithTheReading) {
    ArgumentReader path("save   /tmp/a b.shp ");
    EXPECT_EQ(path.word(), "save");
    // The blanks before the rest are skipped, while inner and trailing ones stay.
    EXPECT_EQ(path.rest(), "/tmp/a b.shp ");
    EXPECT_EQ(path.rest(), "");

    ArgumentReader none("load");
    EXPECT_EQ(none.word(), "load");
    EXPECT_EQ(none.rest(), "");

    ArgumentReader failed("x tail");
    // After this failure rest() gives nothing, although " tail" was never read.
    EXPECT_EQ(failed.number(1), 0);
    EXPECT_EQ(failed.rest(), "");
}

} // namespace
} // namespace vc::editor
