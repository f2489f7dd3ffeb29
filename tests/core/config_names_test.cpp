/*
 * Checks how a configuration name is turned into one of the loaded ini files. The names for the
 * game and user files lead to the two main store files, other plain names load a file of their own
 * on first use, and names that could leave the folder fall back to the game file with a warning.
 * The lookup hands out references, so the tests compare addresses to prove that repeated calls
 * share one cached object.
 */
#include "engine/core/config_names.h"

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

// Googletest builds a new fixture object for each test, so `system` is worked out anew from the
// current sandbox before `SetUp` runs.
class ConfigNames : public ::testing::Test {
protected:
    void SetUp() override { config::init(system); }
    const fs::path system = sandboxDir() / "game" / "System";
};

TEST_F(ConfigNames, SystemAndUserNameTheStoreFiles) {
    EXPECT_EQ(&config::fileForConfigName(Name()), &config::gameIni());
    EXPECT_EQ(&config::fileForConfigName(Name("System")), &config::gameIni());
    EXPECT_EQ(&config::fileForConfigName(Name("SYSTEM")), &config::gameIni());
    EXPECT_EQ(&config::fileForConfigName(Name("user")), &config::userIni());
    EXPECT_TRUE(config::store().namedConfigs.empty());
}

// Server exists in both places and the user copy wins. Network exists just in the system folder,
// yet its path already points to the user folder, so saving creates a copy there and leaves the
// shipped file with MaxClients=8.
TEST_F(ConfigNames, NamedFileReadsUserCopyElseSystemAndSavesToUserData) {
    const fs::path user = userDataDirectory();
    writeFile(system / "Network.ini", "[IpDrv.TcpNetDriver]\r\nMaxClients=8\r\n");
    writeFile(system / "Server.ini", "[S]\r\nFrom=system\r\n");
    writeFile(user / "Server.ini", "[S]\r\nFrom=user\r\n");

    ConfigFile& network = config::fileForConfigName(Name("Network"));
    EXPECT_EQ(network.get("IpDrv.TcpNetDriver", "MaxClients"), "8");
    EXPECT_EQ(network.path, user / "Network.ini");
    EXPECT_EQ(config::fileForConfigName(Name("Server")).get("S", "From"), "user");

    network.set("IpDrv.TcpNetDriver", "MaxClients", "16");
    ASSERT_TRUE(network.save());
    EXPECT_EQ(readFile(user / "Network.ini"), "[IpDrv.TcpNetDriver]\r\nMaxClients=16\r\n\r\n");
    EXPECT_EQ(readFile(system / "Network.ini"), "[IpDrv.TcpNetDriver]\r\nMaxClients=8\r\n");

    // Read once: later changes on disk are not seen.
    fs::remove(system / "Network.ini");
    fs::remove(user / "Network.ini");
    // With both files gone, the same address and the value 16 can come only from the cache, which
    // also ignores case.
    EXPECT_EQ(&config::fileForConfigName(Name("NETWORK")), &network);
    EXPECT_EQ(network.get("IpDrv.TcpNetDriver", "MaxClients"), "16");
}

// A failed lookup is remembered as well: the file written afterwards is not picked up. The cache
// key is the name in lower case.
TEST_F(ConfigNames, MissingNamedFileIsCachedEmpty) {
    ConfigFile& file = config::fileForConfigName(Name("Nowhere"));
    EXPECT_TRUE(file.sections.empty());
    EXPECT_EQ(file.path, userDataDirectory() / "Nowhere.ini");
    writeFile(system / "Nowhere.ini", "[A]\nk=1\n");
    EXPECT_EQ(&config::fileForConfigName(Name("Nowhere")), &file);
    EXPECT_TRUE(file.sections.empty());
    EXPECT_EQ(config::store().namedConfigs.count("nowhere"), 1u);
}

TEST_F(ConfigNames, NamesThatAreNoPlainFileNameUseTheGameFile) {
    // Sits exactly where "../Evil" would lead from the System folder, so following that name would
    // bring section A into view.
    writeFile(sandboxDir() / "game" / "Evil.ini", "[A]\nk=1\n");
    const std::string_view names[] = {"../Evil", "..",   ".",    ".hidden",
                                      "a/b",     "/abs", "a\\b", std::string_view("nul\0x", 5)};
    for (std::string_view text : names) {
        Name name = Name::intern(text);
        ::testing::internal::CaptureStderr();
        ConfigFile& first = config::fileForConfigName(name);
        ConfigFile& second = config::fileForConfigName(name);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(&first, &config::gameIni()) << text;
        EXPECT_EQ(&second, &config::gameIni()) << text;
        // The first check wants a warning right at the start, the second finds no further one from
        // position 1 on. Together they prove one warning for two lookups.
        EXPECT_EQ(err.find("warning: "), 0u) << text;
        EXPECT_EQ(err.find("warning: ", 1), std::string::npos) << "warned twice for " << text;
    }
    EXPECT_TRUE(config::store().namedConfigs.empty());
    EXPECT_FALSE(config::gameIni().findSection("A"));

    // Dots, blanks and colons inside a name are fine.
    EXPECT_NE(&config::fileForConfigName(Name("My Mod.v2")), &config::gameIni());
}

// Dots matter at the front but not inside, so "a..b" passes and ".x" fails. Both slash kinds, a
// NUL and the empty name are refused.
TEST(PlainFileName, AcceptsOneComponentOnly) {
    for (std::string_view ok : {"Network", "a.b", "a..b", "x y", "UPPER"})
        EXPECT_TRUE(config::isPlainFileName(ok)) << ok;
    for (std::string_view bad : {"", ".", "..", ".x", "a/b", "a\\b", "../a", "a/"})
        EXPECT_FALSE(config::isPlainFileName(bad)) << bad;
    EXPECT_FALSE(config::isPlainFileName(std::string_view("a\0b", 3)));
}

} // namespace
} // namespace vc
