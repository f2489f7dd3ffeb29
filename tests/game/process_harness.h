#pragma once

// Runs the game program as a child process with pipes on its standard
// streams, the test's sandbox as HOME and a copy of the kit as its game data.
// Every wait has a deadline; only the child (and what it started, in its own
// process group) is ever killed, by its id.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vc::test {

// The builder maps of the harness's game data, box rooms with the kit's
// deathmatch game.
inline constexpr const char* kBuilderMaps[] = {"Dawnvista", "Entry", "Box", "Box2", "DM-Spire7]["};

// A copy of the kit in the sandbox (made once per test) holding the builder
// maps, with a User.ini in the user data folder whose [DefaultPlayer] is
// Name=Player, Class=Gorvane.TMale1, Team=255. Starts the engine of this
// process on the copy to write the maps.
const std::filesystem::path& harnessGameData();

struct ProcessResult {
    // The exit status, or -1 when the child was killed or died of a signal.
    int status = -1;
    bool timedOut = false;
    std::string out;
    std::string err;
};

class KelvoxProcess {
public:
    struct Setup {
        std::vector<std::string> args;
        // Set (or replaced) in the child's environment on top of the harness's own.
        std::vector<std::pair<std::string, std::string>> env;
        // On an X display (the test's, or a virtual one of its own) with the software rasteriser.
        bool windowed = false;
        // Left out of the child's environment.
        std::vector<std::string> unset = {};
        // The child's working folder; empty: the test's own.
        std::filesystem::path workingDir = {};
    };

    // `program` empty runs the game program; the editor's tests name theirs.
    explicit KelvoxProcess(const Setup& setup, const std::string& program = "");
    // Kills a child that still runs.
    ~KelvoxProcess();
    KelvoxProcess(const KelvoxProcess&) = delete;
    KelvoxProcess& operator=(const KelvoxProcess&) = delete;

    // Writes to the child's standard input; false once the pipe is closed.
    bool send(const std::string& text);
    void closeInput();
    // Reads until standard output holds the text; false at the deadline or
    // when the child closed its output first.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(60));
    // The same for standard error.
    bool waitForErrors(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(60));
    // Reads until standard output holds the text `count` times in all.
    bool waitForOutputCount(const std::string& text, size_t count,
                            std::chrono::milliseconds deadline = std::chrono::seconds(60));
    // The child's id, also the id of its process group; -1 once it was collected.
    pid_t pid() const { return pid_; }
    // What the child printed so far.
    const std::string& output() const { return result_.out; }
    const std::string& errors() const { return result_.err; }
    // Waits for the exit, reading both streams; kills the child at the deadline.
    ProcessResult finish(std::chrono::milliseconds deadline = std::chrono::seconds(90));

private:
    // Reads what is there within the time; false when both streams are closed.
    bool pump(std::chrono::milliseconds wait);
    void kill();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    ProcessResult result_;
};

// Starts the program, closes its input and waits for its end.
ProcessResult runKelvox(const KelvoxProcess::Setup& setup,
                        std::chrono::milliseconds deadline = std::chrono::seconds(90), const std::string& program = "");

// Polls `done` every 50 ms until it holds (true) or the limit has passed (false).
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The processes of the process group `group` that run `program` (its
// executable, by path), by id: a process comes before the children it forks,
// short of ids wrapping. A process that ended and waits to be collected runs nothing.
std::vector<pid_t> groupProcesses(pid_t group, const std::filesystem::path& program);

// A UDP port that was free a moment ago (bound to port 0, then released).
int freeUdpPort();

} // namespace vc::test
