// The game program on the kit's own maps as players start it: with no map
// it opens Entry; two windowed clients of a dedicated server on Sample each
// see the other player.

#include "engine/core/directories.h"
#include "tests/game/bmp_image.h"
#include "tests/game/controlled_process.h"
#include "tests/game/process_harness.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vc::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A copy of the kit the build made, with its own Entry and configuration.
fs::path kitCopy() {
    const fs::path copy = sandboxDir() / "kit";
    if (!fs::exists(copy)) fs::copy(kitGameDataDir(), copy, fs::copy_options::recursive);
    return copy;
}

TEST(KitGameProgram, WithoutAMapItOpensEntry) {
    const fs::path shot = sandboxDir() / "entry.bmp";
    const ProcessResult result =
        runKelvox({{"--frames", "3", "--at", "1:exec mapname", "--screenshot", shot.string()},
                   {{"KELVOX_GAME_DATA", kitCopy().string()}},
                   true});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Entry\n");
    // The room is drawn, lit: no black frame.
    const BmpImage image = loadBmp(shot);
    ASSERT_EQ(image.width, 1280);
    size_t lit = 0;
    for (size_t i = 0; i + 3 < image.rgba.size(); i += 4)
        lit += image.rgba[i] + image.rgba[i + 1] + image.rgba[i + 2] > 60;
    EXPECT_GT(lit, image.rgba.size() / 4 / 2);
}

// The share of the centre's pixels in the colours of the player model's
// blue armour, far bluer than the blue floor tiles; a model across the room
// covers a few hundredths of the centre.
double armourInCentre(const BmpImage& image) {
    size_t armour = 0;
    size_t all = 0;
    for (int y = image.height / 2 - 80; y < image.height / 2 + 80; ++y)
        for (int x = image.width / 2 - 60; x < image.width / 2 + 60; ++x) {
            const uint8_t* p = &image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
            ++all;
            armour += p[2] > 24 && p[2] > 2 * p[0] && p[2] * 10 > p[1] * 14;
        }
    return double(armour) / double(all);
}

// The share of white pixels where the HUD names the player under the crosshair.
double nameBelowCrosshair(const BmpImage& image) {
    size_t white = 0;
    size_t all = 0;
    for (int y = image.height / 2 + 32; y < image.height / 2 + 56; ++y)
        for (int x = image.width / 2 - 50; x < image.width / 2 + 50; ++x) {
            const uint8_t* p = &image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
            ++all;
            white += p[0] >= 200 && p[1] >= 200 && p[2] >= 200;
        }
    return double(white) / double(all);
}

// The player's position among the server's player pawns, as place and face count them.
int pawnIndex(const std::string& players, const std::string& name) {
    std::istringstream lines(players);
    std::string line;
    for (int index = 0; std::getline(lines, line);) {
        if (line.rfind("pawn ", 0) != 0) continue;
        if (line.find(" name " + name + " ") != std::string::npos) return index;
        ++index;
    }
    return -1;
}

TEST(KitGameProgram, TwoClientsOfADedicatedServerSeeEachOther) {
    const Env env = {{"KELVOX_GAME_DATA", kitCopy().string()}};
    int port = 0;
    auto server = startServer({"Sample"}, port, env);
    ASSERT_TRUE(server);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // Ten frames a second: enough to play, and less of the machine under the sanitizers.
    Controlled alice({{"--control", "--fps", "10", address + "?Name=Alice"}, env, true});
    Controlled bob({{"--control", "--fps", "10", address + "?Name=Bob"}, env, true});

    // Each client lists the other's pawn under its replicated name.
    std::string seenByAlice, seenByBob, players;
    for (auto end = std::chrono::steady_clock::now() + 150s; std::chrono::steady_clock::now() < end;) {
        seenByAlice = alice.ask("players");
        seenByBob = bob.ask("players");
        players = server->ask("players");
        if (!pawnLine(seenByAlice, "Bob").empty() && !pawnLine(seenByBob, "Alice").empty() &&
            pawnIndex(players, "Alice") >= 0 && pawnIndex(players, "Bob") >= 0)
            break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_NE(pawnLine(seenByAlice, "Bob").find("pawn KitPlayer name Bob role 2 "), std::string::npos)
        << seenByAlice << alice.logs("alice") << server->logs("server");
    ASSERT_NE(pawnLine(seenByBob, "Alice").find("pawn KitPlayer name Alice role 2 "), std::string::npos)
        << seenByBob << bob.logs("bob");

    // The server stands Alice before Bob and turns Bob to her: each has the
    // other in the middle of the view.
    const std::string toBob = std::to_string(pawnIndex(players, "Bob"));
    const std::string toAlice = std::to_string(pawnIndex(players, "Alice"));
    ASSERT_EQ(server->ask("place Alice KitPlayer " + toBob + " 240").rfind("placed at ", 0), 0u)
        << server->logs("server");
    ASSERT_EQ(server->ask("face Bob KitPlayer " + toAlice).rfind("placed at ", 0), 0u)
        << server->logs("server");
    // Both views settle over the next frames, the models' lights fading in.
    std::this_thread::sleep_for(3s);
    // Kept for a look by eye when asked for.
    const char* keep = std::getenv("KELVOX_KEEP_SHOTS");
    const fs::path shots = keep ? fs::path(keep) : sandboxDir();
    const fs::path aliceShot = shots / "alice.bmp";
    const fs::path bobShot = shots / "bob.bmp";
    alice.ask("shot " + aliceShot.string());
    bob.ask("shot " + bobShot.string());
    // A shot is written at the end of the next frame.
    alice.ask("state");
    bob.ask("state");
    for (const fs::path& shot : {aliceShot, bobShot}) {
        const BmpImage image = loadBmp(shot);
        ASSERT_EQ(image.width, 1280) << shot;
        EXPECT_GT(armourInCentre(image), 0.03) << shot;
        EXPECT_GT(nameBelowCrosshair(image), 0.03) << shot;
    }

    server->ask("exec exit");
    EXPECT_EQ(server->process.finish(60s).status, 0) << server->logs("server");
    for (Controlled* client : {&alice, &bob}) {
        client->ask("exec exit");
        EXPECT_EQ(client->process.finish(60s).status, 0) << client->logs("client");
    }
}

} // namespace
} // namespace vc::test
