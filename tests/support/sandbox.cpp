#include "tests/support/sandbox.h"

#include "engine/net/fault_sim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace vc::test {
std::filesystem::path startupGameData;
namespace {

std::filesystem::path currentSandbox;

// Gives the running test its own home and data directory so nothing touches
// the real home, and clears the variables the engine reads unless a test sets them.
void openSandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvox-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create test sandbox");
    currentSandbox = pattern;
    std::filesystem::create_directories(currentSandbox / "home");
    std::filesystem::create_directories(currentSandbox / "xdg");
    setenv("HOME", (currentSandbox / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (currentSandbox / "xdg").c_str(), 1);
    for (const char* name : {"KELVOX_GAME_DATA", "APPIMAGE", "VC_TRACE", "VC_NET_LOSS", "VC_NET_LAG",
                             "VC_NET_REORDER", "VC_NET_DUP"})
        unsetenv(name);
    net::detail::resetFaultSettings();
}

void closeSandbox() {
    std::error_code ec;
    std::filesystem::remove_all(currentSandbox, ec);
}

class SandboxListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { openSandbox(); }
    void OnTestEnd(const ::testing::TestInfo&) override { closeSandbox(); }
};

} // namespace

const std::filesystem::path& sandboxDir() {
    return currentSandbox;
}

const std::filesystem::path& kitGameDataDir() {
    return startupGameData;
}

void inFreshProcess(const std::function<void()>& body) {
    // The death-test machinery runs the statement in a process of its own
    // (main sets the style that starts the binary over). Listeners are
    // silent there: the child opens its own sandbox and prints its failures
    // to stderr, which the parent shows.
    EXPECT_EXIT(
        {
            openSandbox();
            body();
            closeSandbox();
            const ::testing::TestResult* result =
                ::testing::UnitTest::GetInstance()->current_test_info()->result();
            for (int i = 0; i < result->total_part_count(); ++i) {
                const ::testing::TestPartResult& part = result->GetTestPartResult(i);
                if (part.failed())
                    std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                                 part.line_number(), part.message());
            }
            std::fflush(stderr);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace vc::test

int main(int argc, char** argv) {
    if (const char* dir = std::getenv("KELVOX_GAME_DATA")) vc::test::startupGameData = dir;
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests fork a process that must not share our sandbox teardown.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::testing::UnitTest::GetInstance()->listeners().Append(new vc::test::SandboxListener);
    return RUN_ALL_TESTS();
}
