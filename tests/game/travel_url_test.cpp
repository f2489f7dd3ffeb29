/*
 * Pins down how travel URLs are taken apart, merged and completed: scheme, options, server names,
 * login options and the default port. The first tests are tables of plain text in and out and need
 * no engine. The last two use a fixture that starts the engine on the kit's data, because
 * playerLoginURL and defaultPort read the ini stores; they empty the section concerned before
 * setting their own keys.
 */
#include "game/travel_url.h"

#include "engine/core/config_store.h"
#include "engine/vm/startup.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The scheme is matched whole, in any letter case, and removed once: a second one behind it stays,
// and one with a single slash is no scheme.
TEST(TravelUrl, StripUrlScheme) {
    const struct {
        const char* url;
        const char* stripped;
    } cases[] = {
        {"VARKAN://Map?x", "Map?x"}, {"varkan:/Map", "varkan:/Map"}, {"varkan://", ""},
        {"VarKan://varkan://Map", "varkan://Map"}, {"varkan:/", "varkan:/"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stripUrlScheme(c.url), c.stripped) << c.url;
}

TEST(TravelUrl, SplitUrlOptions) {
    using Options = std::vector<std::string>;
    // Empty pieces between question marks are dropped. A # before the first ? belongs to the map
    // part, while one after it is plain option text.
    EXPECT_EQ(splitUrlOptions("Map??a=1?b?"), (Options{"a=1", "b"}));
    EXPECT_EQ(splitUrlOptions("Map"), Options{});
    EXPECT_EQ(splitUrlOptions("Map#Portal?a=#1"), (Options{"a=#1"}));
    EXPECT_EQ(splitUrlOptions("?x"), (Options{"x"}));
}

// Of the kinds tried, 1 and 2 carry the current options over, and 0, -1 and 3 drop them. A new
// option overwrites its match in place and is otherwise appended: bot becomes BOT where it stood,
// ahead of the appended Name=X. Bare PUSH and load are not carried over, but push=1 and Loader
// are.
TEST(TravelUrl, BuildTravelUrl) {
    const struct {
        const char* current;
        const char* travel;
        int32_t kind;
        const char* result;
    } cases[] = {
        {"DM-A?Name=Bob?PUSH?Team=1", "DM-B?team=2?Mutator=M", 2, "DM-B?Name=Bob?team=2?Mutator=M"},
        {"DM-A?Name=Bob?PUSH?Team=1", "DM-B?team=2?Mutator=M", 0, "DM-B?team=2?Mutator=M"},
        {"DM-A?Name=Bob", "?Name=Ann", 1, "DM-A?Name=Ann"},
        {"", "DM-C", 1, "DM-C"},
        {"DM-A?x", "", 0, "DM-A"},
        {"DM-A?push=1?Loader?load", "DM-B", 1, "DM-B?push=1?Loader"},
        {"DM-A", "DM-B?Name=A?Name=B", 1, "DM-B?Name=B"},
        // An option with a value and one without never match each other.
        {"DM-A?Name?NameX=1?bot", "DM-B?Name=X?BOT", 1, "DM-B?Name?NameX=1?BOT?Name=X"},
        {"DM-A?Name=Y", "DM-B?Name", 1, "DM-B?Name=Y?Name"},
        {"DM-A?x", "DM-B", -1, "DM-B"},
        {"DM-A?x", "DM-B", 3, "DM-B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(buildTravelUrl(c.current, c.travel, c.kind), c.result) << c.current << " + " << c.travel;
}

// A key must equal the whole option name, so listener doesn't answer to listen, and a key with its
// own value attached finds nothing.
TEST(TravelUrl, UrlHasOption) {
    const struct {
        const char* url;
        const char* key;
        bool has;
    } cases[] = {
        {"Box?Listen", "listen", true},   {"Box?LISTEN=1", "listen", true}, {"Box?x?name=Bob", "Name", true},
        {"Box?Name=Bob", "Name=Bob", false}, {"Box", "Box", false},       {"Box?listener", "listen", false},
        {"Box??", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(urlHasOption(c.url, c.key), c.has) << c.url << " " << c.key;
}

TEST(TravelUrl, UrlNamesServer) {
    for (const char* url : {"127.0.0.1?Name=Bob", "host:7000", "LOCALHOST", "10.0.0.1/x", "localhost?x", "1.2"})
        EXPECT_TRUE(urlNamesServer(url)) << url;
    // Digits without a dot, a dot without leading digits, and a bare host name without a port all
    // count as maps.
    for (const char* url : {"somehost?x", "Map.vkm", "DM-A", "", "?127.0.0.1", "/1.2.3.4", "1234"})
        EXPECT_FALSE(urlNamesServer(url)) << url;
}

// The kit's ini files, with [DefaultPlayer] and [URL] as each test sets them.
class TravelUrlConfig : public ::testing::Test {
protected:
    void SetUp() override { vc::startEngine(vc::test::kitGameDataDir().string()); }
    // Empties the section in memory and keeps the section itself; a section that isn't there is
    // left alone.
    static void clear(vc::ConfigFile& file, const char* section) {
        if (vc::ConfigFile::Section* found = file.findSection(section)) found->entries.clear();
    }
};

TEST_F(TravelUrlConfig, PlayerLoginUrlAddsTheDefaultPlayerKeysInFileOrder) {
    vc::ConfigFile& user = vc::config::userIni();
    clear(user, "DefaultPlayer");
    user.set("DefaultPlayer", "Name", "Player");
    user.set("DefaultPlayer", "Class", "Gorvane.TMale1");
    user.set("DefaultPlayer", "Team", "255");
    // The URL's own options come first and block the default of the same name, in any letter case:
    // team=2 below keeps Team=255 out.
    EXPECT_EQ(playerLoginURL("127.0.0.1?Name=Bob"), "?Name=Bob?Class=Gorvane.TMale1?Team=255");
    EXPECT_EQ(playerLoginURL("127.0.0.1"), "?Name=Player?Class=Gorvane.TMale1?Team=255");
    EXPECT_EQ(playerLoginURL("host:1?team=2?x"), "?team=2?x?Name=Player?Class=Gorvane.TMale1");
    clear(user, "DefaultPlayer");
    EXPECT_EQ(playerLoginURL("host:1"), "");
}

TEST_F(TravelUrlConfig, DefaultPort) {
    vc::ConfigFile& game = vc::config::gameIni();
    clear(game, "URL");
    EXPECT_EQ(defaultPort(), 7777);
    // Leading digits count and the rest is ignored, so text without digits gives 0; 7777 is for a
    // missing key, not a bad one.
    for (const auto& [text, port] : {std::pair{"8000", 8000}, {"abc", 0}, {"70x", 70}}) {
        game.set("URL", "Port", text);
        EXPECT_EQ(defaultPort(), port) << text;
    }
}

} // namespace
