/*
 * Checks the test runner from outside by starting this same binary as a child process and looking
 * at what it leaves behind. runRunner builds the child's environment and arguments, waits for it
 * to end and returns its exit code and output. The probe tests run inside that child and write
 * process ids into the sandbox folder, which the Runner tests then read. In an ordinary run the
 * probes skip themselves, because the variable naming that folder is not set.
 */
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vc::test {
namespace {

// The tests' runner is this binary's own main (tests/support/sandbox.cpp):
// these run the binary again on the probes below, which do their part only
// when KELVOX_RUNNER_PROBE names a folder to leave their traces in.
const char* probeDir() {
    return std::getenv("KELVOX_RUNNER_PROBE");
}

// Appends, since several processes add to the same file in turn. Call it only after probeDir() was
// found non-null, as the probes do.
void appendLine(const std::string& file, const std::string& line) {
    std::ofstream(std::string(probeDir()) + "/" + file, std::ios::app) << line << "\n";
}

// A file that cannot be opened gives an empty string, which ended() relies on.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each records which process ran it.
class RunnerProbe : public ::testing::TestWithParam<int> {};
TEST_P(RunnerProbe, RecordsItsProcess) {
    if (!probeDir()) GTEST_SKIP() << "runs under the runner tests only";
    appendLine("runs.txt", std::to_string(GetParam()) + " " + std::to_string(getpid()));
}
// The prefix is part of the full test names that the filter below selects. The names count from 0
// while the values run from 1 to 3.
INSTANTIATE_TEST_SUITE_P(Three, RunnerProbe, ::testing::Values(1, 2, 3));

// Starts a program and then outlives any time limit.
TEST(RunnerProbeHang, StartsAProgramAndHangs) {
    if (!probeDir()) GTEST_SKIP() << "runs under the runner tests only";
    // argv takes pointers to writable characters, so these are arrays and not string literals.
    char sleep[] = "sleep", seconds[] = "30";
    char* argv[] = {sleep, seconds, nullptr};
    pid_t program = 0;
    ASSERT_EQ(posix_spawnp(&program, "sleep", nullptr, nullptr, argv, environ), 0);
    // Written before the sleep, because the time limit ends this process during it.
    appendLine("program.txt", std::to_string(program));
    std::this_thread::sleep_for(std::chrono::seconds(30));
}

struct RunnerRun {
    // Stays -1 when the child could not be started or was ended by a signal.
    int exitCode = -1;
    std::string output;
};

// Runs this binary as a fresh runner (not as one of its test children) with
// `arguments`, the probes on and each test limited to `seconds`.
RunnerRun runRunner(const std::vector<std::string>& arguments, unsigned seconds) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Settings of the outer run, such as its own filter, would otherwise reach the child. The
        // limit for the child is added after this loop and so is not dropped by it.
        if (!text.starts_with("KELVOX_TEST_") && !text.starts_with("GTEST_")) environment.push_back(text);
    }
    environment.push_back("KELVOX_RUNNER_PROBE=" + sandboxDir().string());
    environment.push_back("KELVOX_TEST_TIMEOUT=" + std::to_string(seconds));
    // Pointers are taken once the strings are complete: a vector that grew afterwards would move
    // its strings and leave these pointers behind.
    std::vector<char*> envp;
    for (std::string& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    // On Linux this link leads to the running program, so the child needs no path to the test
    // binary.
    std::vector<std::string> all{"/proc/self/exe"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string output = (sandboxDir() / "output.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open of descriptor 1, so that error output lands in the same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    RunnerRun run;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.output = readFile(output);
    return run;
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(Runner, RepeatsAndShufflesWithAProcessPerTestAndReportsEveryTest) {
    const std::string report = (sandboxDir() / "report.xml").string();
    const RunnerRun run = runRunner({"--gtest_filter=Three/RunnerProbe.*", "--gtest_repeat=2",
                                     "--gtest_shuffle", "--gtest_output=xml:" + report},
                                    60);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::ifstream runs(sandboxDir() / "runs.txt");
    // Three probes run twice make six lines. The multiset shows that each value came up twice in
    // whatever order the shuffle gave, and six distinct process ids show that no process ran two
    // tests.
    std::multiset<int> probes;
    std::set<std::string> processes;
    for (std::string probe, process; runs >> probe >> process;) {
        probes.insert(std::stoi(probe));
        processes.insert(process);
    }
    EXPECT_EQ(probes, (std::multiset<int>{1, 1, 2, 2, 3, 3})) << run.output;
    EXPECT_EQ(processes.size(), 6u) << run.output;
    const std::string xml = readFile(report);
    // The report has one record per test, three in all, although each ran twice.
    EXPECT_EQ(count(xml, "<testcase "), 3u) << xml;
    for (const char* name : {"RecordsItsProcess/0", "RecordsItsProcess/1", "RecordsItsProcess/2"})
        EXPECT_EQ(count(xml, std::string("name=\"") + name + "\""), 1u) << name << "\n" << xml;
    EXPECT_EQ(count(xml, "<testsuites "), 1u) << xml;
}

// True once `process` is gone or a zombie waiting for its new parent.
bool ended(const std::string& process) {
    const std::string stat = readFile("/proc/" + process + "/stat");
    // The line reads like "123 (sleep) S 1", and the name may itself hold spaces or brackets. The
    // last bracket ends it, and the state letter stands two characters further on.
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

TEST(Runner, TimeLimitEndsOneTestOrManyWithTheProgramsTheyStarted) {
    // Both filters select the same hanging test, once by its full name and once by a pattern.
    for (const char* filter : {"RunnerProbeHang.StartsAProgramAndHangs", "RunnerProbeHang.*"}) {
        SCOPED_TRACE(filter);
        // The probe appends, so an id left by the first round would be read together with the new
        // one.
        std::filesystem::remove(sandboxDir() / "program.txt");
        const RunnerRun run = runRunner({std::string("--gtest_filter=") + filter}, 1);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("timed out after 1 s"), std::string::npos) << run.output;
        std::string program = readFile(sandboxDir() / "program.txt");
        // The id becomes part of a /proc path, where a trailing newline would make the process
        // look gone.
        while (!program.empty() && program.back() == '\n')
            program.pop_back();
        ASSERT_FALSE(program.empty()) << run.output;
        // The program may take a moment to disappear. With a limit of 1 s and 10 s of waiting, its
        // own end after 30 s should not be mistaken for the runner's work.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ended(program) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(ended(program)) << "the hung test's program still runs";
        if (!ended(program)) kill(std::stoi(program), SIGKILL);
    }
}

} // namespace
} // namespace vc::test
