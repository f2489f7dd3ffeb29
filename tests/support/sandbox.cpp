#include "tests/support/sandbox.h"

#include "engine/net/fault_sim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <dlfcn.h>
#include <sys/wait.h>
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

namespace {

// Set in the processes the isolating runner starts.
constexpr const char* InProcess = "KELVOX_TEST_IN_PROCESS";

// Runs the tests the arguments select in this process, as a plain test
// binary would.
int runHere(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int argc = int(arguments.size());
    ::testing::InitGoogleTest(&argc, argv.data());
    // Death tests fork a process that must not share our sandbox teardown.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::testing::UnitTest::GetInstance()->listeners().Append(new SandboxListener);
    return RUN_ALL_TESTS();
}

// Runs the arguments' tests in a child of this process; returns its exit
// status (-1 when it could not run or ended by a signal) and, when `output`
// is given, what it printed to stdout. The child is a fork, not a new
// program: it starts as fresh as one (nothing has run here but static
// set-up) without paying the loader and the sanitizers' start again.
// `seconds` > 0 ends a child that runs longer.
int runInChild(const std::vector<std::string>& arguments, std::string* output, unsigned seconds) {
    int fds[2] = {-1, -1};
    if (output && pipe(fds) != 0) return -1;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (output) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
        }
        if (seconds) alarm(seconds);
        std::exit(runHere(arguments));
    }
    if (output) {
        close(fds[1]);
        char buffer[4096];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
            output->append(buffer, size_t(n));
        close(fds[0]);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        std::printf("timed out after %u s: %s\n", seconds, arguments.back().c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

unsigned numberFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    return text ? unsigned(std::strtoul(text, nullptr, 10)) : 0;
}

// The engine keeps its object tables, booted Core, started game data and
// compiled script packages for the whole process, and many tests start it
// their own way. A run that selects several tests (the whole binary, a
// pattern, a shard of ctest's) therefore runs each in a process of its own
// and says how many passed; KELVOX_TEST_TIMEOUT bounds each test's seconds.
// Listing, death-test children and single tests run as usual. Returns the
// exit code, or -1 to run the tests in this process.
int runEachInItsOwnProcess(int argc, char** argv) {
    if (std::getenv(InProcess)) return -1;
    std::vector<std::string> passed{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--gtest_list_tests") || argument.starts_with("--gtest_internal_") ||
            argument.starts_with("--gtest_repeat") || argument.starts_with("--gtest_shuffle"))
            return -1;
        // One test by its full name: nothing to list.
        constexpr std::string_view filter = "--gtest_filter=";
        if (argument.starts_with(filter) &&
            argument.substr(filter.size()).find_first_of("*?:-") == std::string_view::npos)
            return -1;
        passed.emplace_back(argument);
    }
    setenv(InProcess, "1", 1);
    // The shard is chosen here, over the whole list; the children run every
    // test they are given.
    const unsigned shards = numberFromEnvironment("GTEST_TOTAL_SHARDS");
    const unsigned shard = numberFromEnvironment("GTEST_SHARD_INDEX");
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
    std::vector<std::string> listing = passed;
    listing.emplace_back("--gtest_list_tests");
    std::string listed;
    if (runInChild(listing, &listed, 0) != 0) return 1;
    std::vector<std::string> tests;
    std::istringstream lines(listed);
    std::string suite;
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(0, line.find("  #", 2));
        if (name.starts_with("  "))
            tests.push_back(suite + name.substr(2));
        else if (!name.empty())
            suite = name;
    }
    if (shards > 1) {
        std::vector<std::string> mine;
        for (size_t i = shard; i < tests.size(); i += shards)
            mine.push_back(tests[i]);
        tests = std::move(mine);
    }
    std::erase_if(passed, [](const std::string& a) { return a.starts_with("--gtest_filter"); });
    const unsigned seconds = numberFromEnvironment("KELVOX_TEST_TIMEOUT");
    std::vector<std::string> failed;
    for (const std::string& test : tests) {
        std::vector<std::string> one = passed;
        one.push_back("--gtest_filter=" + test);
        if (runInChild(one, nullptr, seconds) != 0) failed.push_back(test);
    }
    std::printf("\n%zu tests, each in a process of its own\n", tests.size());
    for (const std::string& test : failed)
        std::printf("failed: %s\n", test.c_str());
    std::printf("%zu passed, %zu failed\n", tests.size() - failed.size(), failed.size());
    return failed.empty() ? 0 : 1;
}

} // namespace

} // namespace vc::test

int main(int argc, char** argv) {
    if (const char* dir = std::getenv("KELVOX_GAME_DATA")) vc::test::startupGameData = dir;
    // Mesa unloads its software driver when the window system closes; the
    // leak check at exit could then neither name nor suppress what the
    // driver keeps, nor see its globals still holding it. A run with a
    // display keeps the driver loaded to the end.
    if (std::getenv("DISPLAY")) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_LOCAL);
    // Before gtest takes its flags out of the arguments.
    if (const int code = vc::test::runEachInItsOwnProcess(argc, argv); code >= 0) return code;
    return vc::test::runHere(std::vector<std::string>(argv, argv + argc));
}
