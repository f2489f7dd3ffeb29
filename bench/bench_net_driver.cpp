#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/net/message.h"
#include "engine/net/net_driver.h"
#include "engine/net/reliable_channel.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "game/net_transport.h"
#include "tools/kit/box_rooms_map.h"

#include "bench/free_port.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using vc::net::Bytes;
using vc::net::TransportEvent;

namespace {

// One player: its transport, the handle it knows the server by and its channel.
struct Player {
    std::unique_ptr<vc::net::Transport> transport;
    uint32_t handle = 0;
    vc::net::ReliableChannel channel;
    double clock = 0.0;

    void flush() {
        clock += 0.01;
        channel.update(10'000'000, clock, 0.01);
        for (const Bytes& datagram : channel.takePackets())
            transport->send(handle, datagram);
    }
    void poll() {
        for (const TransportEvent& event : transport->poll()) {
            if (event.kind == TransportEvent::Connected) handle = event.connection;
            vc::net::ReceivedPacket packet;
            if (event.kind == TransportEvent::Data &&
                channel.receive(event.bytes.data(), event.bytes.size(), packet) && packet.isNewest)
                channel.recordReceived(packet.sequence);
        }
    }
};

// Ends the world as the game does between maps: the driver lets go, the world
// goes and the map package's objects are erased, so that the next case loads
// the map afresh instead of finding this one's actors in its level.
void closeMap(vc::net::NetDriver& driver, std::unique_ptr<vc::World>& world) {
    const vc::Name package = world->level ? world->level->outermost()->name : vc::Name();
    if (package != vc::Name()) vc::objects::detachLinker(package);
    driver.setWorld(nullptr);
    world.reset();
    if (package != vc::Name()) vc::objects::erasePackageObjects(package);
}

// A client's player as the server sees it: each client frame sends the move
// its KitPlayer's ReplicateMove sends (ServerMove, unreliable) and, while the
// player lives and holds its fire button, a shot at the weapon's rate
// (ServerFire, reliable), at the client's default rate; it acknowledges what
// the server sends. The calls' bytes are written as a client's driver writes them.
// The client's own pawn is `predicted`: a KitPlayer outside the world's actor
// list (the server neither ticks nor replicates it) that runs each move with
// the move's own code before the move is sent, as ReplicateMove does, so the
// move claims the place the client's prediction reached. It takes no part in
// collisions with actors, as a client cannot foresee the others' moves, and
// takes the server's place after a correction, as ClientAdjustPosition does.
struct MovingClient {
    Player link;
    vc::UObject* pawn = nullptr;
    vc::UObject* predicted = nullptr;
    // The predicted pawn's physics, kept here: in the actor it stays none
    // between moves.
    uint8_t physics = 0;
    uint32_t netId = 0;
    float stamp = 0.0f;
    float lastStamp = 0.0f;
    vc::Vector lastAccel;
    int32_t yaw = 0;
    int32_t turn = 0;
    float nextFire = 0.0f;
};

// What the clients' calls need: the two functions, their places in the
// class's layout, and a connection to write their plain parameters on.
struct ClientCalls {
    vc::UFunction* serverMove = nullptr;
    vc::UFunction* serverFire = nullptr;
    vc::UFunction* runMove = nullptr;
    vc::UFunction* setLocation = nullptr;
    vc::UFunction* setCollision = nullptr;
    uint32_t moveIndex = 0;
    uint32_t fireIndex = 0;
    vc::net::Connection scratch;

