// The game program on the kit's own maps as players start it: with no map
// it opens Entry; two windowed clients of a dedicated server on Sample each
// see the other player; over a slow, lossy network a client walks, shoots and
// scores on the server and is told when the server is gone.

#include "engine/core/directories.h"
#include "tests/game/bmp_image.h"
#include "tests/game/controlled_process.h"
#include "tests/game/process_harness.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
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

namespace vc::test {
namespace {

struct PawnAt {
    bool found = false;
    float x = 0, y = 0, z = 0;
    int health = 0;
};

// The place and health of the named player in `players` output.
PawnAt pawnAt(const std::string& players, const std::string& name) {
    const std::string line = pawnLine(players, name);
    PawnAt p;
    const size_t at = line.find(" at ");
    p.found = at != std::string::npos &&
              std::sscanf(line.c_str() + at, " at %f %f %f health %d", &p.x, &p.y, &p.z, &p.health) == 4;
    return p;
}

// The float after "<field>=" on the dump line of the named player's info; NaN when none.
float infoField(const std::string& dump, const std::string& name, const std::string& field) {
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(" PlayerName=" + name + " ") == std::string::npos) continue;
        const size_t at = line.find(" " + field + "=");
        if (at != std::string::npos) return std::strtof(line.c_str() + at + field.size() + 2, nullptr);
    }
    return std::nanf("");
}

// The lowest AmmoCount of the dump's weapons; -1 when none.
int lowestAmmo(const std::string& dump) {
    int lowest = -1;
    for (size_t at = dump.find("AmmoCount="); at != std::string::npos; at = dump.find("AmmoCount=", at + 1)) {
        const int ammo = std::atoi(dump.c_str() + at + 10);
        if (lowest < 0 || ammo < lowest) lowest = ammo;
    }
    return lowest;
}

