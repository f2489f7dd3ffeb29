#include "engine/core/sanitizers.h"
#include "tests/game/controlled_process.h"
#include "tests/game/process_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vc::test {
namespace {

using namespace std::chrono_literals;

// The level time of the server's LevelInfo, or a negative number.
double levelTime(Controlled& server) {
    const std::string dump = server.ask("dump LevelInfo TimeSeconds");
    const size_t at = dump.find("TimeSeconds=");
    double seconds = -1.0;
    if (at == std::string::npos || std::sscanf(dump.c_str() + at, "TimeSeconds=%lf", &seconds) != 1) return -1.0;
    return seconds;
}

size_t listedPlayers(const std::string& players, int count) {
    size_t listed = 0;
    for (int i = 0; i < count; ++i)
        listed += pawnLine(players, "Load" + std::to_string(i)).empty() ? 0 : 1;
    return listed;
}

// A dedicated server on Sample with 64 headless clients on a lossy, slow
// network: every client gets a pawn, and for a minute the server's level time
// keeps up with the clock, so it holds its tick rate.
TEST(ServerLoad, SixtyFourClientsOnALossyNetworkForAMinute) {
#if VC_ADDRESS_SANITIZER
    // The program is built as this test is: sanitized, it runs a server
    // step many times slower than the tick it is asked to hold.
    GTEST_SKIP() << "a tick rate is measured on an optimised build";
#endif
    constexpr int kClients = 64;
    const Env env{{"VC_NET_LOSS", "5"}, {"VC_NET_LAG", "50"}};
    int port = 0;
    auto server = startServer({"Sample"}, port, env);
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<KelvoxProcess>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<KelvoxProcess>(KelvoxProcess::Setup{
            {"--headless", "127.0.0.1:" + std::to_string(port) + "?Name=Load" + std::to_string(i)}, env}));

    std::string players;
    for (auto end = std::chrono::steady_clock::now() + 180s;
         listedPlayers(players, kClients) < kClients && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(1s);
        players = server->ask("players");
    }
    ASSERT_EQ(listedPlayers(players, kClients), size_t(kClients)) << players << server->logs("server");

    const double levelStart = levelTime(*server);
    const auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(60s);
    const double levelEnd = levelTime(*server);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    players = server->ask("players");
    ASSERT_GE(levelStart, 0.0) << server->logs("server");
    const double rate = (levelEnd - levelStart) / wall;
    std::printf("64 clients: level time ran at %.3f of the clock over %.1f s\n", rate, wall);
    RecordProperty("level_time_per_second", std::to_string(rate));
    // A server that falls behind runs at most four steps per loop and drops
    // the rest of its lag: its level time then trails the clock.
    EXPECT_GE(rate, 0.97) << server->logs("server");
    EXPECT_EQ(listedPlayers(players, kClients), size_t(kClients)) << players;

    server->ask("exec exit");
    EXPECT_EQ(server->process.finish(60s).status, 0) << server->logs("server");
    for (std::unique_ptr<KelvoxProcess>& client : clients)
        client->finish(30s);
}

} // namespace
} // namespace vc::test
