#include "tests/support/sandbox.h"

#include "engine/net/fault_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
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

// The process group of the test child running now, for the signal handler.
volatile sig_atomic_t runningChild = 0;

// Ending the runner ends the test it runs too: the child leads a process
// group of its own, which a terminal's interrupt does not reach.
void endWithChild(int signal) {
    if (runningChild) kill(-pid_t(runningChild), SIGKILL);
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// Runs the arguments' tests in a child of this process; returns its exit
// status (-1 when it could not run or ended by a signal) and, when `output`
// is given, what it printed to stdout. The child is a fork, not a new
// program: it starts as fresh as one (nothing has run here but static
// set-up) without paying the loader and the sanitizers' start again.
// `seconds` > 0 ends a child that runs longer, with every program it
// started: it leads a process group of its own.
int runInChild(const std::vector<std::string>& arguments, std::string* output, unsigned seconds) {
    int fds[2] = {-1, -1};
    if (output && pipe(fds) != 0) return -1;
    std::fflush(stdout);
    std::fflush(stderr);
    // Blocked until the child is reaped, so that its end cannot slip in
    // between the poll and the wait below.
    sigset_t childEnded, before;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    sigprocmask(SIG_BLOCK, &childEnded, &before);
    const pid_t child = fork();
    if (child < 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return -1;
    }
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        setpgid(0, 0);
        if (output) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
        }
        std::exit(runHere(arguments));
    }
    setpgid(child, child);
    runningChild = child;
    if (output) {
        close(fds[1]);
        char buffer[4096];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
            output->append(buffer, size_t(n));
        close(fds[0]);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool timedOut = false;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &status, seconds && !timedOut ? WNOHANG : 0);
        if (ended == child) break;
        if (ended < 0) {
            if (errno == EINTR) continue;
            status = -1;
            break;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) {
            kill(-child, SIGKILL);
            timedOut = true;
            continue;
        }
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec wait{time_t(whole.count()), long((left - whole).count())};
        sigtimedwait(&childEnded, nullptr, &wait);
    }
    runningChild = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (timedOut) std::printf("timed out after %u s: %s\n", seconds, arguments.back().c_str());
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

