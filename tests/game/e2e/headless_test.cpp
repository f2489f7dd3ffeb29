#include "engine/core/directories.h"
#include "tests/game/controlled_process.h"
#include "tests/game/process_harness.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vc::test {
namespace {

using namespace std::chrono_literals;

// "actor <class> Location=(X=..,Y=..,Z=..)" → the vector.
bool dumpedLocation(const std::string& dump, float& x, float& y, float& z) {
    const size_t at = dump.find("Location=(");
    return at != std::string::npos &&
           std::sscanf(dump.c_str() + at, "Location=(X=%f,Y=%f,Z=%f)", &x, &y, &z) == 3;
}

TEST(DedicatedServer, RunsAnswersAndExits) {
    int port = 0;
    auto server = startServer({"--exec", "firstline", "--exec", "secondline", "Box?game=Gorvane.DeathMatchPlus"},
                              port);
    ASSERT_TRUE(server);
    EXPECT_NE(server->process.output().find("server running Box?game=Gorvane.DeathMatchPlus on port " +
                                            std::to_string(port) + "\n"),
              std::string::npos)
        << server->logs("server");
    // exec answers only "done"; the players list of a server without players is empty.
    EXPECT_EQ(server->ask("exec mapname"), "");
    EXPECT_EQ(server->ask("players"), "");
    EXPECT_EQ(server->ask("Players"), "");

    // A travel runs both --exec lines again on the new map.
    server->ask("exec open Box2");
    ASSERT_TRUE(server->process.waitForOutput("server running Box2")) << server->logs("server");
    EXPECT_EQ(server->ask("exec exit"), "");
    const ProcessResult result = server->process.finish(60s);
    EXPECT_EQ(result.status, 0) << server->logs("server");
    size_t runs = 0;
    for (size_t at = result.err.find("firstline"); at != std::string::npos; at = result.err.find("firstline", at + 1))
        ++runs;
    EXPECT_EQ(runs, 2u) << result.err;
    EXPECT_NE(result.err.find("secondline"), std::string::npos) << result.err;
}

TEST(DedicatedServer, StartMapAndFailures) {
    // Without a URL the server opens the game's local map, as the client
    // does; --headless with --server is the server too.
    int port = 0;
    auto server = startServer({"--headless"}, port);
    ASSERT_TRUE(server);
    EXPECT_NE(server->process.output().find("server running Entry.vkm on port " + std::to_string(port)),
              std::string::npos)
        << server->logs("server");

    // A port in use.
    ProcessResult busy = runKelvox({{"--server", "--port", std::to_string(port), "Box"}, {}});
    EXPECT_EQ(busy.status, 1) << logs("busy", busy.out, busy.err);
    EXPECT_EQ(busy.err, "cannot listen on port " + std::to_string(port) + "\n");
    server->ask("exec exit");
    EXPECT_EQ(server->process.finish().status, 0);

    // A map that does not load.
    const ProcessResult missing = runKelvox({{"--server", "--port", std::to_string(freeUdpPort()), "NoSuchMap"}, {}});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot load NoSuchMap\n"), std::string::npos) << missing.err;

    // A client that cannot connect.
    const ProcessResult client = runKelvox({{"--headless", "127.0.0.1:0"}, {}});
    EXPECT_EQ(client.status, 1);
    EXPECT_EQ(client.err, "cannot connect\n") << logs("client", client.out, client.err);
}

// A server and a headless client on 127.0.0.1, under the given network faults.
void playTogether(const Env& env) {
    int port = 0;
    auto server = startServer({"Box?game=Gorvane.DeathMatchPlus"}, port, env);
    ASSERT_TRUE(server);
    Controlled client({{"--headless", "--control", "127.0.0.1:" + std::to_string(port) + "?Name=Bob"}, env});
    // No world before the map arrives: the line waits, then is answered.
    std::string own = client.ask("players", 90s);
    ASSERT_FALSE(client.lost) << client.logs("client") << server->logs("server");
    // Then the pawn arrives, and the server has Bob logged in.
    std::string players;
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
        own = client.ask("players");
        players = server->ask("players");
        if (own.find(" role 3 ") != std::string::npos && !pawnLine(players, "Bob").empty()) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(own.rfind("pawn TMale1 name ", 0), 0u) << own;
    EXPECT_NE(own.find(" role 3 "), std::string::npos) << own;
    EXPECT_NE(pawnLine(players, "Bob").find("pawn TMale1 name Bob role 4 at "), std::string::npos) << players;

    // The server places Bob; the client sees its pawn there.
    const std::string placed = server->ask("place Bob LevelInfo 0 100");
    ASSERT_EQ(placed.rfind("placed at ", 0), 0u) << placed << server->logs("server");
    float sx = 0, sy = 0, sz = 0, cx = 0, cy = 0, cz = 0;
    bool agree = false;
    for (auto end = std::chrono::steady_clock::now() + 30s; !agree && std::chrono::steady_clock::now() < end;) {
        ASSERT_TRUE(dumpedLocation(server->ask("dump TMale1 Location"), sx, sy, sz));
        if (dumpedLocation(client.ask("dump TMale1 Location"), cx, cy, cz))
            agree = std::fabs(sx - cx) <= 1 && std::fabs(sy - cy) <= 1 && std::fabs(sz - cz) <= 1;
        if (!agree) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(agree) << sx << " " << sy << " " << sz << " / " << cx << " " << cy << " " << cz;
    EXPECT_NEAR(sx, 100.0f, 1.0f);

    EXPECT_EQ(server->ask("give Bob EngineTest.GiveTestItem"), "gave Bob EngineTest.GiveTestItem\n");

    // A server travel brings the client along and logs it in again.
    server->ask("exec open Box2");
    ASSERT_TRUE(server->process.waitForOutput("server running Box2")) << server->logs("server");
    // The client's new pawn can arrive after the server has logged Bob in: wait for both.
    bool again = false;
    std::string ownAgain;
    for (auto end = std::chrono::steady_clock::now() + 60s; !again && std::chrono::steady_clock::now() < end;) {
        ownAgain = client.ask("players");
        again = !pawnLine(server->ask("players"), "Bob").empty() && ownAgain.find(" role 3 ") != std::string::npos;
        if (!again) std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(again) << ownAgain << server->logs("server") << client.logs("client");

    // The server's exit ends the client's connection.
    server->ask("exec exit");
    const ProcessResult serverEnd = server->process.finish(60s);
    EXPECT_EQ(serverEnd.status, 0) << server->logs("server");
    const ProcessResult clientEnd = client.process.finish(120s);
    EXPECT_EQ(clientEnd.status, 1) << client.logs("client");
    EXPECT_NE(clientEnd.out.find("disconnected: Connection to the server was lost\n"), std::string::npos)
        << client.logs("client");
}

TEST(HeadlessClient, PlaysWithADedicatedServer) {
    playTogether({});
}

TEST(HeadlessClient, PlaysWithADedicatedServerOverABadNetwork) {
    playTogether({{"VC_NET_LOSS", "10"}, {"VC_NET_LAG", "30"}, {"VC_NET_REORDER", "10"}, {"VC_NET_DUP", "10"}});
}

TEST(HeadlessClient, BoundKeyRunsItsBinding) {
    harnessGameData();
    {
        std::ofstream user(userDataDirectory() / "User.ini", std::ios::binary | std::ios::app);
        user << "[Engine.Input]\r\nF=exit\r\n";
    }
    int port = 0;
    auto server = startServer({"Box?game=Gorvane.DeathMatchPlus"}, port);
    ASSERT_TRUE(server);
    Controlled client({{"--headless", "--control", "127.0.0.1:" + std::to_string(port)}, {}});
    client.ask("players", 90s);
    ASSERT_FALSE(client.lost) << client.logs("client");
    // The binding of F is exit: the client ends with status 0.
    client.ask("press F");
    const ProcessResult clientEnd = client.process.finish(60s);
    EXPECT_EQ(clientEnd.status, 0) << client.logs("client");
    server->ask("exec exit");
    EXPECT_EQ(server->process.finish().status, 0);
}

} // namespace
} // namespace vc::test
