/*
 * Checks how the program picks its directories: where it finds the game data, which Steam roots
 * and libraries it looks in, and where it keeps user data. Tests that touch the disk build small
 * trees under sandboxDir(), set environment variables, and compare the returned paths with the
 * expected ones. One fixture points the program folder into the sandbox so that a search sees only
 * what the test created. The other removes HOME and XDG_DATA_HOME, which leaves TMPDIR to decide
 * where user data goes.
 */
#include "engine/core/directories.h"

#include "tests/core/temp_files.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vc {
namespace {

namespace fs = std::filesystem;
using test::sandboxDir;
using test::ScopedEnv;
using test::writeFile;

// A folder passes as game data once its System subfolder holds the marker file; the content
// "package" is arbitrary.
void makeGameData(const fs::path& dir, const char* marker = "Gorvane.v") {
    writeFile(dir / "System" / marker, "package");
}

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// bits, which lets a result be compared directly with a value such as 0700.
mode_t modeOf(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Keeps the real program folder out of the search.
class GameDataSearch : public ::testing::Test {
protected:
    void SetUp() override { setProgramDirectoryOverride(sandboxDir() / "bin"); }
    void TearDown() override { setProgramDirectoryOverride(std::nullopt); }
};

TEST_F(GameDataSearch, EnvironmentWinsOverProgramFolderAndIsSkippedWhenInvalid) {
    const fs::path chosen = sandboxDir() / "chosen", beside = sandboxDir() / "bin" / "game-data";
    makeGameData(chosen);
    makeGameData(beside, "GorVane.v");
    const fs::path fallback = "/nonexistent/fallback";

    setenv("KELVOX_GAME_DATA", chosen.c_str(), 1);
    EXPECT_EQ(findGameDataDirectory(fallback), chosen);

    setenv("KELVOX_GAME_DATA", (sandboxDir() / "empty").c_str(), 1);
    // System exists here but holds no marker, so the folder named by the environment is passed
    // over and the search goes on to the program folder.
    fs::create_directories(sandboxDir() / "empty" / "System");
    EXPECT_EQ(findGameDataDirectory(fallback), beside);

    fs::remove_all(beside);
    // The fallback comes back as given, although /nonexistent/fallback does not exist.
    EXPECT_EQ(findGameDataDirectory(fallback), fallback);
}

// An empty variable still counts as a candidate: the empty path, which resolves against the
// working directory. It loses until System/Gorvane.v exists there, and then the result is the
// empty path itself, not the absolute name of cwd.
TEST_F(GameDataSearch, EmptyEnvironmentValueTestsTheWorkingDirectory) {
    const fs::path cwd = sandboxDir() / "cwd";
    fs::create_directories(cwd);
    test::ScopedCwd inCwd(cwd);
    setenv("KELVOX_GAME_DATA", "", 1);
    EXPECT_EQ(findGameDataDirectory("fallback"), "fallback");
    makeGameData(cwd);
    EXPECT_EQ(findGameDataDirectory("fallback"), fs::path());
}

TEST_F(GameDataSearch, MarkerMustBeARegularFileInOneOfTwoSpellings) {
    // The link target lies outside the case folders, so only the link inside System can make a
    // case pass.
    const fs::path target = sandboxDir() / "elsewhere" / "pkg";
    writeFile(target, "package");
    fs::create_directories(sandboxDir() / "folder");
    struct Case {
        const char* what;
        void (*make)(const fs::path& system, const fs::path& target);
        bool accepted;
    };
    // Links are followed, so what they lead to decides: a regular file is accepted, a folder or a
    // missing target is not. Only the spellings GorVane.v and Gorvane.v count.
    const Case cases[] = {
        {"GorVane.v file", [](const fs::path& s, const fs::path&) { writeFile(s / "GorVane.v", "x"); }, true},
        {"Gorvane.v file", [](const fs::path& s, const fs::path&) { writeFile(s / "Gorvane.v", "x"); }, true},
        {"Gorvane.v folder",
         [](const fs::path& s, const fs::path&) { fs::create_directories(s / "Gorvane.v"); }, false},
        {"gorvane.v file", [](const fs::path& s, const fs::path&) { writeFile(s / "gorvane.v", "x"); },
         false},
        {"GORVANE.V file", [](const fs::path& s, const fs::path&) { writeFile(s / "GORVANE.V", "x"); },
         false},
        {"link to a file",
         [](const fs::path& s, const fs::path& t) {
             fs::create_directories(s);
             fs::create_symlink(t, s / "Gorvane.v");
         },
         true},
        {"link to a folder",
         [](const fs::path& s, const fs::path& t) {
             fs::create_directories(s);
             fs::create_directory_symlink(t.parent_path(), s / "Gorvane.v");
         },
         false},
        {"dangling link",
         [](const fs::path& s, const fs::path& t) {
             fs::create_directories(s);
             fs::create_symlink(t.string() + ".missing", s / "GorVane.v");
         },
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own folder, so a marker left by one row cannot satisfy the next.
        const fs::path dir = sandboxDir() / ("case" + std::to_string(n++));
        c.make(dir / "System", target);
        EXPECT_EQ(isGameDataDirectory(dir), c.accepted) << c.what;
        setenv("KELVOX_GAME_DATA", dir.c_str(), 1);
        // The search must agree with the direct check; a refused folder falls through to "fb".
        EXPECT_EQ(findGameDataDirectory("fb"), c.accepted ? dir : fs::path("fb")) << c.what;
    }
}

TEST_F(GameDataSearch, CandidatesComeInSearchOrder) {
    setenv("KELVOX_GAME_DATA", "/env/data", 1);
    // The candidate is a sibling of the image file: /apps/Kelvox.AppImage gives /apps/game-data.
    setenv("APPIMAGE", "/apps/Kelvox.AppImage", 1);
    setenv("HOME", "/h", 1);
    const fs::path steamGame = fs::path("steamapps") / "common" / "Varkan Clashmoria";
    const std::vector<fs::path> expected = {
        "/env/data",
        "/apps/game-data",
        sandboxDir() / "bin" / "game-data",
        fs::path("/h/Library/Application Support/Steam") / steamGame,
        fs::path("/h/.steam/steam") / steamGame,
        fs::path("/h/.local/share/Steam") / steamGame,
        fs::path("/h/.var/app/com.valvesoftware.Steam/.local/share/Steam") / steamGame,
    };
    // Candidates are listed without being tested, so none of these paths has to exist.
    EXPECT_EQ(gameDataCandidates(), expected);

    unsetenv("HOME");
    unsetenv("APPIMAGE");
    unsetenv("KELVOX_GAME_DATA");
    // With the override and all three variables gone, the folder of the running executable is the
    // only source left.
    setProgramDirectoryOverride(std::nullopt);
    const std::vector<fs::path> own = gameDataCandidates();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0], fs::read_symlink("/proc/self/exe").parent_path() / "game-data");
}

// HOME is not set here: the test relies on it already naming the sandbox's home folder.
TEST_F(GameDataSearch, FindsTheGameInAFlatpakSteamLibrary) {
    const fs::path root =
        sandboxDir() / "home" / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam";
    const fs::path library = sandboxDir() / "library";
    // The game lies only in the library that this file names, not below the root, so finding it
    // requires reading the file.
    writeFile(root / "steamapps" / "libraryfolders.vdf",
              "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library.string() + "\"\n\t}\n}\n");
    const fs::path game = library / "steamapps" / "common" / "Varkan Clashmoria";
    makeGameData(game, "GorVane.v");
    EXPECT_EQ(findGameDataDirectory("fb"), game);
}

TEST(SteamRoots, FourRootsWithHomeNoneWithout) {
    setenv("HOME", "/home/u", 1);
    const std::vector<fs::path> expected = {
        "/home/u/Library/Application Support/Steam",
        "/home/u/.steam/steam",
        "/home/u/.local/share/Steam",
        "/home/u/.var/app/com.valvesoftware.Steam/.local/share/Steam",
    };
    EXPECT_EQ(steamRootCandidates(), expected);
    unsetenv("HOME");
    // Without HOME the list is empty instead of holding paths relative to nothing.
    EXPECT_TRUE(steamRootCandidates().empty());
}

TEST(SteamLibraries, ReadsLowerCasePathEntriesAfterTheRoot) {
    const fs::path root = sandboxDir() / "steam";
    // With no libraryfolders.vdf the root alone is returned.
    EXPECT_EQ(steamLibraryFolders(root), std::vector<fs::path>{root});

    // The entries "Path", "PATH", a key with no value on its line and an unclosed value are all
    // skipped without ending the read. Escapes are undone, so /q\"uote\\d in the file becomes
    // /q"uote\d. Unquoted words and CRLF line ends are accepted.
    writeFile(root / "steamapps" / "libraryfolders.vdf", "\"libraryfolders\"\n"
                                                         "{\n"
                                                         "\t\"0\"\n"
                                                         "\t{\n"
                                                         "\t\t\"path\"\t\t\"/x/y\"\n"
                                                         "\t\t\"label\"\t\t\"\"\n"
                                                         "\t\t\"Path\"\t\t\"/upper\"\n"
                                                         "\t\t\"PATH\"\t\t\"/all-upper\"\n"
                                                         "\t\t\"path\"\n"
                                                         "\t\t\"path\"\t\t\"/unclosed\n"
                                                         "\t\t\"path\"\t\t\"/q\\\"uote\\\\d\"\n"
                                                         "\t\t\"path\"  \"/crlf\"\r\n"
                                                         "\t\tpath /bare\n"
                                                         "\t}\n"
                                                         "}");
    const std::vector<fs::path> expected = {root, "/x/y", "/q\"uote\\d", "/crlf", "/bare"};
    EXPECT_EQ(steamLibraryFolders(root), expected);
}

TEST(UserData, EmptyXdgFallsBackToHomeAndASecondCallChangesNothing) {
    // An empty XDG_DATA_HOME is treated as unset, not as a relative path.
    setenv("XDG_DATA_HOME", "", 1);
    const fs::path expected = sandboxDir() / "home" / ".local" / "share" / "kelvox";
    ASSERT_EQ(userDataDirectory(), expected);
    ASSERT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(modeOf(expected), 0700u);

    // The file and the changed mode must both survive the second call, which finds the folder
    // already there.
    writeFile(expected / "User.ini", "[A]\r\n");
    ::chmod(expected.c_str(), 0750); // the user's own choice is kept
    EXPECT_EQ(userDataDirectory(), expected);
    EXPECT_EQ(modeOf(expected), 0750u);
    EXPECT_EQ(test::readFile(expected / "User.ini"), "[A]\r\n");
}

TEST(UserData, XdgDataHomeWhenSetEvenWithoutHome) {
    unsetenv("HOME");
    // The parents xdg and deeper do not exist yet, so the call has to create the whole chain.
    const fs::path expected = sandboxDir() / "xdg" / "deeper" / "kelvox";
    setenv("XDG_DATA_HOME", (sandboxDir() / "xdg" / "deeper").c_str(), 1);
    EXPECT_EQ(userDataDirectory(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(modeOf(expected), 0700u);
}

class TemporaryUserData : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp);
        unsetenv("HOME");
        unsetenv("XDG_DATA_HOME");
    }
    // Members are initialised in declaration order, and both dir and tmpdir read tmp, so tmp must
    // stay first.
    const fs::path tmp = sandboxDir() / "tmp";
    // The effective user id is part of the name, so users sharing one TMPDIR get separate folders:
    // id 1000 gives kelvox-1000.
    const fs::path dir = tmp / ("kelvox-" + std::to_string(::geteuid()));
    ScopedEnv tmpdir{"TMPDIR", tmp.string()};
};

