#pragma once

#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace vc::test {

// Runs the content tool on a content directory into a game-data directory;
// true when it succeeded. Its output goes to <out>.log.
inline bool runContentTool(const std::filesystem::path& content, const std::filesystem::path& out) {
    std::string command = std::string("'") + KELVOX_CONTENT_TOOL + "' '" + content.string() + "' '" +
                          out.string() + "' >'" + out.string() + ".log' 2>&1";
    return std::system(command.c_str()) == 0;
}

inline std::string toolLog(const std::filesystem::path& out) {
    std::ifstream in(out.string() + ".log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a generator script (its path under the source tree) with a folder of
// the sandbox as its content directory: each file it wrote, relative to that
// folder, and whether it is the committed one under content/ byte for byte.
inline std::vector<std::pair<std::filesystem::path, bool>> generatorOutput(const std::string& script) {
    const std::filesystem::path content(KELVOX_CONTENT_SOURCE);
    const std::filesystem::path out = sandboxDir() / "generated";
    const std::string command =
        "python3 '" + (content.parent_path() / script).string() + "' '" + out.string() + "' >/dev/null";
    std::vector<std::pair<std::filesystem::path, bool>> files;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    if (!std::filesystem::is_directory(out)) return files;
    for (const std::filesystem::directory_entry& entry : std::filesystem::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file()) continue;
        const std::filesystem::path relative = std::filesystem::relative(entry.path(), out);
        files.emplace_back(relative, fileBytes(entry.path()) == fileBytes(content / relative));
    }
    return files;
}

// The kit the build made; the test fails when the build did not say where.
inline std::filesystem::path kitDir() {
    const std::filesystem::path& dir = kitGameDataDir();
    EXPECT_FALSE(dir.empty()) << "KELVOX_GAME_DATA is not set for the kit tests";
    return dir;
}

inline const char* const kPackages[] = {"Core",    "Engine", "Fire",   "EngineTest",
                                        "Gorvane", "Links",  "Editor", "Kit"};

} // namespace vc::test
