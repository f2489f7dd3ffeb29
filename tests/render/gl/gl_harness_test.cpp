#include "tests/render/gl/gl_harness.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vc::test {
namespace {

// Passes wherever a context is made; the test below runs it where none can be.
TEST_F(GLTest, HarnessMakesAContext) {
    EXPECT_GE(programInUse(), 0);
}

// A GL test that gets no context fails, whatever the environment says: a
// skipped GL suite would pass with nothing drawn.
TEST(GLHarness, FailsWithoutAContext) {
    std::vector<std::string> environment;
    const std::array<std::string_view, 5> dropped = {"DISPLAY=", "WAYLAND_DISPLAY=", "CI=", "SDL_VIDEODRIVER=",
                                                     "ASAN_OPTIONS="};
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text = *entry;
        if (std::none_of(dropped.begin(), dropped.end(), [&](std::string_view name) { return text.starts_with(name); }))
            environment.emplace_back(text);
    }
    // Only the X11 driver, with no display to open; the run's own leaks are not the point.
    environment.push_back("SDL_VIDEODRIVER=x11");
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=GLTest.HarnessMakesAContext";
    char* argv[] = {program.data(), filter.data(), nullptr};
    const std::string output = (sandboxDir() / "run.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << std::strerror(spawned);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_NE(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find("[  FAILED  ] GLTest.HarnessMakesAContext"), std::string::npos) << text;
    EXPECT_NE(text.find("no OpenGL 3.3 core context"), std::string::npos) << text;
}

} // namespace
} // namespace vc::test
