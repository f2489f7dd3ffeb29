/*
 * Covers the start-up choice of the game and user files and where their changes are saved. `init`
 * takes the system folder and fills both files from the first source that exists: user copy,
 * system file, then defaults. Whichever source was read, the path points into the user data
 * folder, so saving leaves the game's own files alone.
 */
#include "engine/core/config_store.h"

#include "engine/core/directories.h"
#include "tests/core/temp_files.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

namespace vc {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::sandboxDir;
using test::writeFile;

// Each case removes one more layer from the top, so the value of From tells which file was read.
TEST(ConfigStore, LayersUserCopyThenSystemFileThenDefaults) {
    const fs::path system = sandboxDir() / "game" / "System";
    const fs::path user = sandboxDir() / "xdg" / "kelvox";
    struct Case {
        const char* what;
        bool userCopy, systemFile, defaults;
        // Null stands for a case in which nothing is found and both files must be empty.
        const char* expected;
    };
    const Case cases[] = {
        {"all three", true, true, true, "user"},
        {"no user copy", false, true, true, "system"},
        {"defaults only", false, false, true, "defaults"},
        {"nothing", false, false, false, nullptr},
    };
    for (const Case& c : cases) {
        // Clears the files of the previous case, since a leftover user copy would win over the
        // layer under test.
        fs::remove_all(sandboxDir() / "game");
        fs::remove_all(user);
        if (c.userCopy) {
            writeFile(user / "VarkanClashmoria.ini", "[Layer]\nFrom=user\n");
            writeFile(user / "User.ini", "[Layer]\nFrom=user\n");
        }
        if (c.systemFile) {
            writeFile(system / "VarkanClashmoria.ini", "[Layer]\nFrom=system\n");
            writeFile(system / "User.ini", "[Layer]\nFrom=system\n");
        }
        if (c.defaults) {
            writeFile(system / "Default.ini", "[Layer]\nFrom=defaults\n");
            writeFile(system / "DefUser.ini", "[Layer]\nFrom=defaults\n");
        }
        // A failed load keeps the sections already in memory, so without this reset the last case
        // would still see the "defaults" value of the one before.
        config::store().gameConfig = ConfigFile();
        config::store().userConfig = ConfigFile();

        config::init(system);

        EXPECT_EQ(config::systemDirectory(), system);
        for (ConfigFile* file : {&config::gameIni(), &config::userIni()}) {
            auto from = file->get("Layer", "From");
            if (c.expected)
                EXPECT_EQ(from, c.expected) << c.what;
            else
                EXPECT_TRUE(file->sections.empty()) << c.what;
        }
        // Holds even in the case where no file exists.
        EXPECT_EQ(config::gameIni().path, user / "VarkanClashmoria.ini") << c.what;
        EXPECT_EQ(config::userIni().path, user / "User.ini") << c.what;
    }
}

TEST(ConfigStore, SavingCopiesTheGameFileIntoUserData) {
    const fs::path system = sandboxDir() / "game" / "System";
    writeFile(system / "Default.ini", "[Engine.Engine]\r\nGameEngine=Engine.GameEngine\r\n");
    config::init(system);
    const fs::path user = userDataDirectory();

    config::gameIni().set("Engine.Engine", "Language", "int");
    ASSERT_TRUE(config::gameIni().save());
    EXPECT_EQ(readFile(user / "VarkanClashmoria.ini"),
              "[Engine.Engine]\r\nGameEngine=Engine.GameEngine\r\nLanguage=int\r\n\r\n");
    EXPECT_EQ(readFile(system / "Default.ini"), "[Engine.Engine]\r\nGameEngine=Engine.GameEngine\r\n");
    EXPECT_FALSE(fs::exists(system / "VarkanClashmoria.ini"));
}

// The starting value has to be read before the setter runs, so the order of these checks matters.
TEST(ConfigStore, ClassConfigurationIsOnUntilTurnedOff) {
    EXPECT_TRUE(config::classConfigEnabled());
    config::setClassConfigEnabled(false);
    EXPECT_FALSE(config::classConfigEnabled());
}

} // namespace
} // namespace vc
