#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/net/message.h"
#include "engine/net/net_driver.h"
#include "engine/net/reliable_channel.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "game/net_transport.h"
#include "tools/kit/box_rooms_map.h"

#include "bench/free_port.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

bool until(vc::net::NetDriver& driver, std::vector<Player>& players, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        driver.tick(0.01f);
        for (Player& player : players) {
            player.poll();
            player.flush();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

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

} // namespace

// One server tick (transport poll included) while 128 logged-in players each
// deliver 3 datagrams of one 100-byte unreliable message: the mean of the 50
// ticks after the logins, with the first and the settled ones as counters.
static void BM_ServerTickOf128LoggedInPlayers(benchmark::State& state) {
    vc::startEngine(KELVOX_BENCH_GAME_DATA);
    auto world = std::make_unique<vc::World>();
    world->netMode = vc::NetMode::DedicatedServer;
    if (!world->loadMap(vc::kit::kBoxRoomsMapName)) return state.SkipWithError("no map");
    const int port = freePort();
    auto listening = vc::net::listenTransport(port);
    if (!listening) return state.SkipWithError("no transport");
    vc::net::NetDriver driver(listening.get(), true);
    driver.setWorld(world.get());
    std::vector<Player> players(128);
    for (Player& player : players)
        player.transport = vc::net::connectTransport("127.0.0.1:" + std::to_string(port));
    if (!until(driver, players, [&] {
            for (const Player& player : players)
                if (player.handle == 0) return false;
            return driver.connectionCount() == players.size();
        }))
        return state.SkipWithError("no connection");
    for (Player& player : players) {
        Bytes hello{uint8_t(vc::net::MessageKind::Hello)};
        vc::net::writePacked(hello, vc::net::kProtocolVersion);
        player.channel.queueReliable(hello);
        Bytes login{uint8_t(vc::net::MessageKind::Login)};
        vc::net::writeString(login, "Sample?Name=Bench");
        player.channel.queueReliable(login);
    }
    if (!until(driver, players, [&] { return driver.playerPawns().size() == players.size(); }))
        return state.SkipWithError("no login");

    Bytes message(100, 0x5A);
    message[0] = uint8_t(vc::net::MessageKind::Actor);
    std::vector<double> tickMs;
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < 3; ++k) {
            for (Player& player : players) {
                uint16_t sequence = 0;
                player.clock += 0.001;
                player.channel.update(10'000'000, player.clock, 0.001);
                player.channel.sendUnreliable(message, sequence);
                for (const Bytes& datagram : player.channel.takePackets())
                    player.transport->send(player.handle, datagram);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // all in the server's socket
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        driver.tick(0.05f);
        tickMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        for (Player& player : players)
            player.poll();
        state.ResumeTiming();
    }
    uint64_t received = 0;
    for (const vc::net::ConnectionStats& stats : driver.connectionStats())
        received += stats.bytesReceived;
    state.counters["bytes_received"] = double(received);
    // The first tick opens every player's channels and queues their first
    // messages, which go out at the players' rates over the next ten ticks;
    // the channels then settle as the players acknowledge them. From the 21st
    // tick on, a tick is what a running server spends on its players.
    if (tickMs.size() > 20) {
        state.counters["first_tick_ms"] = tickMs.front();
        state.counters["settled_tick_ms"] =
            std::accumulate(tickMs.begin() + 20, tickMs.end(), 0.0) / double(tickMs.size() - 20);
    }
    closeMap(driver, world);
}
BENCHMARK(BM_ServerTickOf128LoggedInPlayers)->Unit(benchmark::kMicrosecond)->Iterations(50);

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
                if (peer.receive(datagram.data(), datagram.size(), packet)) peer.recordReceived(packet.sequence);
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
