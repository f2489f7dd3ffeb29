/*
 * Two benchmarks of the transport over loopback, with the listening side and its clients in one
 * process and on one thread. Since nothing else drives them, connectAll polls both sides in turn
 * until the connections stand, and the handles it returns are what the timed loops pass to send.
 * Each benchmark takes its own port from freePort and skips itself with an error when the setup
 * fails.
 */
#include "game/net_transport.h"

#include "bench/free_port.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using vc::net::Bytes;
using vc::net::Transport;
using vc::net::TransportEvent;

namespace {

// Polls the server and every client until the server has seen n connections
// and each client its own; gives the handles the clients use, or none on timeout.
std::vector<uint32_t> connectAll(Transport& server, std::vector<std::unique_ptr<Transport>>& clients) {
    std::vector<uint32_t> handles(clients.size(), 0);
    size_t atServer = 0, atClients = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (atServer < clients.size() || atClients < clients.size()) {
        // The empty result is the failure signal, which both callers test with handles.empty(). It
        // works because they pass at least one client; an empty list would give the same result
        // without any wait.
        if (std::chrono::steady_clock::now() > end) return {};
        for (const TransportEvent& event : server.poll())
            atServer += event.kind == TransportEvent::Connected;
        for (size_t i = 0; i < clients.size(); ++i) {
            for (const TransportEvent& event : clients[i]->poll()) {
                if (event.kind == TransportEvent::Connected) {
                    // Handles stay parallel to clients: handles[i] belongs to clients[i] and must
                    // be used with that transport's send.
                    handles[i] = event.connection;
                    ++atClients;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return handles;
}

} // namespace

// Datagrams of 200 bytes from one transport's send to the other's poll, in one process.
static void BM_TransportSendToPoll(benchmark::State& state) {
    const int port = freePort();
    auto server = vc::net::listenTransport(port);
    std::vector<std::unique_ptr<Transport>> clients;
    clients.push_back(vc::net::connectTransport("127.0.0.1:" + std::to_string(port)));
    if (!server || !clients[0]) return state.SkipWithError("no transport");
    const std::vector<uint32_t> handles = connectAll(*server, clients);
    if (handles.empty()) return state.SkipWithError("no connection");
    const Bytes datagram(200, 0x33);
    constexpr int kBatch = 64;
    int64_t received = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            clients[0]->send(handles[0], datagram);
        int got = 0;
        // The deadline is set anew for each batch, so a lost datagram ends in a skip after 2
        // seconds instead of an endless loop. The loop polls without sleeping, as a sleep would be
        // counted in the measured time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (got < kBatch && std::chrono::steady_clock::now() < end)
            got += int(server->poll().size());
        if (got < kBatch) return state.SkipWithError("datagrams lost on loopback");
        received += got;
    }
    state.SetItemsProcessed(received);
}
BENCHMARK(BM_TransportSendToPoll)->UseRealTime();

// One server poll that takes 3 datagrams from each of 128 clients.
static void BM_ServerPollOf128Clients(benchmark::State& state) {
    const int port = freePort();
    auto server = vc::net::listenTransport(port);
    std::vector<std::unique_ptr<Transport>> clients;
    for (int i = 0; i < 128; ++i)
        clients.push_back(vc::net::connectTransport("127.0.0.1:" + std::to_string(port)));
    if (!server) return state.SkipWithError("no transport");
    const std::vector<uint32_t> handles = connectAll(*server, clients);
    if (handles.empty()) return state.SkipWithError("no connection");
    const Bytes datagram(200, 0x44);
    size_t partial = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < 3; ++k)
            for (size_t i = 0; i < clients.size(); ++i)
                clients[i]->send(handles[i], datagram);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // all in the server's socket
        state.ResumeTiming();
        // This poll is the only work timed. It should find 3 × 128 = 384 events waiting.
        const size_t got = server->poll().size();
        state.PauseTiming();
        if (got != 384) ++partial;
        // Drains what the timed poll left, so that the next iteration starts from nothing pending:
        // after a poll of 300, this goes on until 84 more have come.
        for (size_t seen = got; seen < 384;)
            seen += server->poll().size();
        for (auto& client : clients)
            client->poll(); // keep their side of ENet going
        state.ResumeTiming();
    }
    state.counters["polls_short_of_384"] = double(partial);
}
// The count is fixed because each iteration also sleeps 20 ms untimed; 50 of them already take at
// least a second.
BENCHMARK(BM_ServerPollOf128Clients)->Unit(benchmark::kMicrosecond)->Iterations(50);
