// The sample game's player on a dedicated server, moved by a client's calls
// as they arrive from the network: a client that claims more speed, more
// time or another place than its pawn can have is corrected, not obeyed.

#include "tests/kit/kit_fixture.h"

#include "engine/core/class_lookup.h"
#include "engine/core/function.h"
#include "engine/net/net_driver.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vc::test {
namespace {

namespace A = offsets::Actor;
using net::Bytes;

constexpr float kTick = 0.05f;
constexpr float kGroundSpeed = 400.0f;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Where the server says the client's pawn is.
struct Correction {
    float timeStamp = 0.0f;
    Vector location;
};

class KitServerMoves : public ::testing::Test {
protected:
    void SetUp() override {
        startEngine(kitDir().string());
        world = std::make_unique<World>();
        world->netMode = NetMode::DedicatedServer;
        ASSERT_TRUE(world->loadMap("Sample"));
        driver = std::make_unique<net::NetDriver>(nullptr, true);
        driver->setWorld(world.get());

        UClass* playerClass = objects::findClass("Kit.KitPlayer");
        ScriptCall login = ScriptCall::forEvent(world->game, Name("Login"));
        login.addString("").addString("?Name=Cheat").addString("").addObject(playerClass).invoke();
        pawn = login.returnAs<UObject*>().value_or(nullptr);
        ASSERT_NE(pawn, nullptr);
        auto made = std::make_unique<net::Connection>();
        made->handle = 1;
        made->pawn = pawn;
        made->loggedIn = true;
        connection = made.get();
        driver->connections.emplace(1u, std::move(made));
        netId = driver->openActorChannel(*connection, pawn).netId;
        const net::ClassNetInfo& info = driver->classNetInfo(playerClass);
        auto indexOf = [&](const char* name) {
            return uint32_t(std::find(info.functions.begin(), info.functions.end(), Name(name)) -
                            info.functions.begin());
        };
        serverMove = playerClass->findFunction(Name("ServerMove"));
        serverMoveIndex = indexOf("ServerMove");
        adjustIndex = indexOf("ClientAdjustPosition");
        ASSERT_NE(serverMove, nullptr);
        ASSERT_LT(serverMoveIndex, info.functions.size());
        ASSERT_LT(adjustIndex, info.functions.size());

        // In the tall room, facing along +Y with 900 units of floor ahead; it
        // falls to the floor under honest moves.
        ASSERT_TRUE(world->placeActor(pawn, {0, 1100, 150}));
        for (int i = 0; i < 20; ++i)
            honestMove({0, 0, 0});
        ASSERT_LT(location().Z, 120.0f);
        rest = location();
        corrections();
    }

    void TearDown() override {
        driver.reset();
        world.reset();
    }

    Vector location() const { return readField<Vector>(pawn, A::Location); }

    // One server tick, then the move as a client sends it, through the path
    // a received call takes.
    void send(float stamp, float delta, const Vector& accel, const Vector& claimed) {
        world->tick(kTick);
        clock += kTick;
        connection->channel.update(1 << 20, clock, kTick);
        ScriptCall call = ScriptCall::forFunction(pawn, serverMove);
        call.addFloat(stamp).addFloat(delta).addVector(accel).addBool(false);
        call.addFloat(claimed.X).addFloat(claimed.Y).addFloat(claimed.Z).addInt(16384);
        // The move before: one the server has run already.
        call.addFloat(lastStamp).addFloat(kTick).addVector(accel).addBool(false);
        Bytes message;
        net::writePacked(message, netId);
        net::writePacked(message, serverMoveIndex);
        for (size_t i = 0; i < serverMove->parameters.size(); ++i)
            driver->writeProperty(message, *connection, serverMove->parameters[i], call.paramAddress(i));
        net::MessageReader reader(message);
        driver->receiveCall(*connection, reader);
        lastStamp = std::max(lastStamp, stamp);
    }

    void honestMove(const Vector& accel) {
        stamp += kTick;
        send(stamp, kTick, accel, location());
    }

    // The corrections the server sent since the last call.
    std::vector<Correction> corrections() {
        std::vector<Correction> found;
        for (const Bytes& datagram : connection->channel.takePackets()) {
            net::ReceivedPacket packet;
            if (!receiver.receive(datagram.data(), datagram.size(), packet)) continue;
            for (const Bytes& m : packet.unreliable) {
                net::MessageReader r(m);
                if (r.readByte() != uint8_t(net::MessageKind::RemoteCall) || r.readPacked() != netId ||
                    r.readPacked() != adjustIndex)
                    continue;
                Correction c;
                c.timeStamp = r.readFloat();
                c.location = {r.readFloat(), r.readFloat(), r.readFloat()};
                if (!r.failed) found.push_back(c);
            }
        }
        return found;
    }