template <typename Done> bool askUntil(Controlled& child, const std::string& line, std::string& answer, Done done,
                                       std::chrono::seconds deadline) {
    for (auto end = std::chrono::steady_clock::now() + deadline; std::chrono::steady_clock::now() < end;) {
        answer = child.ask(line);
        if (child.lost) return false;
        if (done(answer)) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

TEST(KitGameProgram, ClientsWalkShootAndScoreOverASlowLossyNetwork) {
    const Env env = {{"KELVOX_GAME_DATA", kitCopy().string()}, {"VC_NET_LAG", "50"}, {"VC_NET_LOSS", "5"}};
    int port = 0;
    auto server = startServer({"Sample"}, port, env);
    ASSERT_TRUE(server);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // Alice plays in a window (a headless client runs no player input); Bob,
    // headless, stands where the server puts him.
    Controlled alice({{"--control", "--fps", "10", "--width", "640", "--height", "360", address + "?Name=Alice"},
                      env, true});
    Controlled bob({{"--headless", "--control", address + "?Name=Bob"}, env});

    std::string seen, players;
    ASSERT_TRUE(askUntil(alice, "players", seen,
                         [](const std::string& a) { return pawnLine(a, "Alice").find(" role 3 ") != std::string::npos; },
                         150s))
        << alice.logs("alice") << server->logs("server");
    ASSERT_TRUE(askUntil(bob, "players", seen,
                         [](const std::string& a) { return pawnLine(a, "Bob").find(" role 3 ") != std::string::npos; },
                         60s))
        << bob.logs("bob");
    ASSERT_TRUE(askUntil(*server, "players", players,
                         [](const std::string& a) { return pawnAt(a, "Alice").found && pawnAt(a, "Bob").found; },
                         30s));

    // Alice's moves run the server's physics too: she rests on the floor
    // below her start, where her client has her.
    std::this_thread::sleep_for(2s);
    const PawnAt start = pawnAt(server->ask("players"), "Alice");
    const PawnAt own = pawnAt(alice.ask("players"), "Alice");
    float startZ = 0;
    {
        const std::string starts = server->ask("dump PlayerStart Location");
        float best = 1e9f;
        for (size_t at = starts.find("Location=("); at != std::string::npos; at = starts.find("Location=(", at + 1)) {
            float x = 0, y = 0, z = 0;
            if (std::sscanf(starts.c_str() + at, "Location=(X=%f,Y=%f,Z=%f)", &x, &y, &z) != 3) continue;
            if (std::hypot(x - start.x, y - start.y) < best) {
                best = std::hypot(x - start.x, y - start.y);
                startZ = z;
            }
        }
    }
    EXPECT_LT(start.z, startZ - 10.0f) << start.z;
    EXPECT_NEAR(own.z, start.z, 1.0f);

    // Holding W walks her on the server at about her speed.
    const auto pressed = std::chrono::steady_clock::now();
    alice.ask("press W");
    const auto held = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1200ms);
    alice.ask("release W");
    const double heldFor = seconds(std::chrono::steady_clock::now() - held);
    const double upper = seconds(std::chrono::steady_clock::now() - pressed);
    std::this_thread::sleep_for(1500ms);
    const PawnAt walked = pawnAt(server->ask("players"), "Alice");
    const double distance = std::hypot(walked.x - start.x, walked.y - start.y);
    EXPECT_GT(distance, 0.55 * 400.0 * heldFor) << heldFor;
    EXPECT_LT(distance, 1.15 * 400.0 * upper + 20.0) << upper;
    const PawnAt ownWalked = pawnAt(alice.ask("players"), "Alice");
    EXPECT_LT(std::hypot(ownWalked.x - walked.x, ownWalked.y - walked.y), 4.0);

    // Her own gun and its ammo on her screen.
    const char* keep = std::getenv("KELVOX_KEEP_SHOTS");
    const fs::path shots = keep ? fs::path(keep) : sandboxDir();
    alice.ask("shot " + (shots / "alice-playing.bmp").string());
    EXPECT_EQ(alice.ask("dump KitPlayer Weapon").find("Weapon=None"), std::string::npos);
    EXPECT_EQ(lowestAmmo(alice.ask("dump KitWeapon AmmoCount")), 30);

    // Shots hurt Bob on the server until he dies.
    players = server->ask("players");
    ASSERT_EQ(server->ask("place Alice KitPlayer " + std::to_string(pawnIndex(players, "Bob")) + " 240")
                  .rfind("placed at ", 0),
              0u);
    std::this_thread::sleep_for(1500ms);
    // Bob with the gun in his hand; then Alice's gun as it fires.
    alice.ask("shot " + (shots / "alice-aiming.bmp").string());
    bool hurt = false;
    std::string scores;
    for (int shot = 0; shot < 24; ++shot) {
        alice.ask("press LeftMouse");
        if (shot == 0) alice.ask("shot " + (shots / "alice-firing.bmp").string());
        alice.ask("release LeftMouse");
        std::this_thread::sleep_for(500ms);
        const PawnAt target = pawnAt(server->ask("players"), "Bob");
        hurt = hurt || (target.found && target.health < 100);
        scores = server->ask("dump PlayerReplicationInfo PlayerName Score Deaths");
        if (infoField(scores, "Bob", "Deaths") >= 1.0f) break;
    }
    EXPECT_TRUE(hurt) << server->logs("server") << alice.logs("alice");
    ASSERT_EQ(infoField(scores, "Alice", "Score"), 1.0f) << scores;
    // The frag reaches both clients, and Alice's shots her ammo.
    for (Controlled* client : {&alice, &bob})
        EXPECT_TRUE(askUntil(*client, "dump PlayerReplicationInfo PlayerName Score", seen,
                             [](const std::string& a) { return infoField(a, "Alice", "Score") == 1.0f; }, 20s))
            << seen;
    EXPECT_LE(lowestAmmo(alice.ask("dump KitWeapon AmmoCount")), 26);

    // The server stops: both clients say so, Alice on her screen in Entry.
    server->ask("exec exit");
    EXPECT_EQ(server->process.finish(60s).status, 0) << server->logs("server");
    const ProcessResult bobEnd = bob.process.finish(60s);
    EXPECT_NE(bobEnd.out.find("disconnected: Connection to the server was lost\n"), std::string::npos)
        << bob.logs("bob");
    ASSERT_TRUE(askUntil(alice, "exec mapname", seen, [](const std::string& a) { return a.find("Entry") == 0; }, 60s))
        << alice.logs("alice");
    EXPECT_NE(alice.process.errors().find("disconnected: Connection to the server was lost\n"), std::string::npos);
    EXPECT_NE(alice.ask("dump KitPlayer ProgressMessage").find("ProgressMessage=Connection to the server was lost"),
              std::string::npos);
    alice.ask("shot " + (shots / "alice-lost.bmp").string());
    alice.ask("exec exit");
    EXPECT_EQ(alice.process.finish(60s).status, 0) << alice.logs("alice");
}

} // namespace
} // namespace vc::test
