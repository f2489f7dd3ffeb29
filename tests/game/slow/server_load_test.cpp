#include "engine/core/sanitizers.h"
#include "tests/game/controlled_process.h"
#include "tests/game/process_harness.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace vc::test {
namespace {

using namespace std::chrono_literals;

// The level time of the server's LevelInfo, or a negative number.
double levelTime(Controlled& server) {
    const std::string dump = server.ask("dump LevelInfo TimeSeconds");
    const size_t at = dump.find("TimeSeconds=");
    double seconds = -1.0;
    if (at == std::string::npos || std::sscanf(dump.c_str() + at, "TimeSeconds=%lf", &seconds) != 1)
        return -1.0;
    return seconds;
}

// The CPU time the process has used so far, user and system, in seconds; negative when unknown.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return -1.0;
    // The fields after the command's closing parenthesis, from the state (field 3) on.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) user = std::stoull(field);
        if (index == 15) system = std::stoull(field);
    }
    if (!fields) return -1.0;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

size_t listedPlayers(const std::string& players, int count) {
    size_t listed = 0;
    for (int i = 0; i < count; ++i)
        listed += pawnLine(players, "Load" + std::to_string(i)).empty() ? 0 : 1;
    return listed;
}

// A dedicated server on Sample with 64 headless clients on a lossy, slow
// network, each player running in circles with its fire button held: every
// client gets a pawn, and for a minute the server's level time keeps up with
// the clock, so it holds its tick rate. The server's CPU time per step is
// printed and recorded.
TEST(ServerLoad, SixtyFourClientsOnALossyNetworkForAMinute) {
#if VC_ADDRESS_SANITIZER
    // The program is built as this test is: sanitized, it runs a server
    // step many times slower than the tick it is asked to hold.
    GTEST_SKIP() << "a tick rate is measured on an optimised build";
#endif
    constexpr int kClients = 64;
    // The kit as the build made it, with its own key bindings and player class.
    const std::filesystem::path kit = sandboxDir() / "kit";
    std::filesystem::copy(kitGameDataDir(), kit, std::filesystem::copy_options::recursive);
    const Env env{{"KELVOX_GAME_DATA", kit.string()}, {"VC_NET_LOSS", "5"}, {"VC_NET_LAG", "50"}};
    int port = 0;
    auto server = startServer({"Sample"}, port, env);
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<Controlled>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<Controlled>(
            KelvoxProcess::Setup{{"--headless", "--control",
                                  "127.0.0.1:" + std::to_string(port) + "?Name=Load" + std::to_string(i)},
                                 env}));

    std::string players;
    for (auto end = std::chrono::steady_clock::now() + 180s;
         listedPlayers(players, kClients) < kClients && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(1s);
        players = server->ask("players");
    }
    ASSERT_EQ(listedPlayers(players, kClients), size_t(kClients)) << players << server->logs("server");
    // Forward and turning left, the fire button held: the kit's bindings' keys.
    for (std::unique_ptr<Controlled>& client : clients)
        for (const char* key : {"W", "Left", "LeftMouse"}) {
            client->ask(std::string("press ") + key);
            ASSERT_FALSE(client->lost) << client->logs("client");
        }
    // The players leave the starts and the first of them die.
    std::this_thread::sleep_for(5s);
    const std::string before = server->ask("players");

    const double levelStart = levelTime(*server);
    const double cpuStart = cpuSeconds(server->process.pid());
    const auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(60s);
    const double levelEnd = levelTime(*server);
    const double cpuEnd = cpuSeconds(server->process.pid());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    players = server->ask("players");
    ASSERT_GE(levelStart, 0.0) << server->logs("server");
    ASSERT_GE(cpuStart, 0.0);
    const double rate = (levelEnd - levelStart) / wall;
    // The server steps 1/20 s of level time at a time.
    const double steps = (levelEnd - levelStart) / 0.05;
    const double cpuPerStep = steps > 0 ? (cpuEnd - cpuStart) / steps * 1000.0 : 0.0;
    std::printf("64 clients: level time ran at %.3f of the clock over %.1f s; the server used %.2f ms of CPU "
                "a step\n",
                rate, wall, cpuPerStep);
    RecordProperty("level_time_per_second", std::to_string(rate));
    RecordProperty("server_cpu_ms_per_step", std::to_string(cpuPerStep));
    // The clients' players moved: their places on the server changed.
    auto place = [](const std::string& line) {
        const size_t at = line.find(" at ");
        return at == std::string::npos ? std::string() : line.substr(at, line.find(" health ") - at);
    };
    size_t moved = 0;
    for (int i = 0; i < kClients; ++i) {
        const std::string name = "Load" + std::to_string(i);
        const std::string then = place(pawnLine(before, name));
        moved += !then.empty() && then != place(pawnLine(players, name));
    }
    EXPECT_GT(moved, size_t(kClients / 2)) << before << players;
    // A server that falls behind runs at most four steps per loop and drops
    // the rest of its lag: its level time then trails the clock.
    EXPECT_GE(rate, 0.97) << server->logs("server");
    EXPECT_EQ(listedPlayers(players, kClients), size_t(kClients)) << players;

    server->ask("exec exit");
    EXPECT_EQ(server->process.finish(60s).status, 0) << server->logs("server");
    for (std::unique_ptr<Controlled>& client : clients)
        client->process.finish(30s);
}

} // namespace
} // namespace vc::test