TEST_F(TemporaryUserData, CreatesAPrivateFolderForThisUser) {
    EXPECT_EQ(userDataDirectory(), dir);
    struct stat st;
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // The second call must accept the folder that the first one made.
    EXPECT_EQ(userDataDirectory(), dir);
}

// Unlike the folder under HOME, whose mode 0750 is kept, an existing temporary folder is brought
// back to 0700.
TEST_F(TemporaryUserData, TightensAnOpenFolderOfThisUser) {
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0777);
    EXPECT_EQ(userDataDirectory(), dir);
    EXPECT_EQ(modeOf(dir), 0700u);
}

// The link is refused whatever it leads to, even a real folder of the same user.
TEST_F(TemporaryUserData, RefusesALinkPlantedInItsPlace) {
    fs::create_directories(tmp / "planted");
    fs::create_directory_symlink(tmp / "planted", dir);
    EXPECT_THROW(userDataDirectory(), std::runtime_error);
    writeFile(tmp / "file", "");
    // Removes only the link, not the folder behind it, which frees the name for the link to a
    // file.
    fs::remove(dir);
    fs::create_symlink(tmp / "file", dir);
    EXPECT_THROW(userDataDirectory(), std::runtime_error);
}

TEST_F(TemporaryUserData, RefusesAFolderOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    fs::create_directories(dir);
    // The id only has to differ from root's, which is the effective user here.
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    // Catching the exception by hand allows its message to be checked as well as its type.
    try {
        userDataDirectory();
        FAIL() << "a foreign folder was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "user data directory is not private: " + dir.string());
    }
}

} // namespace
} // namespace vc
