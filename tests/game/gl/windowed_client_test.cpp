#include "engine/core/directories.h"
#include "tests/game/controlled_process.h"
#include "tests/game/process_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace vc::test {
namespace {

using namespace std::chrono_literals;

// Asks until the answer holds the text; false at the deadline.
bool askUntil(Controlled& child, const std::string& line, const std::string& text, std::string& answer,
              std::chrono::seconds deadline = 60s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end && !child.lost) {
        answer = child.ask(line);
        if (answer.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

TEST(WindowedClient, FollowsTheServerAndGoesToEntryWhenItIsLost) {
    harnessGameData();
    // The client's players, on the server and on its own Entry, are recording test players.
    std::ofstream(userDataDirectory() / "User.ini", std::ios::binary)
        << "[DefaultPlayer]\r\nName=Visitor\r\nClass=EngineTest.FrameTestPlayer\r\nTeam=255\r\n";
    int port = 0;
    auto server = startServer({"Box?game=Gorvane.DeathMatchPlus"}, port);
    ASSERT_TRUE(server);
    Controlled client({{"--control", "--fps", "30", "127.0.0.1:" + std::to_string(port)}, {}, true});

    // The server's map opens as a client world, with the client's own pawn
    // (an autonomous proxy) in it, named by its replicated player info.
    std::string answer;
    // A windowed client under the sanitizers on a loaded machine can take a while.
    ASSERT_TRUE(askUntil(client, "players", "pawn FrameTestPlayer name Visitor role 3 ", answer, 150s))
        << client.logs("client") << server->logs("server");
    EXPECT_NE(client.ask("dump LevelInfo NetMode").find("NetMode=NM_Client"), std::string::npos)
        << client.logs("client");
    EXPECT_NE(client.ask("exec mapname").find("Box"), std::string::npos) << client.logs("client");

    server->ask("exec exit");
    const ProcessResult ended = server->process.finish(60s);
    EXPECT_EQ(ended.status, 0) << server->logs("server");

    ASSERT_TRUE(askUntil(client, "exec mapname", "Entry", answer, 90s)) << client.logs("client");
    EXPECT_NE(client.process.errors().find("disconnected: Connection to the server was lost\n"), std::string::npos)
        << client.logs("client");
    EXPECT_NE(client.ask("dump FrameTestPlayer ProgressMessage")
                  .find("ProgressMessage=Connection to the server was lost"),
              std::string::npos)
        << client.logs("client");
    EXPECT_EQ(client.ask("dump LevelInfo NetMode").find("NetMode=NM_Client"), std::string::npos)
        << client.logs("client");

    client.ask("exec exit");
    const ProcessResult result = client.process.finish(60s);
    EXPECT_EQ(result.status, 0) << client.logs("client");
}

} // namespace
} // namespace vc::test
