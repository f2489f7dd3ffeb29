/*
 * Checks how display settings are read from and written to the ini: how text becomes a number,
 * which section is used, how values are clamped and what a failed save leaves behind. Each test
 * starts with no ViewportManager entry and no fallback section, so the settings begin as missing.
 * Tests put raw text straight into the config in memory, and judge writes by that config and by
 * the saved file.
 */
#include "engine/natives/viewport_settings.h"

#include "engine/core/config_store.h"
#include "engine/vm/startup.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>

namespace vc {
namespace {

constexpr const char* kFallback = "WinDrv.WindowsClient";

class ViewportSettings : public ::testing::Test {
protected:
    void SetUp() override {
        startEngine(test::kitGameDataDir().string());
        ConfigFile& ini = config::gameIni();
        // Only this entry goes, so the rest of Engine.Engine stays, while the fallback section is
        // dropped whole.
        if (ConfigFile::Section* engine = ini.findSection("Engine.Engine"))
            std::erase_if(engine->entries,
                          [](const ConfigFile::Entry& e) { return e.key == "ViewportManager"; });
        ini.sections.erase(std::remove_if(ini.sections.begin(), ini.sections.end(),
                                          [](const ConfigFile::Section& s) { return s.name == kFallback; }),
                           ini.sections.end());
    }

    static void store(const char* key, const char* value) { config::gameIni().set(kFallback, key, value); }

    static std::string savedText() {
        std::ifstream in(config::gameIni().path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// True and False count in any case shown, but only as whole words. Otherwise leading blanks, one
// sign and digits are read and the rest is ignored: "2x" gives 2, while "- 5" has no digit after
// its sign and gives the default. A number outside 32 bits gives the default too and is not
// clamped. The default of 42 matches no stored number, so it can't be mistaken for one.
TEST_F(ViewportSettings, ValuesReadAsTogglesOrNumbersElseTheDefault) {
    const struct {
        const char* stored;
        int32_t read;
    } cases[] = {
        {"True", 1},
        {"true", 1},
        {"FALSE", 0},
        {"False", 0},
        {"1", 1},
        {" 3", 3},
        {"\t3", 3},
        {"2x", 2},
        {"-7", -7},
        {"+4", 4},
        {"007", 7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"yes", 42},
        {"abc", 42},
        {"99999999999", 42},
        {"2147483648", 42},
        {"-2147483649", 42},
        {"", 42},
        {"-", 42},
        {"- 5", 42},
        {"x5", 42},
        {"Truely", 42},
        {"99999999999999999999999999", 42},
    };
    for (const auto& c : cases) {
        store("Multisampling", c.stored);
        EXPECT_EQ(readViewportSetting("Multisampling", 42), c.read) << '"' << c.stored << '"';
    }
    EXPECT_EQ(readViewportSetting("NoSuchKey", 42), 42);
}

TEST_F(ViewportSettings, TheSectionIsTheViewportManagerElseTheFallback) {
    EXPECT_EQ(viewportManagerSection(), kFallback);
    store("Anisotropy", "4");
    EXPECT_EQ(readViewportSetting("Anisotropy", 0), 4);
    ASSERT_TRUE(writeViewportSetting("UIScale", "2"));
    EXPECT_EQ(config::gameIni().get(kFallback, "UIScale"), "2");
    EXPECT_NE(savedText().find("[WinDrv.WindowsClient]\r\n"), std::string::npos);
    EXPECT_NE(savedText().find("UIScale=2\r\n"), std::string::npos);

    config::gameIni().set("Engine.Engine", "ViewportManager", "Test.Viewports");
    EXPECT_EQ(viewportManagerSection(), "Test.Viewports");
    // The sections are not merged: the 4 in the fallback is no longer seen once another section is
    // named.
    EXPECT_EQ(readViewportSetting("Anisotropy", 0), 0);
    // This 2 is the automatic scale for a height of 1080, as Test.Viewports has no UIScale yet; it
    // is not the 2 stored in the fallback.
    EXPECT_EQ(uiScaleSetting(1080), 2);
    ASSERT_TRUE(writeViewportSetting("UIScale", "3"));
    EXPECT_EQ(config::gameIni().get("Test.Viewports", "UIScale"), "3");
    EXPECT_EQ(config::gameIni().get(kFallback, "UIScale"), "2");
    EXPECT_EQ(uiScaleSetting(1080), 3);
}

// A stored 0 or unreadable text picks the scale from the height. The expected values fit height /
// 540 rounded down and held to 1 to 4: 720 gives 1, 1620 gives 3, 4320 gives 8 and so 4. Other
// stored numbers are held to the same range whatever the height, so 3 stays 3 at 720.
TEST_F(ViewportSettings, UiScaleAndDisplayModeAreClamped) {
    const struct {
        const char* stored;
        int32_t height;
        int32_t scale;
    } scales[] = {{"0", 1080, 2}, {"0", 720, 1},  {"0", 2160, 4},  {"0", 4320, 4}, {"0", 0, 1},
                  {"0", -600, 1}, {"7", 1080, 4}, {"-3", 1080, 1}, {"3", 720, 3},  {"abc", 1620, 3}};
    for (const auto& c : scales) {
        store("UIScale", c.stored);
        EXPECT_EQ(uiScaleSetting(c.height), c.scale) << c.stored << " at " << c.height;
    }
    const struct {
        const char* stored;
        DisplayMode mode;
    } modes[] = {{"5", DisplayMode::Borderless},
                 {"2", DisplayMode::Borderless},
                 {"1", DisplayMode::Fullscreen},
                 {"-1", DisplayMode::Windowed},
                 {"abc", DisplayMode::Windowed}};
    for (const auto& c : modes) {
        store("DisplayMode", c.stored);
        EXPECT_EQ(displayModeSetting(), c.mode) << c.stored;
    }
}

TEST_F(ViewportSettings, MissingKeysReadAsTheirDefaults) {
    EXPECT_EQ(uiScaleSetting(1080), 2);
    EXPECT_EQ(displayModeSetting(), DisplayMode::Windowed);
}

TEST_F(ViewportSettings, AFailedSaveIsReported) {
    // The folder does not exist, so the file can't be created and the save must fail.
    config::gameIni().path = test::sandboxDir() / "no such folder" / "VarkanClashmoria.ini";
    EXPECT_FALSE(writeViewportSetting("UIScale", "4"));
    // The value stays set for this run.
    EXPECT_EQ(uiScaleSetting(1080), 4);
}

} // namespace
} // namespace vc