    Bytes message(vc::net::NetDriver& driver, uint32_t netId, uint32_t index, vc::UFunction* function,
                  const vc::ScriptCall& call) {
        Bytes bytes{uint8_t(vc::net::MessageKind::RemoteCall)};
        vc::net::writePacked(bytes, netId);
        vc::net::writePacked(bytes, index);
        for (size_t i = 0; i < function->parameters.size(); ++i)
            driver.writeProperty(bytes, scratch, function->parameters[i], call.paramAddress(i));
        return bytes;
    }
};

constexpr float kClientFrame = 1.0f / 60.0f;
// The rate a client asks for unless configured otherwise.
constexpr int kClientRate = 20000;

// The predicted pawn at the server's place, speed and physics, as a
// correction leaves a client's pawn (every move a correction answers has
// reached the server: none is left to run again).
void takeServerPlace(ClientCalls& calls, MovingClient& client) {
    vc::ScriptCall place = vc::ScriptCall::forFunction(client.predicted, calls.setLocation);
    place.addVector(vc::readField<vc::Vector>(client.pawn, vc::offsets::Actor::Location));
    place.invoke();
    vc::writeField(client.predicted, vc::offsets::Actor::Velocity,
                   vc::readField<vc::Vector>(client.pawn, vc::offsets::Actor::Velocity));
    client.physics = vc::readField<uint8_t>(client.pawn, vc::offsets::Actor::Physics);
}

// The client's copy of its pawn: made where the server has the pawn, out of
// the actors' collisions and out of the world's actor list.
bool makePredictedPawn(vc::World& world, ClientCalls& calls, MovingClient& client) {
    client.predicted = world.spawnActor(client.pawn->objectClass, nullptr, vc::Name(),
                                        vc::readField<vc::Vector>(client.pawn, vc::offsets::Actor::Location),
                                        vc::readField<vc::Rotator>(client.pawn, vc::offsets::Actor::Rotation),
                                        nullptr, true);
    if (!client.predicted) return false;
    vc::ScriptCall collision = vc::ScriptCall::forFunction(client.predicted, calls.setCollision);
    collision.addBool(false).addBool(false).addBool(false);
    collision.invoke();
    vc::writeField<uint8_t>(client.predicted, vc::offsets::Actor::RemoteRole, 0);
    std::erase(world.actors, client.predicted);
    if (world.level) std::erase(world.level->actors, client.predicted);
    takeServerPlace(calls, client);
    vc::writeField<uint8_t>(client.predicted, vc::offsets::Actor::Physics, 0);
    return true;
}

// One client frame: the move (forward along a view that keeps turning), run
// first on the client's own pawn, a shot when the weapon is ready, then the
// channel's packets at the client's rate.
void clientFrame(vc::net::NetDriver& driver, ClientCalls& calls, MovingClient& client) {
    client.stamp += kClientFrame;
    client.yaw = (client.yaw + client.turn) & 65535;
    const float angle = float(client.yaw) * (6.2831853f / 65536.0f);
    const vc::Vector accel{float(int(2048.0f * std::cos(angle))), float(int(2048.0f * std::sin(angle))),
                           0.0f};
    // The client knows its pawn's health: the dead do not move.
    vc::writeField(client.predicted, vc::offsets::Pawn::Health,
                   vc::readField<int32_t>(client.pawn, vc::offsets::Pawn::Health));
    vc::writeField(client.predicted, vc::offsets::Actor::Physics, client.physics);
    vc::ScriptCall run = vc::ScriptCall::forFunction(client.predicted, calls.runMove);
    run.addFloat(kClientFrame).addVector(accel);
    run.invoke();
    client.physics = vc::readField<uint8_t>(client.predicted, vc::offsets::Actor::Physics);
    vc::writeField<uint8_t>(client.predicted, vc::offsets::Actor::Physics, 0);
    const vc::Vector at = vc::readField<vc::Vector>(client.predicted, vc::offsets::Actor::Location);
    vc::ScriptCall move = vc::ScriptCall::forFunction(client.pawn, calls.serverMove);
    move.addFloat(client.stamp).addFloat(kClientFrame).addVector(accel).addBool(false);
    move.addFloat(at.X).addFloat(at.Y).addFloat(at.Z).addInt(client.yaw);
    move.addFloat(client.lastStamp).addFloat(kClientFrame).addVector(client.lastAccel).addBool(false);
    uint16_t sequence = 0;
    client.link.channel.sendUnreliable(
        calls.message(driver, client.netId, calls.moveIndex, calls.serverMove, move), sequence);
    client.lastStamp = client.stamp;
    client.lastAccel = accel;
    if (client.stamp >= client.nextFire &&
        vc::readField<int32_t>(client.pawn, vc::offsets::Pawn::Health) > 0) {
        client.nextFire = client.stamp + 0.4f; // the kit weapon's RefireTime
        vc::ScriptCall fire = vc::ScriptCall::forFunction(client.pawn, calls.serverFire);
        fire.addInt(client.yaw);
        client.link.channel.queueReliable(
            calls.message(driver, client.netId, calls.fireIndex, calls.serverFire, fire));
    }
    client.link.clock += kClientFrame;
    client.link.channel.update(kClientRate, client.link.clock, kClientFrame);
    for (const Bytes& datagram : client.link.channel.takePackets())
        client.link.transport->send(client.link.handle, datagram);
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

} // namespace

// One step of a dedicated server on the kit's Sample map as its loop runs
// it, the world's step and the driver's tick, with 128 players logged in over
// loopback. Each client runs at 60 frames a second, so three moves of each
// reach every step of 1/20 s, while its player runs forward, turns and holds
// the fire button (the dead respawn); each move claims the place the client's
// own prediction reached, so the server corrects a client only where the two
// part (a push by another player, a hit, a respawn). The time is the server thread's CPU
// time for the step, the transport's poll and sends included, over 200 steps
// after 60 in which the players spread out and every channel opens; the
// clients' work is not counted.
static void BM_ServerStepOf128MovingPlayers(benchmark::State& state) {
    constexpr size_t kPlayers = 128;
    vc::startEngine(KELVOX_BENCH_GAME_DATA);
    auto world = std::make_unique<vc::World>();
    world->netMode = vc::NetMode::DedicatedServer;
    if (!world->loadMap("Sample")) return state.SkipWithError("no map");
    const int port = freePort();
    auto listening = vc::net::listenTransport(port);
    if (!listening) return state.SkipWithError("no transport");
    vc::net::NetDriver driver(listening.get(), true);
    driver.setWorld(world.get());
    std::vector<MovingClient> clients(kPlayers);
    std::vector<Player*> links;
    for (MovingClient& client : clients) {
        client.link.transport = vc::net::connectTransport("127.0.0.1:" + std::to_string(port));
        links.push_back(&client.link);
    }
    auto step = [&] {
        world->tick(0.05f);
        driver.tick(0.05f);
    };
    auto until = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            step();
            for (Player* link : links) {
                link->poll();
                link->flush();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    if (!until([&] {
            for (const Player* link : links)
                if (link->handle == 0) return false;
            return driver.connectionCount() == kPlayers;
        }))
        return state.SkipWithError("no connection");
    // One login at a time: the pawn that comes is this client's.
    for (size_t i = 0; i < kPlayers; ++i) {
        MovingClient& client = clients[i];
        Bytes hello{uint8_t(vc::net::MessageKind::Hello)};
        vc::net::writePacked(hello, vc::net::kProtocolVersion);
        client.link.channel.queueReliable(hello);
        Bytes login{uint8_t(vc::net::MessageKind::Login)};
        vc::net::writeString(login, "Sample?Name=Player" + std::to_string(i));
        client.link.channel.queueReliable(login);
        if (!until([&] { return driver.playerPawns().size() == i + 1; }))
            return state.SkipWithError("not every player logged in");
        for (vc::UObject* pawn : driver.playerPawns())
            if (std::none_of(clients.begin(), clients.begin() + std::ptrdiff_t(i),
                             [&](const MovingClient& other) { return other.pawn == pawn; }))
                client.pawn = pawn;
        client.turn = 150 + int32_t(i % 7) * 40;
        client.yaw = int32_t(i * 4099) & 65535;
    }
    vc::UClass* playerClass = vc::objects::findClass("Kit.KitPlayer");
    if (!playerClass) return state.SkipWithError("no player class");
    ClientCalls calls;
    calls.serverMove = playerClass->findFunction(vc::Name("ServerMove"));
    calls.serverFire = playerClass->findFunction(vc::Name("ServerFire"));
    calls.runMove = playerClass->findFunction(vc::Name("RunMove"));
    calls.setLocation = playerClass->findFunction(vc::Name("SetLocation"));
    calls.setCollision = playerClass->findFunction(vc::Name("SetCollision"));
    const vc::net::ClassNetInfo& info = driver.classNetInfo(playerClass);
    auto indexOf = [&](const char* name) {
        return uint32_t(std::find(info.functions.begin(), info.functions.end(), vc::Name(name)) -
                        info.functions.begin());
    };
    calls.moveIndex = indexOf("ServerMove");
    calls.fireIndex = indexOf("ServerFire");
    if (!calls.serverMove || !calls.serverFire || calls.moveIndex >= info.functions.size() ||
        calls.fireIndex >= info.functions.size() || !calls.runMove || !calls.setLocation || !calls.setCollision)
        return state.SkipWithError("no move calls");
    for (MovingClient& client : clients)
        if (!makePredictedPawn(*world, calls, client)) return state.SkipWithError("no predicted pawn");
    // A correction this step: the pawn's time of its last one is the level's time.
    auto corrected = [&](const MovingClient& client) {
        const uint8_t* last = client.pawn->propertyValue(vc::Name("LastCorrectionTime"), 0);
        float at = -1.0f;
        if (last) std::memcpy(&at, last, sizeof at);
        return at == vc::readField<float>(world->levelInfo, vc::offsets::LevelInfo::TimeSeconds);
    };
    uint64_t corrections = 0;

    auto serverStep = [&](bool timed) {
        for (int frame = 0; frame < 3; ++frame)
            for (MovingClient& client : clients) {
                client.link.poll();
                if (client.netId == 0)
                    if (auto found = driver.netIdOfActor.find(client.pawn);
                        found != driver.netIdOfActor.end())
                        client.netId = found->second;
                if (client.netId != 0) clientFrame(driver, calls, client);
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // all in the server's socket
        const double start = threadCpuSeconds();
        step();
        const double spent = threadCpuSeconds() - start;
        if (timed) state.SetIterationTime(spent);
        for (MovingClient& client : clients)
            if (corrected(client)) {
                takeServerPlace(calls, client);
                corrections += timed ? 1 : 0;
            }
    };
    for (int i = 0; i < 60; ++i)
        serverStep(false);
    uint64_t sentBefore = 0;
    for (const vc::net::ConnectionStats& stats : driver.connectionStats())
        sentBefore += stats.bytesSent;
    for (auto _ : state)
        serverStep(true);
    uint64_t sent = 0, received = 0;
    for (const vc::net::ConnectionStats& stats : driver.connectionStats()) {
        sent += stats.bytesSent;
        received += stats.bytesReceived;
    }
    state.counters["players"] = double(driver.playerPawns().size());
    state.counters["actors"] = double(world->actors.size());
    state.counters["sent_per_step"] = double(sent - sentBefore) / double(state.iterations());
    state.counters["received"] = double(received);
    state.counters["corrections_per_step"] = double(corrections) / double(state.iterations());
    closeMap(driver, world);
}
BENCHMARK(BM_ServerStepOf128MovingPlayers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// One server replication pass over 1,000 replicated actors, 500 in the
// players' room and 500 behind its wall, for `count` logged-in players
// without a transport; every actor moves each pass and every channel has
// credit for all of it (the credit is refilled, the packets taken and
// acknowledged by a channel of each player outside the timing).
static void replicationPass(benchmark::State& state, uint32_t count) {
    vc::startEngine(KELVOX_BENCH_GAME_DATA);
    auto world = std::make_unique<vc::World>();
    world->netMode = vc::NetMode::DedicatedServer;
    if (!world->loadMap(vc::kit::kBoxRoomsMapName)) return state.SkipWithError("no map");
    vc::net::NetDriver driver(nullptr, true);
    driver.setWorld(world.get());
    vc::UClass* playerClass = vc::objects::findClass("Gorvane.GorvanePlayer");
    vc::UClass* crateClass = vc::objects::findClass("Gorvane.GorvaneCrate");
    if (!playerClass || !crateClass) return state.SkipWithError("no classes");
    for (uint32_t handle = 1; handle <= count; ++handle) {
        auto connection = std::make_unique<vc::net::Connection>();
        connection->handle = handle;
        connection->loggedIn = true;
        // Up to 32 players 8 to a row, more 16 to a row: all in the room.
        const uint32_t row = count <= 32 ? 8 : 16;
        const float spacing = count <= 32 ? 100.0f : 55.0f;
        const float rows = count <= 32 ? 200.0f : 110.0f;
        const vc::Vector at{-400 + float(handle % row) * spacing, -400 + float(handle / row) * rows, 0};
        connection->pawn = world->spawnActor(playerClass, nullptr, vc::Name(), at, {}, nullptr, true);
        if (!connection->pawn) return state.SkipWithError("no pawn");
        driver.connections.emplace(handle, std::move(connection));
    }
    std::vector<vc::UObject*> crates;
    for (int i = 0; i < 1000; ++i) {
        const float x = i % 2 ? float(-450 + (i / 2) % 20 * 45) : float(600 + (i / 2) % 20 * 45);
        const vc::Vector at{x, float(-450 + (i / 40) * 36), 0};
        vc::UObject* crate = world->spawnActor(crateClass, nullptr, vc::Name(), at, {}, nullptr, true);
        if (!crate) return state.SkipWithError("no crate");
        vc::writeField<uint8_t>(crate, vc::offsets::Actor::RemoteRole, 2);
        vc::writeField(crate, vc::offsets::Actor::NetUpdateFrequency, 20.0f);
        crates.push_back(crate);
    }
    std::vector<vc::net::ReliableChannel> peers(count);
    size_t channels = 0;
    float step = 0.0f;
    for (auto _ : state) {
        state.PauseTiming();
        driver.clock += 0.05;
        step += 1.0f;
        for (vc::UObject* crate : crates) {
            vc::Vector at = vc::readField<vc::Vector>(crate, vc::offsets::Actor::Location);
            at.Z = float(int(step) % 8);
            vc::writeField(crate, vc::offsets::Actor::Location, at);
        }
        // Each player's channel receives and acknowledges what was sent.
        for (auto& [handle, connection] : driver.connections) {
            vc::net::ReliableChannel& peer = peers[handle - 1];
            connection->channel.update(100'000'000, driver.clock, 0.05);
            for (const Bytes& datagram : connection->channel.takePackets()) {
                vc::net::ReceivedPacket packet;
                if (peer.receive(datagram.data(), datagram.size(), packet))
                    peer.recordReceived(packet.sequence);
            }
            peer.update(100'000'000, driver.clock, 0.05);
            for (const Bytes& datagram : peer.takePackets()) {
                vc::net::ReceivedPacket packet;
                connection->channel.receive(datagram.data(), datagram.size(), packet);
            }
            driver.processAcks(*connection);
        }
        state.ResumeTiming();
        driver.replicate();
    }
    for (auto& [handle, connection] : driver.connections)
        channels += connection->actorChannels.size();
    state.counters["channels_per_player"] = double(channels) / double(count);
    // What went out, so that builds can be compared for the same bytes.
    uint64_t bytes = 0, packets = 0;
    for (const vc::net::ConnectionStats& stats : driver.connectionStats()) {
        bytes += stats.bytesSent;
        packets += stats.packetsSent;
    }
    state.counters["bytes_sent"] = double(bytes);
    state.counters["packets_sent"] = double(packets);
    closeMap(driver, world);
}

static void BM_ReplicationPassOf1000ActorsFor32Players(benchmark::State& state) {
    replicationPass(state, 32);
}
BENCHMARK(BM_ReplicationPassOf1000ActorsFor32Players)->Unit(benchmark::kMillisecond)->Iterations(40);

static void BM_ReplicationPassOf1000ActorsFor128Players(benchmark::State& state) {
    replicationPass(state, 128);
}
BENCHMARK(BM_ReplicationPassOf1000ActorsFor128Players)->Unit(benchmark::kMillisecond)->Iterations(40);
