#include "engine/core/name_table.h"

#include <gtest/gtest.h>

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
    uint32_t before = nameTable().size();
    EXPECT_TRUE(Name("").isNone());
    EXPECT_TRUE(findName("").isNone());
    EXPECT_TRUE(findName("NeverSeenBefore_xyz").isNone());
    EXPECT_EQ(nameTable().size(), before);

    Name fresh("NeverSeenBefore_xyz");
    EXPECT_EQ(fresh.index(), before);
    EXPECT_EQ(findName("NEVERSEENBEFORE_XYZ"), fresh);
    EXPECT_TRUE(Name::fromIndex(nameTable().size()).isNone());
    EXPECT_TRUE(Name::fromIndex(0xFFFFFFFFu).isNone());
    EXPECT_EQ(Name::fromIndex(fresh.index()), fresh);
}

TEST(NameTable, FoldsAsciiOnly) {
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
    EXPECT_EQ(Name(std::string(1000, 'q')), n);
    EXPECT_EQ(n.toString(), longText);
}

TEST(NameTable, OrdersByFirstEntry) {
    Name zebra("Zebra"), apple("Apple");
    EXPECT_LT(zebra, apple);
}

} // namespace
} // namespace vc
