/*
 * Checks how localized text is looked up: localize takes a section, a key and a package, reads the
 * package's .int file in the System folder, and answers either the text or a marker that names the
 * place. The fixture hands the folder to config::init, and its tests write their files before they
 * ask, because the parsed file of a package is kept from the first request on. The last test does
 * without the fixture to see what happens with no usable folder.
 */
#include "engine/core/localization.h"

#include "engine/core/config_store.h"
#include "tests/core/temp_files.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

namespace vc {
namespace {

namespace fs = std::filesystem;
using test::sandboxDir;
using test::writeFile;

class Localization : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(system);
        config::init(system);
    }
    const fs::path system = sandboxDir() / "game" / "System";
};

// Quotes go only when two separate quote characters stand at both ends: "" becomes an empty text,
// while a single " is kept as it is.
TEST_F(Localization, StripsQuotesThatCloseAtBothEnds) {
    writeFile(system / "Core.int", "[Object]\r\n"
                                   "Quoted=\"Hello, world\"\r\n"
                                   "Opening=\"Hello\r\n"
                                   "Closing=Hello\"\r\n"
                                   "Lone=\"\r\n"
                                   "Pair=\"\"\r\n"
                                   "Plain=Hello\r\n"
                                   "Inner=a \"b\" c\r\n");
    struct Case {
        const char* key;
        const char* text;
    };
    // The last row asks for QUOTED, and the loop passes "object" for [Object], so both key and
    // section must match in any case.
    const Case cases[] = {{"Quoted", "Hello, world"},
                          {"Opening", "\"Hello"},
                          {"Closing", "Hello\""},
                          {"Lone", "\""},
                          {"Pair", ""},
                          {"Plain", "Hello"},
                          {"Inner", "a \"b\" c"},
                          {"QUOTED", "Hello, world"}};
    for (const Case& c : cases)
        EXPECT_EQ(localize("object", c.key, "Core"), c.text) << c.key;
}

TEST_F(Localization, MissingTextNamesItsPlaceAsTheCallerSpelledIt) {
    writeFile(system / "Core.int", "[Object]\r\nKnown=yes\r\n");
    // The marker repeats the arguments, not the file: "core" and "OBJECT" stay as passed. The
    // three calls lack the key, the section and the file in turn.
    EXPECT_EQ(localize("OBJECT", "Unknown", "core"), "<?int?core.OBJECT.Unknown?>");
    EXPECT_EQ(localize("Nowhere", "Known", "Core"), "<?int?Core.Nowhere.Known?>");
    EXPECT_EQ(localize("Menu", "Title", "NoSuchPackage"), "<?int?NoSuchPackage.Menu.Title?>");
}

TEST_F(Localization, FindsFilesThatDifferOnlyInCaseAndMergesThem) {
    writeFile(system / "ENGINE.INT", "[Console]\r\nLoading=\"LOADING\"\r\n");
    writeFile(system / "engine.Int", "[Console]\r\nSaving=\"SAVING\"\r\n");
    // The whole file name has to match, so the .bak ending keeps this one out of the merge.
    writeFile(system / "Engine.int.bak", "[Console]\r\nOther=x\r\n");
    EXPECT_EQ(localize("Console", "Loading", "Engine"), "LOADING");
    EXPECT_EQ(localize("Console", "Saving", "Engine"), "SAVING");
    EXPECT_EQ(localize("Console", "Other", "Engine"), "<?int?Engine.Console.Other?>");
    // Both files hold [Console], so their keys join in one section instead of making two.
    EXPECT_EQ(config::localizationFile("Engine").sections.size(), 1u);
}

TEST_F(Localization, ExactSpellingIsReadAloneWhenItExists) {
    writeFile(system / "Menu.int", "[M]\r\nA=exact\r\n");
    writeFile(system / "MENU.INT", "[M]\r\nB=other\r\n");
    EXPECT_EQ(localize("M", "A", "Menu"), "exact");
    EXPECT_EQ(localize("M", "B", "Menu"), "<?int?Menu.M.B?>");
}

TEST_F(Localization, FilesAreReadOncePerPackage) {
    writeFile(system / "Core.int", "[Object]\r\nKnown=yes\r\n");
    ConfigFile& file = config::localizationFile("Core");
    // With the file gone, "yes" can only come from the parsed copy, which all spellings of the
    // package share.
    fs::remove(system / "Core.int");
    EXPECT_EQ(&config::localizationFile("CORE"), &file);
    EXPECT_EQ(localize("Object", "Known", "core"), "yes");

    // A miss is kept as well: the empty result stays even after Absent.int appears.
    ConfigFile& none = config::localizationFile("Absent");
    writeFile(system / "Absent.int", "[A]\r\nk=v\r\n");
    EXPECT_EQ(&config::localizationFile("Absent"), &none);
    EXPECT_TRUE(none.sections.empty());
}

TEST_F(Localization, PackageNamesCannotReachOutsideTheSystemFolder) {
    writeFile(system / "Core.int", "[Object]\r\nKnown=yes\r\n");
    writeFile(system / "sub" / "Deep.int", "[Object]\r\nKnown=yes\r\n");
    writeFile(system.parent_path() / "Outside.int", "[Object]\r\nKnown=yes\r\n");
    writeFile(system / ".Hidden.int", "[Object]\r\nKnown=yes\r\n");
    // The length of 6 keeps the zero byte and the x; without it the view would end at "Core" and
    // find the real file.
    const std::string_view packages[] = {"../System/Core", "sub/Deep", "..\\Outside",
                                         "../Outside",     ".Hidden",  std::string_view("Core\0x", 6)};
    for (std::string_view package : packages) {
        EXPECT_TRUE(config::localizationFile(package).sections.empty()) << package;
        EXPECT_EQ(localize("Object", "Known", package), "<?int?" + std::string(package) + ".Object.Known?>");
    }
}

TEST(LocalizationWithoutSystemFolder, AnswersTheMissingTextInsteadOfThrowing) {
    // Unset: the store has no System folder yet.
    EXPECT_EQ(localize("Menu", "Title", "Unset"), "<?int?Unset.Menu.Title?>");

    // This folder is not created, and the other path is a plain file. Each case has its own
    // package name, so a result kept for one cannot answer for the other.
    const fs::path missing = sandboxDir() / "game" / "System";
    const fs::path notAFolder = sandboxDir() / "System.file";
    writeFile(notAFolder, "[Menu]\r\nTitle=x\r\n");
    struct Case {
        fs::path system;
        const char* package;
    } cases[] = {{missing, "Missing"}, {notAFolder, "NotAFolder"}};
    for (const Case& c : cases) {
        config::init(c.system);
        EXPECT_EQ(localize("Menu", "Title", c.package), "<?int?" + std::string(c.package) + ".Menu.Title?>")
            << c.system;
        EXPECT_TRUE(config::localizationFile(c.package).sections.empty()) << c.system;
    }
}

} // namespace
} // namespace vc
