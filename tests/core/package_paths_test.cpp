/*
 * Builds small folder trees in the sandbox and compares the whole map from collectPackagePaths
 * with an expected one, so a missing, extra or wrongly ranked entry fails. Keys are file names in
 * lower case without their extension, values are the chosen paths. One test covers name clashes
 * and skipped entries, the other absent folders.
 */
#include "engine/core/package_paths.h"

#include "tests/core/temp_files.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

namespace vc {
namespace {

namespace fs = std::filesystem;
using test::sandboxDir;
using test::writeFile;

TEST(PackagePaths, PrecedenceKeysAndSkippedEntries) {
    const fs::path game = sandboxDir() / "game", user = sandboxDir() / "user";
    for (const char* file : {"System/Core.v", "System/Engine.v", "System/Notes.txt", "System/NoExtension",
                             "System/.v", "System/Sub/Inner.v", "Textures/Foo.vtx", "Sounds/Foo.vax",
                             "Sounds/Shared.vax", "Maps/Level.VKM", "Maps/My.Map.vkm", "Maps/Shared.vkm"})
        writeFile(game / file, "x");
    fs::create_directories(game / "System" / "Folder.v");
    // Linked.v leads to a real file and is listed under its own name, while the target of
    // Dangling.v is never created, so that link is left out.
    fs::create_symlink(game / "System" / "Core.v", game / "System" / "Linked.v");
    fs::create_symlink(game / "System" / "Gone.v", game / "System" / "Dangling.v");

    // The user's Maps folder (where the editor saves) is scanned too: its maps
    // replace game maps of their name, never a package of another kind.
    for (const char* file : {"System/engine.v", "System/Bar.v", "Textures/Bar.vtx", "Music/Bar.vmx",
                             "Maps/UserMap.vkm", "Maps/Core.vkm", "Maps/level.vkm", "Maps/Shared.vkm"})
        writeFile(user / file, "x");
    fs::create_directories(user / "Sounds" / "Core.vax"); // a folder must not hide the game's Core

    // Bar exists in three user folders and Music wins over Textures and System. Shared shows that
    // a Sounds package outranks a map even when the user has one.
    const PackagePaths expected = {
        {"bar", user / "Music" / "Bar.vmx"},      {"core", game / "System" / "Core.v"},
        {"engine", user / "System" / "engine.v"}, {"foo", game / "Textures" / "Foo.vtx"},
        {"level", user / "Maps" / "level.vkm"},   {"linked", game / "System" / "Linked.v"},
        {"my.map", game / "Maps" / "My.Map.vkm"}, {"shared", game / "Sounds" / "Shared.vax"},
        {"usermap", user / "Maps" / "UserMap.vkm"},
    };
    EXPECT_EQ(collectPackagePaths(game, user), expected);
}

TEST(PackagePaths, MissingFoldersAreSkipped) {
    const fs::path game = sandboxDir() / "game", user = sandboxDir() / "user";
    EXPECT_TRUE(collectPackagePaths(game, user).empty());

    writeFile(game / "Music" / "Tune.VMX", "x");
    // A plain file in place of the folder counts as a missing folder.
    writeFile(game / "Sounds", "a file where a folder should be");
    writeFile(user / "Textures" / "Skin.vtx", "x");
    const PackagePaths expected = {{"skin", user / "Textures" / "Skin.vtx"},
                                   {"tune", game / "Music" / "Tune.VMX"}};
    EXPECT_EQ(collectPackagePaths(game, user), expected);
}

} // namespace
} // namespace vc
