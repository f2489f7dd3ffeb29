/*
 * Starts a program as a child with pipes on its standard streams, collects what it prints and ends
 * it at a deadline. The constructor builds the command line and environment and spawns the child
 * as leader of a new process group. After that, pump is the one place that reads the pipes: the
 * wait functions and finish call it in a loop until their condition, the end of the streams or the
 * deadline. A descriptor or process id of -1 marks what is already closed or collected, and the
 * methods rely on that mark. The remaining functions prepare game data, find processes and pick a
 * port.
 */
#include "tests/game/process_harness.h"

#include "engine/core/class_lookup.h"
#include "engine/core/directories.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "tests/support/sandbox.h"
#include "tools/kit/box_room.h"
#include "tools/kit/test_map.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace vc::test {

namespace {

using Clock = std::chrono::steady_clock;

// Needs a started engine, because it looks up a class and builds engine objects. The room measures
// 1024 by 1024 by 384 units.
void writeBuilderMap(const std::filesystem::path& gameData, const char* name) {
    UClass* game = objects::findClass("Gorvane.DeathMatchPlus");
    if (!game) throw std::runtime_error("the kit has no Gorvane.DeathMatchPlus");
    TestMapBuilder map(name);
    map.setModel(inZone(roomWithBlocks({-512, -512, -128}, {512, 512, 256}, 32, {}), 1));
    writeField<UObject*>(map.levelInfo(), offsets::LevelInfo::DefaultGameType, game);
    map.write(gameData);
}

int millisecondsLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // Never negative, because poll takes a negative time as a wait without end. A deadline passed
    // 20 ms ago gives 0, which makes poll return at once.
    return left < 0 ? 0 : int(left);
}

} // namespace

const std::filesystem::path& harnessGameData() {
    static std::filesystem::path made;
    static std::filesystem::path madeIn;
    // The copy is good for one sandbox. When the sandbox folder has changed since the last call,
    // everything is made anew.
    if (!made.empty() && madeIn == sandboxDir()) return made;
    madeIn = sandboxDir();
    made = sandboxDir() / "game-data";
    std::filesystem::copy(kitGameDataDir(), made, std::filesystem::copy_options::recursive);
    // The engine of this process starts on the kit's own folder, while the builder maps are
    // written into the copy, so the kit stays as it was.
    startEngine(kitGameDataDir().string());
    for (const char* name : kBuilderMaps)
        writeBuilderMap(made, name);
    std::ofstream user(userDataDirectory() / "User.ini", std::ios::binary);
    user << "[DefaultPlayer]\r\nName=Player\r\nClass=Gorvane.TMale1\r\nTeam=255\r\n";
    return made;
}

