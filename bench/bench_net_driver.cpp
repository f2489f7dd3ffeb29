#include "engine/net/message.h"
#include "engine/net/net_driver.h"
#include "engine/net/reliable_channel.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "game/net_transport.h"
#include "tools/kit/sample_map.h"

#include "bench/free_port.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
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

} // namespace

// One server tick (transport poll included) while 128 logged-in players each
// deliver 3 datagrams of one 100-byte unreliable message.
static void BM_ServerTickOf128LoggedInPlayers(benchmark::State& state) {
    vc::startEngine(KELVOX_BENCH_GAME_DATA);
    vc::World world;
    world.netMode = vc::NetMode::DedicatedServer;
    if (!world.loadMap(vc::kit::kSampleMapName)) return state.SkipWithError("no map");
    const int port = freePort();
    auto listening = vc::net::listenTransport(port);
    if (!listening) return state.SkipWithError("no transport");
    vc::net::NetDriver driver(listening.get(), true);
    driver.setWorld(&world);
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
        driver.tick(0.05f);
        state.PauseTiming();
        for (Player& player : players)
            player.poll();
        state.ResumeTiming();
    }
    uint64_t received = 0;
    for (const vc::net::ConnectionStats& stats : driver.connectionStats())
        received += stats.bytesReceived;
    state.counters["bytes_received"] = double(received);
    driver.setWorld(nullptr);
}
BENCHMARK(BM_ServerTickOf128LoggedInPlayers)->Unit(benchmark::kMicrosecond)->Iterations(50);