    std::unique_ptr<World> world;
    std::unique_ptr<net::NetDriver> driver;
    net::Connection* connection = nullptr;
    net::ReliableChannel receiver;
    UObject* pawn = nullptr;
    UFunction* serverMove = nullptr;
    uint32_t netId = 0;
    uint32_t serverMoveIndex = 0;
    uint32_t adjustIndex = 0;
    double clock = 0.0;
    float stamp = 0.0f;
    float lastStamp = 0.0f;
    Vector rest;
};

float planar(const Vector& a, const Vector& b) {
    return std::hypot(a.X - b.X, a.Y - b.Y);
}

TEST_F(KitServerMoves, BadMovesAreCorrectedNotObeyed) {
    const Vector forward{0, 2048, 0};
    const struct Case {
        const char* what;
        // Where the pawn starts, from its resting place.
        float startY;
        Vector accel;
        // The move time the client claims for each tick, and its time stamps'
        // step (0: the same stamp again).
        float delta;
        float stampStep;
        // Where the client claims to be after each move, from where it started.
        float claimedAhead;
        int moves;
        // The farthest the pawn may get, and whether a correction must come.
        float maxDistance;
        bool corrected;
    } cases[] = {
        {"acceleration far beyond the pawn's", 1100, {0, 1.0e6f, 0}, kTick, kTick, 900, 20, kGroundSpeed * 1.0f, true},
        // Eight times the time that passes on the server: it runs what passed.
        {"time beyond the server's clock", 1100, forward, 0.4f, kTick, 900, 20, kGroundSpeed * 1.0f, true},
        {"infinite move time", 1100, forward, kInfinity, kTick, 900, 20, 1.0f, true},
        {"a place behind the wall", 1100, {0, 0, 0}, kTick, kTick, 2000, 10, 1.0f, true},
        {"a walk through the wall", 1900, forward, kTick, kTick, 400, 20, 2048 - 17 - 1900, true},
        {"one old move sent again and again", 1100, forward, kTick, 0, 900, 20, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Vector start{rest.X, c.startY, rest.Z};
        ASSERT_TRUE(world->placeActor(pawn, start));
        writeField(pawn, A::Velocity, Vector{});
        // Settle on the new spot, then use up the time the server's clock
        // keeps in hand, standing still.
        for (int i = 0; i < 10; ++i)
            honestMove({0, 0, 0});
        for (int i = 0; i < 10; ++i) {
            stamp += kTick;
            send(stamp, 0.4f, {0, 0, 0}, location());
        }
        corrections();
        const Vector from = location();
        const float first = stamp + c.stampStep;
        for (int i = 0; i < c.moves; ++i) {
            stamp += c.stampStep;
            send(c.stampStep > 0 ? stamp : first, c.delta, c.accel,
                 {from.X, from.Y + c.claimedAhead * float(i + 1) / float(c.moves), from.Z});
        }
        if (c.stampStep == 0) stamp = first;
        const Vector to = location();
        EXPECT_LE(planar(to, from), c.maxDistance) << to.X << " " << to.Y << " " << to.Z;
        EXPECT_LT(to.Y, 2048.0f - 16.0f);
        EXPECT_NEAR(to.Z, rest.Z, 1.0f);
        const std::vector<Correction> sent = corrections();
        EXPECT_EQ(!sent.empty(), c.corrected);
        if (!sent.empty()) {
            // The client is told where the server has it.
            EXPECT_LT(planar(sent.back().location, to), kGroundSpeed * kTick + 1.0f);
            EXPECT_LE(sent.back().timeStamp, lastStamp);
        }
    }

    // An honest client walking forward for a second goes about its speed.
    const Vector from = location();
    ASSERT_TRUE(world->placeActor(pawn, {rest.X, 1100, rest.Z}));
    for (int i = 0; i < 20; ++i)
        honestMove(forward);
    EXPECT_GT(planar(location(), {rest.X, 1100, rest.Z}), kGroundSpeed * 0.75f) << from.Y;
}

} // namespace
} // namespace vc::test
