#include "tests/support/sandbox.h"

#include "engine/net/fault_sim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace vc::test {
std::filesystem::path startupGameData;
namespace {

std::filesystem::path currentSandbox;

// Gives every test its own home and data directory so nothing touches the
// real home, and clears the variables the engine reads unless a test sets them.
class SandboxListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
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
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::error_code ec;
        std::filesystem::remove_all(currentSandbox, ec);
    }
};

} // namespace

const std::filesystem::path& sandboxDir() {
    return currentSandbox;
}

const std::filesystem::path& kitGameDataDir() {
    return startupGameData;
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