KelvoxProcess::KelvoxProcess(const Setup& setup, const std::string& program) {
    // The software rasteriser is unloaded with the GL library when SDL quits,
    // and blocks it still holds for a drawn window would then read as leaks
    // of an unknown module: loaded from the start it stays until the end.
    // Preloaded into the program alone: in the virtual X server and each of
    // its starter's helpers it only cost seconds of page faults per run.
    const char* rasteriser = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
    // Built from the outside in, where a prefix starts what follows it. Windowed, without a
    // display and with the rasteriser present, it reads: sh, the display script, env,
    // LD_PRELOAD=..., the program, its arguments. The child's id then begins as that of sh.
    std::vector<std::string> argv;
    // A windowed run shares the test's display; without one it gets a virtual display of its own.
    const char* display = std::getenv("DISPLAY");
    if (setup.windowed && (!display || !*display)) argv = {"sh", KELVOX_WITH_DISPLAY};
    if (setup.windowed && std::filesystem::exists(rasteriser))
        argv.insert(argv.end(), {"env", std::string("LD_PRELOAD=") + rasteriser});
    argv.push_back(program.empty() ? std::string(KELVOX_PROGRAM) : program);
    argv.insert(argv.end(), setup.args.begin(), setup.args.end());

    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        // Split at the first equals sign, so "A=b=c" keeps "b=c" as its value.
        if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    env["HOME"] = sandboxDir().string();
    // Made only when the setup brings no game data of its own.
    if (std::none_of(setup.env.begin(), setup.env.end(),
                     [](const auto& entry) { return entry.first == "KELVOX_GAME_DATA"; }))
        env["KELVOX_GAME_DATA"] = harnessGameData().string();
    env["VC_NO_MESSAGE_BOX"] = "1";
    env["SDL_AUDIODRIVER"] = "dummy";
    env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    // The window system's message-bus library keeps a buffer for the life of the process.
    env["LSAN_OPTIONS"] = std::string("suppressions=") + KELVOX_LEAK_SUPPRESSIONS;
    // The order decides who wins: the setup's values replace the harness's and the inherited ones,
    // and unset comes last, so it removes a name whoever set it.
    for (const auto& [key, value] : setup.env)
        env[key] = value;
    for (const std::string& key : setup.unset)
        env.erase(key);

    // The spawn call wants arrays of char pointers ended by a null. They point into the strings of
    // argv and envText, so neither vector may change between here and the spawn.
    std::vector<std::string> envText;
    for (const auto& [key, value] : env)
        envText.push_back(key + "=" + value);
    std::vector<char*> argPointers;
    for (std::string& arg : argv)
        argPointers.push_back(arg.data());
    argPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (std::string& entry : envText)
        envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);

    // Close-on-exec drops the pipe ends the child has no use for. The copies made by dup2 below
    // lack the flag and stay open as 0, 1 and 2. Without it the child would hold the writing end
    // of its own input and never see that input end.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make the child's pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!setup.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.workingDir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so a kill reaches the virtual X server it started too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // Looks up "sh" and "env" on the PATH, and returns the error number itself instead of setting
    // errno.
    const int spawned = posix_spawnp(&pid_, argPointers[0], &actions, &attributes, argPointers.data(),
                                     envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent gives up the child's ends. If it kept a writing end, reading the output would
    // never reach its end and finish would run to its deadline.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    if (spawned != 0) {
        // The id is not defined after a failed spawn, so it is set back to the mark for no child.
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start the game program: ") + std::strerror(spawned));
    }
}

KelvoxProcess::~KelvoxProcess() {
    kill();
    for (int fd : {input_, output_, error_})
        if (fd >= 0) close(fd);
}

