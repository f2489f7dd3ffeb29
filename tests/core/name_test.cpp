/*
 * Checks the table that turns texts into index-based names: the same text in any ASCII case gives
 * one index, and the first spelling is the one handed back. The tests work on one shared table
 * that may already hold names, so they compare indices with each other or with the size before,
 * and only None is expected at a fixed index, 0. NameMarks, a set of such names, is tried on names
 * from that table.
 */
#include "engine/core/name_table.h"
#include "engine/core/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vc {
namespace {

TEST(NameTable, InternsCaseInsensitivelyKeepingFirstForm) {
    Name a("Actor"), b("ACTOR"), c("actor");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(c.toString(), "Actor");
    EXPECT_STREQ(b.c_str(), "Actor");

    EXPECT_EQ(Name("NONE").index(), 0u);
    EXPECT_EQ(Name("none").toString(), "None");
    EXPECT_TRUE(Name("None").isNone());
}

TEST(NameTable, EmptyAndUnknownTextsDoNotGrowTheTable) {
    // Building a Name adds unknown text, while findName only looks. The size therefore stays put
    // until fresh is made, and the old size becomes its index.
    uint32_t before = nameTable().size();
    EXPECT_TRUE(Name("").isNone());
    EXPECT_TRUE(findName("").isNone());
    EXPECT_TRUE(findName("NeverSeenBefore_xyz").isNone());
    EXPECT_EQ(nameTable().size(), before);

    Name fresh("NeverSeenBefore_xyz");
    EXPECT_EQ(fresh.index(), before);
    EXPECT_EQ(findName("NEVERSEENBEFORE_XYZ"), fresh);
    // An index equal to the size is one past the last entry and gives None, as does the largest
    // 32-bit value.
    EXPECT_TRUE(Name::fromIndex(nameTable().size()).isNone());
    EXPECT_TRUE(Name::fromIndex(0xFFFFFFFFu).isNone());
    EXPECT_EQ(Name::fromIndex(fresh.index()), fresh);
}

TEST(NameTable, FoldsAsciiOnly) {
    // These are the UTF-8 bytes of a capital and a small umlaut; folding leaves them alone, so
    // they are two names.
    EXPECT_NE(Name("\xC3\x84"), Name("\xC3\xA4"));
    EXPECT_EQ(Name("A1_b"), Name("a1_B"));
    EXPECT_TRUE(equalsIgnoreCase("Engine", "engine"));
    EXPECT_FALSE(equalsIgnoreCase("Engine", "Engine "));
    EXPECT_TRUE(equalsIgnoreCase("", ""));
    EXPECT_EQ(toLower("AbC\xC3\x84z"), "abc\xC3\x84z");
}

TEST(NameTable, LongTextsUseTheHeapKeyPath) {
    std::string longText(1000, 'Q');
    Name n(longText);
    // The small letters must match over all 1000 characters.
    EXPECT_EQ(Name(std::string(1000, 'q')), n);
    EXPECT_EQ(n.toString(), longText);
}

// Thousands of fresh names make the index grow several times; each must still
// be found under every case, and texts that are not names must stay absent.
TEST(NameTable, EveryNameIsFoundAgainAfterTheIndexGrows) {
    std::vector<Name> made;
    for (int i = 0; i < 20000; ++i) made.push_back(Name::intern("GrowthProbe" + std::to_string(i)));
    for (int i = 0; i < 20000; ++i) {
        const std::string text = "GrowthProbe" + std::to_string(i);
        ASSERT_EQ(findName(text), made[size_t(i)]) << text;
        ASSERT_EQ(findName("GROWTHPROBE" + std::to_string(i)), made[size_t(i)]) << text;
        ASSERT_EQ(made[size_t(i)].toString(), text);
    }
    // Nothing else is interned during the first loop, so 20000 new names take consecutive indices
    // and the last is 19999 above the first.
    EXPECT_EQ(made.back().index(), made.front().index() + 19999);
    EXPECT_TRUE(findName("GrowthProbe20000").isNone());
    EXPECT_TRUE(findName("GrowthProbe").isNone());
}

TEST(NameMarks, MarksEachNameOnceAndForgetsOnErase) {
    NameMarks marks;
    // high is interned after low and marked first, so the set has to take a far index before a
    // near one. insert answers true only if the name was not marked, which holds again after
    // erase.
    const Name low("Actor"), high = Name::intern("MarksProbeFarAlongTheTable");
    EXPECT_FALSE(marks.contains(high));
    EXPECT_TRUE(marks.insert(high));
    EXPECT_FALSE(marks.insert(high));
    EXPECT_TRUE(marks.contains(high));
    EXPECT_FALSE(marks.contains(low));
    EXPECT_TRUE(marks.insert(low));
    marks.erase(high);
    EXPECT_FALSE(marks.contains(high));
    EXPECT_TRUE(marks.contains(low));
    EXPECT_TRUE(marks.insert(high));
}

TEST(NameTable, OrdersByFirstEntry) {
    Name zebra("Zebra"), apple("Apple");
    // Order follows the index, not the alphabet: Zebra was interned first.
    EXPECT_LT(zebra, apple);
}

} // namespace
} // namespace vc