unsigned numberFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    return text ? unsigned(std::strtoul(text, nullptr, 10)) : 0;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One XML report of a run whose tests each wrote their own: their test
// suite elements, one after the other, and a failure for a test that ended
// before it could write one.
void writeXmlReport(const std::filesystem::path& path, const std::vector<std::string>& tests,
                    const std::vector<std::filesystem::path>& reports, const std::vector<bool>& failed) {
    std::string suites;
    size_t failures = 0;
    for (size_t i = 0; i < tests.size(); ++i) {
        failures += failed[i];
        const std::string report = readFile(reports[i]);
        const size_t begin = report.find("<testsuite ");
        const size_t end = report.rfind("</testsuite>");
        if (begin != std::string::npos && end != std::string::npos && begin < end) {
            suites += report.substr(begin, end + std::string_view("</testsuite>").size() - begin) + "\n";
            continue;
        }
        const size_t dot = tests[i].find('.');
        const std::string suite = tests[i].substr(0, dot), name = tests[i].substr(dot + 1);
        suites += "  <testsuite name=\"" + suite +
                  "\" tests=\"1\" failures=\"1\" errors=\"0\">\n    <testcase name=\"" + name +
                  "\" classname=\"" + suite +
                  "\" status=\"run\" result=\"completed\">\n      <failure message=\"crashed or timed out\" "
                  "type=\"\"/>\n    </testcase>\n  </testsuite>\n";
    }
    if (!path.parent_path().empty()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"" << tests.size()
        << "\" failures=\"" << failures << "\" errors=\"0\" name=\"AllTests\">\n"
        << suites << "</testsuites>\n";
}

// A flag of the test framework's, from the arguments or else from its
// environment variable (GTEST_ and the name in capitals).
struct RunFlags {
    int repeat = 1;
    bool shuffle = false;
    unsigned seed = 0;
    std::filesystem::path xml;

    // Takes the flag `argument` names; false when it is none of these.
    bool take(std::string_view argument, const char* program) {
        const size_t equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        const std::string value(equals == std::string_view::npos ? "" : argument.substr(equals + 1));
        if (name == "--gtest_repeat")
            repeat = int(std::strtol(value.c_str(), nullptr, 10));
        else if (name == "--gtest_shuffle")
            shuffle = value.empty() || std::string_view("0fF").find(value[0]) == std::string_view::npos;
        else if (name == "--gtest_random_seed")
            seed = unsigned(std::strtoul(value.c_str(), nullptr, 10));
        else if (name == "--gtest_output" && value.starts_with("xml")) {
            xml = value.size() > 4 ? value.substr(4) : "test_detail.xml";
            if (value.ends_with('/')) xml /= std::filesystem::path(program).filename().string() + ".xml";
        } else
            return false;
        return true;
    }
};

// The engine keeps its object tables, booted Core, started game data and
// compiled script packages for the whole process, and many tests start it
// their own way. A run of the tests (the whole binary, a pattern, one test,
// a shard of ctest's) therefore runs each in a process of its own and says
// how many passed; KELVOX_TEST_TIMEOUT bounds each test's seconds. Repeats,
// shuffling and the XML report are done here, over those processes.
// Listing and death-test children run as usual, and KELVOX_TEST_IN_PROCESS
// set runs the tests in this process (for a debugger). Returns the exit
// code, or -1 to run the tests in this process.
int runEachInItsOwnProcess(int argc, char** argv) {
    if (std::getenv(InProcess)) return -1;
    RunFlags flags;
    for (const char* name : {"REPEAT", "SHUFFLE", "RANDOM_SEED", "OUTPUT"}) {
        const std::string variable = std::string("GTEST_") + name;
        if (const char* value = std::getenv(variable.c_str())) {
            std::string argument = "--gtest_" + variable.substr(6) + "=" + value;
            std::transform(argument.begin(), argument.begin() + long(argument.find('=')), argument.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            if (flags.take(argument, argv[0])) unsetenv(variable.c_str());
        }
    }
    std::vector<std::string> passed{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--gtest_list_tests") || argument.starts_with("--gtest_internal_"))
            return -1;
        if (!flags.take(argument, argv[0])) passed.emplace_back(argument);
    }
    setenv(InProcess, "1", 1);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, endWithChild);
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
    std::filesystem::path reports;
    if (!flags.xml.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvox-reports-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return 1;
        reports = pattern;
    }
    if (flags.shuffle && !flags.seed) flags.seed = unsigned(std::random_device{}() % 99999) + 1;
    bool allPassed = true;
    for (int iteration = 0; flags.repeat < 0 || iteration < flags.repeat; ++iteration) {
        if (flags.repeat != 1) std::printf("\nRepeating all tests (iteration %d) . . .\n\n", iteration + 1);
        if (flags.shuffle) {
            std::printf("Shuffling the tests with seed %u\n", flags.seed + unsigned(iteration));
            std::shuffle(tests.begin(), tests.end(), std::mt19937(flags.seed + unsigned(iteration)));
        }
        std::vector<bool> failedAt(tests.size());
        std::vector<std::filesystem::path> reportOf(tests.size());
        for (size_t i = 0; i < tests.size(); ++i) {
            std::vector<std::string> one = passed;
            if (!reports.empty()) {
                reportOf[i] = reports / (std::to_string(i) + ".xml");
                std::filesystem::remove(reportOf[i]);
                one.push_back("--gtest_output=xml:" + reportOf[i].string());
            }
            one.push_back("--gtest_filter=" + tests[i]);
            failedAt[i] = runInChild(one, nullptr, seconds) != 0;
        }
        if (!reports.empty()) writeXmlReport(flags.xml, tests, reportOf, failedAt);
        std::printf("\n%zu tests, each in a process of its own\n", tests.size());
        size_t failed = 0;
        for (size_t i = 0; i < tests.size(); ++i)
            if (failedAt[i]) {
                std::printf("failed: %s\n", tests[i].c_str());
                ++failed;
            }
        std::printf("%zu passed, %zu failed\n", tests.size() - failed, failed);
        allPassed = allPassed && !failed;
    }
    if (!reports.empty()) std::filesystem::remove_all(reports);
    return allPassed ? 0 : 1;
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