bool KelvoxProcess::send(const std::string& text) {
    if (input_ < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        // A pipe may take just part of the text, so the loop goes on from what was written. An
        // interrupted write is tried again.
        const ssize_t wrote = write(input_, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += size_t(wrote);
    }
    return true;
}

void KelvoxProcess::closeInput() {
    if (input_ >= 0) close(input_);
    // Keeps the destructor from closing the number a second time, when it might belong to another
    // file.
    input_ = -1;
}

bool KelvoxProcess::pump(std::chrono::milliseconds wait) {
    // Both streams are watched whichever one the caller waits for, since a child blocks once a
    // pipe is full. poll skips an entry whose descriptor is -1.
    pollfd fds[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
    if (output_ < 0 && error_ < 0) return false;
    // Nothing came in time, or a signal interrupted the wait. Either way the streams count as
    // open, and the caller checks its own deadline.
    if (poll(fds, 2, int(wait.count())) <= 0) return true;
    int* owners[2] = {&output_, &error_};
    std::string* texts[2] = {&result_.out, &result_.err};
    for (int i = 0; i < 2; ++i) {
        // A hangup has to be read as well: text may still be in the pipe, and the read of 0 bytes
        // after it is what closes the stream here.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            texts[i]->append(buffer, size_t(got));
        } else if (got == 0 || errno != EINTR) {
            // Reached at the end of the stream or on a read error. An interrupted read leaves the
            // stream open for the next call.
            close(fds[i].fd);
            *owners[i] = -1;
        }
    }
    return output_ >= 0 || error_ >= 0;
}

namespace {

// Pumps until `stream` holds the text; false at the deadline or when the
// stream was closed first.
template <typename Pump>
bool waitForText(const std::string& stream, const int& fd, const std::string& text,
                 std::chrono::milliseconds deadline, Pump pump) {
    const Clock::time_point end = Clock::now() + deadline;
    // The text is looked for before the deadline and the descriptor, so text that already arrived
    // counts even when the stream is closed. Both stream and fd are references because pump
    // changes them during the loop.
    while (stream.find(text) == std::string::npos) {
        if (Clock::now() >= end || fd < 0) return false;
        pump(std::chrono::milliseconds(millisecondsLeft(end)));
    }
    return true;
}

} // namespace

bool KelvoxProcess::waitForOutput(const std::string& text, std::chrono::milliseconds deadline) {
    // The lambda lends the private pump to the free function.
    return waitForText(result_.out, output_, text, deadline, [this](std::chrono::milliseconds wait) { pump(wait); });
}

bool KelvoxProcess::waitForErrors(const std::string& text, std::chrono::milliseconds deadline) {
    return waitForText(result_.err, error_, text, deadline, [this](std::chrono::milliseconds wait) { pump(wait); });
}

bool KelvoxProcess::waitForOutputCount(const std::string& text, size_t count, std::chrono::milliseconds deadline) {
    const Clock::time_point end = Clock::now() + deadline;
    for (;;) {
        // Counted afresh over the whole output in each round, without overlaps: "aa" is found
        // twice in "aaaa".
        size_t found = 0;
        for (size_t at = result_.out.find(text); at != std::string::npos; at = result_.out.find(text, at + text.size()))
            ++found;
        if (found >= count) return true;
        if (Clock::now() >= end || output_ < 0) return false;
        pump(std::chrono::milliseconds(millisecondsLeft(end)));
    }
}

ProcessResult KelvoxProcess::finish(std::chrono::milliseconds deadline) {
    const Clock::time_point end = Clock::now() + deadline;
    // The streams are emptied before the exit is awaited, because a child stuck on a full pipe
    // would never exit.
    while (Clock::now() < end && pump(std::chrono::milliseconds(millisecondsLeft(end)))) {
    }
    while (pid_ > 0) {
        int status = 0;
        // Returns 0 while the child still runs, which leads to the 10 ms sleep below, or to the
        // kill once the time is up.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
        } else if (done < 0 && errno != EINTR) {
            // There is no child left to wait for, so the status stays at -1.
            pid_ = -1;
        } else if (Clock::now() >= end) {
            result_.timedOut = true;
            // This also collects the child and sets pid_ to -1, which ends the loop.
            kill();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return result_;
}

void KelvoxProcess::kill() {
    // The guard matters for the call below: with pid_ at -1 the negated id would be 1, a process
    // that is not ours.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // Waits without a deadline, as SIGKILL cannot be caught, so that no ended child is left
    // uncollected.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    // The condition is tried before the clock, so it runs at least once even with a limit of zero.
    // The sleep can carry the wait up to about 50 ms past the limit.
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::vector<pid_t> groupProcesses(pid_t group, const std::filesystem::path& program) {
    std::vector<pid_t> found;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Folders in /proc whose names are all digits are processes; the rest are skipped before
        // stol could throw on them.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = pid_t(std::stol(name));
        std::error_code error;
        // A process may end between the listing and this read. The error code form then gives an
        // empty path, which matches no program, instead of throwing.
        if (getpgid(pid) == group && std::filesystem::read_symlink(entry.path() / "exe", error) == program)
            found.push_back(pid);
    }
    std::sort(found.begin(), found.end());
    return found;
}

int freeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("cannot make a UDP socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from the initialiser, so the system picks a free one, and getsockname tells
    // which.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // Closed before the check, so the throw leaves no open socket. From here on another process
    // could take the port.
    close(fd);
    if (!bound) throw std::runtime_error("cannot bind a UDP port");
    return ntohs(address.sin_port);
}

ProcessResult runKelvox(const KelvoxProcess::Setup& setup, std::chrono::milliseconds deadline,
                        const std::string& program) {
    KelvoxProcess process(setup, program);
    // A child that reads its standard input sees the end at once instead of waiting for commands.
    process.closeInput();
    return process.finish(deadline);
}

} // namespace vc::test
