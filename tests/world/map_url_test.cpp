/*
 * Checks how a map URL is cut into map, portal and options, how one option is looked up by key,
 * and how the options are joined again. The lookup and join tests work on what parseUrl returns,
 * so a splitting error can surface in them too. Option order and empty options both matter.
 */
#include "engine/world/map_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vc {
namespace {

using Options = std::vector<std::string>;

TEST(MapUrl, SplitsMapPortalAndOptions) {
    struct Case {
        const char* text;
        const char* map;
        const char* portal;
        Options options;
    };
    // The extension goes before the directory does: a.b/c gives a, not c. A portal runs from the
    // first # to the next ?, so #A#B?x gives A#B. A trailing ? makes one empty option.
    const Case cases[] = {
        {"Maps/DM-Test.vkm?Name=Bob?Class=Pkg.Hero#Start",
         "DM-Test",
         "Start",
         {"Name=Bob", "Class=Pkg.Hero"}},
        {"DM-Test#Start?Name=Bob", "DM-Test", "Start", {"Name=Bob"}},
        {"DM-Test?A=1#Start?B", "DM-Test", "Start", {"A=1", "B"}},
        {"?listen", "", "", {"listen"}},
        {"DM-Test??Name=Bob", "DM-Test", "", {"", "Name=Bob"}},
        {"DM-Test?", "DM-Test", "", {""}},
        {"a.b/c", "a", "", {}},
        {"DM-Test", "DM-Test", "", {}},
        {"C:\\Maps\\DM-Test.vkm", "DM-Test", "", {}},
        {"Maps/DM-Test.vkm?Class=Pkg.Hero", "DM-Test", "", {"Class=Pkg.Hero"}},
        {"#Start", "", "Start", {}},
        {"DM-Test#", "DM-Test", "", {}},
        {"#A#B?x", "", "A#B", {"x"}},
        {"", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedUrl parsed = parseUrl(c.text);
        EXPECT_EQ(parsed.map, c.map);
        EXPECT_EQ(parsed.portal, c.portal);
        EXPECT_EQ(parsed.options, c.options);
    }
}

TEST(MapUrl, ReadsTheFirstOptionWithTheKey) {
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    };
    // The first match wins even without a value: ?Name?Name=Al gives an empty string, not Al.
    const Case cases[] = {
        {"?Name=Bob", "Name", "Bob"},  {"?Name=Bob?Name=Al", "Name", "Bob"},
        {"?Name?Name=Al", "Name", ""}, {"?Speed=1.5=x", "Speed", "1.5=x"},
        {"?listen", "listen", ""},     {"?NAME=Bob", "name", "Bob"},
        {"?Named=Bob", "Name", ""},    {"?=x", "", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(urlOption(parseUrl(c.text), c.key), c.value);
    }
    // An absent option and a bare key read alike; only the key test tells them apart.
    EXPECT_TRUE(sameOptionKey("listen", "LISTEN"));
    // The second argument may be a whole option; its key ends at the first =.
    EXPECT_TRUE(sameOptionKey("Name", "name=Bob=x"));
    EXPECT_FALSE(sameOptionKey("Name", "Nam=Bob"));
    EXPECT_FALSE(sameOptionKey("Name", ""));
}

TEST(MapUrl, JoinsOptionsBack) {
    EXPECT_EQ(joinUrlOptions(parseUrl("DM-Test?A=1?B")), "?A=1?B");
    EXPECT_EQ(joinUrlOptions(parseUrl("DM-Test")), "");
    // The empty option keeps its own question mark, while map and portal are dropped.
    EXPECT_EQ(joinUrlOptions(parseUrl("DM-Test??Name=Bob#P")), "??Name=Bob");
}

} // namespace
} // namespace vc
