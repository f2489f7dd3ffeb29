/*
 * Exercises the game's datagram transport over real loopback sockets, from address parsing up to a
 * reliable channel running on faulty links. The tests drive both ends from one thread: a send is
 * followed by polling, and the events a poll returns are gathered per transport, in the order the
 * transports were passed in. Helper structs bring up either two transports or a transport and a
 * bare ENet host, and their connect step must succeed before their handles or peers are used.
 * Limits, the resolver and the library start function are process-wide variables that tests swap
 * and later put back. Fixed sleeps let packets reach a socket before one deliberate poll, or give
 * an unwanted late event time to show up.
 */
#include "game/net_transport.h"

#include "engine/net/reliable_channel.h"
#include "tests/support/transport_checks.h"

#include <enet/enet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace vc::net {
namespace {

using test::countKind;
using test::freePort;
using test::patterned;
using test::pollUntil;
using Events = std::vector<std::vector<TransportEvent>>;

// Gives the text form that connectTransport parses, which is also the form remoteAddress returns,
// so one string serves for both connecting and comparing.
std::string local(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// A listening server and one connected client, both having seen their connected event.
struct Pair {
    // Members are initialised in declaration order, and the order matters: the port is chosen
    // first, the server listens on it next, and only then does the client start connecting.
    int port = freePort();
    std::unique_ptr<Transport> server = listenTransport(port);
    std::unique_ptr<Transport> client = connectTransport(local(port));
    // Each transport numbers its own connections: atServer is the server's handle for the client,
    // atClient the client's handle for the server. They are not interchangeable, and both stay 0
    // until connect() succeeds.
    uint32_t atServer = 0, atClient = 0;

    bool connect() {
        // Either transport is null if it could not start. Tests assert on connect() before
        // anything else, so later dereferences of both pointers rest on this check.
        if (!server || !client) return false;
        Events events;
        // The events land by position: events[0] belongs to the server and events[1] to the
        // client, because that is the order in the list.
        const bool ok = pollUntil({server.get(), client.get()}, events, [&] {
            return countKind(events[0], TransportEvent::Connected) >= 1 &&
                   countKind(events[1], TransportEvent::Connected) >= 1;
        });
        if (!ok) return false;
        atServer = events[0][0].connection;
        atClient = events[1][0].connection;
        // Exactly one event per side means it was the Connected one. A second Connected, an early
        // Closed or stray data makes the whole setup fail instead of leaking into the test's own
        // counts.
        return events[0].size() == 1 && events[1].size() == 1;
    }
};

TEST(NetTransportTest, SplitsHostAndPort) {
    // A row with ok false must be refused twice over: splitHostPort yields no value, and
    // connectTransport yields null for the same text. A text without a colon takes the default
    // port 7777, and ports 1 and 65535 mark the ends of the accepted range.
    struct Row {
        std::string_view text;
        bool ok;
        const char* host;
        uint16_t port;
    } rows[] = {
        {"127.0.0.1", true, "127.0.0.1", 7777},
        {"127.0.0.1:7000", true, "127.0.0.1", 7000},
        {"example.host:65535", true, "example.host", 65535},
        {"127.0.0.1:1", true, "127.0.0.1", 1},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:99999", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:-5", false, "", 0},
        {"127.0.0.1:70a", false, "", 0},
        {"127.0.0.1: 70", false, "", 0},
        {":7000", false, "", 0},
        {"", false, "", 0},
        {"::1", false, "", 0},
        {"[::1]:7000", false, "", 0},
        // The host is handed on as a C string: a NUL would cut it short.
        {std::string_view("127.0.0.1\0.example", 19), false, "", 0},
        {std::string_view("a\0:7000", 7), false, "", 0},
    };
    for (const Row& row : rows) {
        // The loop reuses the same assertions for each row, so the row's text is attached to tell
        // failures apart.
        SCOPED_TRACE(row.text);
        const auto split = splitHostPort(row.text);
        ASSERT_EQ(split.has_value(), row.ok);
        if (!row.ok) {
            EXPECT_EQ(connectTransport(row.text), nullptr);
            continue;
        }
        EXPECT_EQ(split->host, row.host);
        EXPECT_EQ(split->port, row.port);
    }
    // The port arrives as an int and must be range-checked before it is narrowed: cut to 16 bits,
    // 70000 would become 4464 and -1 would become 65535, both ports that can be listened on.
    EXPECT_EQ(listenTransport(0), nullptr);
    EXPECT_EQ(listenTransport(70000), nullptr);
    EXPECT_EQ(listenTransport(-1), nullptr);
}

TEST(NetTransportTest, ResolvesNamesAndRefusesUnknownOnes) {
    const int port = freePort();
    auto server = listenTransport(port);
    ASSERT_NE(server, nullptr);
    // "localhost" comes from the hosts file; no name server is asked.
    auto client = connectTransport("localhost:" + std::to_string(port));
    ASSERT_NE(client, nullptr);
    Events events;
    EXPECT_TRUE(pollUntil({server.get(), client.get()}, events, [&] {
        return countKind(events[0], TransportEvent::Connected) == 1 &&
               countKind(events[1], TransportEvent::Connected) == 1;
    }));

    // A name that does not resolve (the resolver is replaced so no query leaves the machine).
    auto* realResolver = detail::resolveIPv4;
    // The resolver is a plain function pointer, so the replacement has to be a lambda without
    // captures.
    detail::resolveIPv4 = [](const std::string&) -> std::optional<uint32_t> { return std::nullopt; };
    // An unknown host is reported only through the null result. Nothing may be printed, unlike a
    // library start failure, which does write to stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(connectTransport("no-such-host:7000"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The checks above are EXPECTs, which carry on after a failure, so this restore is reached
    // whichever way they turn out.
    detail::resolveIPv4 = realResolver;
}

TEST(NetTransportTest, ConnectsAndCarriesDatagramsIntact) {
    Pair pair;
    ASSERT_TRUE(pair.connect());
    // The client sees the port the server listens on, while the server sees whatever port the
    // system gave the client's socket. That is why the second check can only match a pattern with
    // a nonzero port.
    EXPECT_EQ(pair.client->remoteAddress(pair.atClient), local(pair.port));
    EXPECT_THAT(pair.server->remoteAddress(pair.atServer),
                testing::MatchesRegex("127\\.0\\.0\\.1:[1-9][0-9]*"));
    // A handle that names no connection is not an error: the queries answer with an empty string
    // or zero. Adding 1000 gives a number no connection here has.
    EXPECT_EQ(pair.server->remoteAddress(pair.atServer + 1000), "");
    EXPECT_EQ(pair.server->ping(pair.atServer + 1000), 0);
    EXPECT_EQ(pair.server->packetLossPercent(pair.atServer + 1000), 0);
    EXPECT_GE(pair.server->ping(pair.atServer), 0);

    // The sizes ascend and are all different, which the comparison after sorting relies on. 60000
    // bytes is far above the largest MTU ENet allows, 4096, so that one has to be split and
    // rebuilt, while 0 checks that an empty datagram is still delivered as an event.
    const size_t sizes[] = {0, 1, 1200, 60000};
    for (size_t size : sizes)
        pair.client->send(pair.atClient, patterned(size, 1));
    for (size_t size : sizes)
        pair.server->send(pair.atServer, patterned(size, 2));
    Events events;
    // The wait ends at four or more events a side; the exact count is asserted afterwards, so a
    // surplus event fails the test rather than stretching the wait.
    ASSERT_TRUE(pollUntil({pair.server.get(), pair.client.get()}, events,
                          [&] { return events[0].size() >= 4 && events[1].size() >= 4; }));
    for (int side = 0; side < 2; ++side) {
        ASSERT_EQ(events[size_t(side)].size(), 4u);
        std::vector<Bytes> got;
        for (const TransportEvent& event : events[size_t(side)]) {
            EXPECT_EQ(event.kind, TransportEvent::Data);
            // Data is labelled with the receiver's own handle, and its content must carry the
            // other side's seed: the server (side 0) expects seed 1, the client seed 2.
            EXPECT_EQ(event.connection, side == 0 ? pair.atServer : pair.atClient);
            got.push_back(event.bytes);
        }
        // Datagrams are not sequenced; compare them by size.
        std::sort(got.begin(), got.end(), [](const Bytes& a, const Bytes& b) { return a.size() < b.size(); });
        // After sorting by size, position i must hold the datagram of sizes[i], so size and
        // content are checked together.
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(got[i], patterned(sizes[i], side == 0 ? 1 : 2));
    }
    EXPECT_TRUE(pair.server->poll().empty());
    EXPECT_EQ(listenTransport(pair.port), nullptr); // in use
}

// Packs two connections, one closing and five datagrams into a single server poll, then checks how
// that poll arranges them. The server must therefore not be polled between the handshake replies
// and the final poll.
TEST(NetTransportTest, PollOrder) {
    const int port = freePort();
    auto server = listenTransport(port);
    ASSERT_NE(server, nullptr);
    std::vector<std::unique_ptr<Transport>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(connectTransport(local(port)));
    Events events;
    // The last client connects in an earlier poll, so that it is open when its data and close arrive.
    ASSERT_TRUE(pollUntil({server.get(), clients[2].get()}, events, [&] {
        return countKind(events[0], TransportEvent::Connected) == 1 &&
               countKind(events[1], TransportEvent::Connected);
    }));
    // The server answers the others' handshakes but has not seen them finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Clients 0 and 1 have not been polled yet, so they have not confirmed the handshake and the
    // server has nothing to report about them.
    EXPECT_TRUE(server->poll().empty());
    uint32_t handles[2] = {};
    for (int i = 0; i < 2; ++i) {
        Events own;
        // Only the client is polled here. It sees its connection open, while its confirmation
        // waits in the server's socket for the one poll under test.
        ASSERT_TRUE(pollUntil({clients[size_t(i)].get()}, own, [&] { return !own[0].empty(); }));
        ASSERT_EQ(own[0][0].kind, TransportEvent::Connected);
        handles[i] = own[0][0].connection;
    }
    const uint32_t thirdHandle = events[1][0].connection;
    // The sends are interleaved as b1, a1, c1, b2, a2, so a poll that returned plain arrival order
    // could not pass for one that groups datagrams by connection.
    clients[1]->send(handles[1], Bytes{'b', '1'});
    clients[0]->send(handles[0], Bytes{'a', '1'});
    clients[2]->send(thirdHandle, Bytes{'c', '1'});
    clients[1]->send(handles[1], Bytes{'b', '2'});
    clients[0]->send(handles[0], Bytes{'a', '2'});
    // The pause lets c1 travel ahead of the closing notice that destroying the third client sends.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clients[2].reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const auto got = server->poll();
    // Seven is two Connected, one Closed and four Data events. The third client's c1 is not among
    // them: data of a connection that closes in the same poll is not delivered.
    ASSERT_EQ(got.size(), 7u);
    // Connection events first, as they happened: the two clients, and the third closing.
    EXPECT_EQ(countKind({got.begin(), got.begin() + 3}, TransportEvent::Connected), 2u);
    EXPECT_EQ(countKind({got.begin(), got.begin() + 3}, TransportEvent::Closed), 1u);
    // Keeps the handles in the order their Connected events came, since the data groups must
    // follow that same order.
    std::vector<uint32_t> connectedOrder;
    for (size_t i = 0; i < 3; ++i)
        if (got[i].kind == TransportEvent::Connected) connectedOrder.push_back(got[i].connection);
    // Then every datagram of the first connected client, then the second's, each in sending order.
    // Which client connected first is up to the handshakes; its datagrams come first.
    const bool firstIsA = got[3].bytes.at(0) == 'a';
    const Bytes a[] = {{'a', '1'}, {'a', '2'}}, b[] = {{'b', '1'}, {'b', '2'}};
    // Here i / 2 picks the connection (0, 0, 1, 1) and i % 2 the message within it. If b connected
    // first, firstIsA is false: i = 0 gives true == false and selects b1, while i = 2 gives false
    // == false and selects a1.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[3 + i].kind, TransportEvent::Data);
        EXPECT_EQ(got[3 + i].connection, connectedOrder[i / 2]);
        const Bytes& expected = (i < 2) == firstIsA ? a[i % 2] : b[i % 2];
        EXPECT_EQ(got[3 + i].bytes, expected);
    }
    EXPECT_TRUE(server->poll().empty());
}

// Whoever ends a connection hears nothing about it, and the other end gets exactly one Closed
// event. This is checked for an explicit disconnect by a client and for destruction of the server.
TEST(NetTransportTest, DisconnectAndDestruction) {
    const int port = freePort();
    auto server = listenTransport(port);
    auto first = connectTransport(local(port));
    auto second = connectTransport(local(port));
    ASSERT_TRUE(server && first && second);
    Events events;
    ASSERT_TRUE(pollUntil({server.get(), first.get(), second.get()}, events, [&] {
        // The server must have seen both clients and each client the server. Otherwise a leftover
        // Connected event would spoil the exact counts below.
        return events[0].size() == 2 && events[1].size() == 1 && events[2].size() == 1;
    }));

    first->disconnect(events[1][0].connection);
    Events after;
    EXPECT_TRUE(pollUntil({server.get(), first.get()}, after, [&] { return !after[0].empty(); }));
    // The wait above stops at the first event, so a little more time and one extra poll are needed
    // to catch a second Closed on the server or an unwanted one at the client that disconnected.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (TransportEvent& event : server->poll())
        after[0].push_back(std::move(event));
    for (TransportEvent& event : first->poll())
        after[1].push_back(std::move(event));
    ASSERT_EQ(after[0].size(), 1u);
    EXPECT_EQ(after[0][0].kind, TransportEvent::Closed);
    EXPECT_TRUE(after[1].empty());

    // The second client is still connected here, so destroying the server has to send it the
    // notice that the next wait looks for.
    server.reset();
    Events closing;
    EXPECT_TRUE(pollUntil({second.get()}, closing, [&] { return !closing[0].empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (TransportEvent& event : second->poll())
        closing[0].push_back(std::move(event));
    ASSERT_EQ(closing[0].size(), 1u);
    EXPECT_EQ(closing[0][0].kind, TransportEvent::Closed);
}

// Lives outside the test because the counting start function is a lambda without captures and
// cannot reach the test's locals.
int startCalls = 0;

// The network library is shared: the first transport starts it, further ones join it, and once the
// last one is gone the next transport starts it afresh.
TEST(NetTransportTest, LibraryLifetime) {
    auto* realStart = detail::startNetworkLibrary;
    detail::startNetworkLibrary = [] {
        ++startCalls;
        return enet_initialize();
    };
    {
        // The inner block destroys the pair at its end, so that no transport is left before the
        // next one is made. Its two transports must have caused one start, not two.
        Pair pair;
        ASSERT_TRUE(pair.connect());
        EXPECT_EQ(startCalls, 1);
        auto spare = listenTransport(freePort());
        ASSERT_NE(spare, nullptr);
        spare.reset(); // the others keep working
        // Traffic still has to flow after one of three transports is gone, which shows that its
        // destruction did not shut the library down for the others.
        pair.client->send(pair.atClient, Bytes{9});
        Events events;
        EXPECT_TRUE(pollUntil({pair.server.get()}, events, [&] { return !events[0].empty(); }));
        EXPECT_EQ(startCalls, 1);
    }
    auto again = listenTransport(freePort());
    EXPECT_NE(again, nullptr);
    // The second start proves the library had been released when the block ended; otherwise the
    // count would still be 1.
    EXPECT_EQ(startCalls, 2);
    again.reset();

    // Any transport made from here on hits a failing start. Both attempts must return null and
    // print their own line, so a failure is neither remembered nor swallowed.
    detail::startNetworkLibrary = [] { return -1; };
    testing::internal::CaptureStderr();
    EXPECT_EQ(listenTransport(freePort()), nullptr);
    EXPECT_EQ(connectTransport("127.0.0.1"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "network library failed to start: enet_initialize failed\n"
              "network library failed to start: enet_initialize failed\n");
    detail::startNetworkLibrary = realStart;
    // After two failed starts the real function has to work again, so a failure may not leave the
    // library counted as running.
    EXPECT_NE(listenTransport(freePort()), nullptr);
}

// ENet's clock is shared by the process, so moving it ahead ages both ends at once. Ten seconds
// exceeds ENet's default minimum timeout of 5000 ms, yet the connection must survive and still
// carry data.
TEST(NetTransportTest, SilentClientStaysConnected) {
    Pair pair;
    ASSERT_TRUE(pair.connect());
    // Ten seconds pass in which neither side runs ENet.
    enet_time_set(enet_time_get() + 10000);
    pair.client->send(pair.atClient, Bytes{1});
    Events events;
    EXPECT_TRUE(
        pollUntil({pair.server.get(), pair.client.get()}, events, [&] { return !events[0].empty(); }));
    // A timeout could still surface after the datagram has arrived, so both sides get extra time
    // and one more poll before Closed events are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (TransportEvent& event : pair.server->poll())
        events[0].push_back(std::move(event));
    for (TransportEvent& event : pair.client->poll())
        events[1].push_back(std::move(event));
    EXPECT_EQ(countKind(events[0], TransportEvent::Closed), 0u);
    EXPECT_EQ(countKind(events[1], TransportEvent::Closed), 0u);
    EXPECT_EQ(countKind(events[0], TransportEvent::Data), 1u);
}

TEST(NetTransportTest, OneHundredTwentyNineClientsConnect) {
    const int port = freePort();
    auto server = listenTransport(port);
    ASSERT_NE(server, nullptr);
    std::vector<std::unique_ptr<Transport>> clients;
    // The server sits at index 0, so events[0] is its list and events[i] belongs to clients[i -
    // 1]. The raw pointers stay valid because the clients vector keeps ownership until the test
    // ends.
    std::vector<Transport*> all = {server.get()};
    for (int i = 0; i < 129; ++i) {
        clients.push_back(connectTransport(local(port)));
        ASSERT_NE(clients.back(), nullptr);
        all.push_back(clients.back().get());
    }
    Events events;
    // Finished only when the server counts 129 connections and each client exactly one; a single
    // client turned away keeps this false until the wait gives up.
    EXPECT_TRUE(pollUntil(all, events, [&] {
        if (countKind(events[0], TransportEvent::Connected) != 129) return false;
        for (size_t i = 1; i < events.size(); ++i)
            if (countKind(events[i], TransportEvent::Connected) != 1) return false;
        return true;
    }));
    // No connection may have been closed to make room for a later one.
    EXPECT_EQ(countKind(events[0], TransportEvent::Closed), 0u);
}

TEST(NetTransportTest, FullLossStillConnectsButCarriesNothing) {
    // Set before the pair exists, so the value is in place whenever its transports look for it.
    // The handshake must be exempt from the loss, or connect() below could not succeed.
    setenv("VC_NET_LOSS", "100", 1);
    Pair pair;
    ASSERT_TRUE(pair.connect());
    for (int i = 0; i < 20; ++i) {
        pair.client->send(pair.atClient, Bytes{1, 2, 3});
        pair.server->send(pair.atServer, Bytes{4, 5, 6});
    }
    Events events;
    // The condition never holds, so this polls for the full 300 ms, and its result says nothing.
    // What counts is that no event of any kind came in.
    pollUntil(
        {pair.server.get(), pair.client.get()}, events, [] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(events[0].empty());
    EXPECT_TRUE(events[1].empty());
}

// Two reliable channels over two transports with every fault switched on.
TEST(NetTransportTest, ReliableChannelsOverFaultyTransports) {
    setenv("VC_NET_LOSS", "10", 1);
    setenv("VC_NET_LAG", "30", 1);
    setenv("VC_NET_REORDER", "10", 1);
    setenv("VC_NET_DUP", "10", 1);
    Pair pair;
    ASSERT_TRUE(pair.connect());
    // One end of the link: the transport with its own handle for the other side, the channel on
    // top, the number of the next message to queue, and the messages received so far.
    struct Side {
        Transport* transport;
        uint32_t handle;
        ReliableChannel channel;
        uint32_t sent = 0;
        std::vector<Bytes> delivered;
    };
    auto sides = std::make_unique<Side[]>(2);
    sides[0].transport = pair.server.get();
    sides[0].handle = pair.atServer;
    sides[1].transport = pair.client.get();
    sides[1].handle = pair.atClient;
    constexpr uint32_t kMessages = 5000;
    // Both channels run on one clock that starts at zero and counts seconds.
    const auto start = std::chrono::steady_clock::now();
    double last = 0.0;
    ReceivedPacket scratch;
    while (sides[0].delivered.size() < kMessages || sides[1].delivered.size() < kMessages) {
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Bounds the loop: if messages stop getting through, the test ends after 60 seconds and
        // reports how far each side got.
        ASSERT_LT(now, 60.0) << "delivered " << sides[0].delivered.size() << " and "
                             << sides[1].delivered.size();
        for (int s = 0; s < 2; ++s) {
            Side& side = sides[size_t(s)];
            // The last argument is the time since the previous round. It is the same for both
            // sides because last is only moved on after both have been served.
            side.channel.update(1 << 20, now, now - last);
            for (const TransportEvent& event : side.transport->poll()) {
                // The faults may harm datagrams but never the connection, so a Closed event here
                // ends the test at once.
                ASSERT_EQ(event.kind, TransportEvent::Data);
                // Duplicated and late datagrams must be accepted as well formed too. The scratch
                // packet is reused, so its messages are moved out before the next datagram is
                // read.
                ASSERT_TRUE(side.channel.receive(event.bytes.data(), event.bytes.size(), scratch));
                for (Bytes& message : scratch.reliable)
                    side.delivered.push_back(std::move(message));
                // Messages are taken from each packet, but only one flagged as newest is passed to
                // recordReceived; a late or repeated one skips that step.
                if (scratch.isNewest) side.channel.recordReceived(scratch.sequence);
            }
            // Messages are fed in as the queue drains, never beyond 2000 waiting, instead of
            // queuing all 5000 at once.
            while (side.sent < kMessages && side.channel.queuedCount() < 2000) {
                // Sizes cycle from 4 to 303 bytes: message 299 has 303, message 300 has 4 again.
                // The four-byte minimum guarantees room for the number copied over the front.
                Bytes message(4 + side.sent % 300, uint8_t(side.sent));
                std::memcpy(message.data(), &side.sent, 4);
                ASSERT_TRUE(side.channel.queueReliable(std::move(message)));
                ++side.sent;
            }
            for (const Bytes& datagram : side.channel.takePackets())
                side.transport->send(side.handle, datagram);
            // The test makes no use of these two lists and empties them every round.
            side.channel.ackedSequences.clear();
            side.channel.lostSequences.clear();
        }
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int s = 0; s < 2; ++s) {
        const auto& delivered = sides[size_t(s)].delivered;
        ASSERT_EQ(delivered.size(), kMessages);
        // Number i at position i, with a matching count, rules out gaps, repeats and swaps in one
        // pass. The size check catches a message that was cut or joined to its neighbour.
        for (uint32_t i = 0; i < kMessages; ++i) {
            uint32_t number = 0;
            std::memcpy(&number, delivered[i].data(), 4);
            ASSERT_EQ(number, i);
            ASSERT_EQ(delivered[i].size(), 4 + i % 300);
        }
        // Shows that the faults really struck; without losses the test would prove nothing about
        // recovery.
        EXPECT_GT(sides[size_t(s)].channel.packetsLost, 0u);
    }
}

// A host speaking ENet directly with a connection under way to the local
// port; null members when it cannot start.
std::pair<ENetHost*, ENetPeer*> rawConnection(int port) {
    // A null address makes a host that only connects outward, here with one peer, one channel and
    // no bandwidth limits. Callers create a listening transport first, which has the library
    // started by then, and they own the host and must destroy it.
    ENetHost* raw = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!raw) return {nullptr, nullptr};
    ENetAddress address{};
    enet_address_set_host(&address, "127.0.0.1");
    address.port = uint16_t(port);
    // This only begins the handshake. The peer is usable once the caller has serviced the host and
    // seen its connect event.
    return {raw, enet_host_connect(raw, &address, 1, 0)};
}

// A peer speaking ENet directly may send one datagram of many megabytes (and
// ENet sizes the buffer from its first fragment); the transport takes nothing
// larger than the channel's largest datagram, and the connection carries on.
TEST(NetTransportTest, RefusesDatagramsLargerThanTheChannelSends) {
    const int port = freePort();
    std::unique_ptr<Transport> server = listenTransport(port);
    ASSERT_NE(server, nullptr);
    const auto connection = rawConnection(port);
    ENetHost* raw = connection.first;
    ENetPeer* peer = connection.second;
    ASSERT_NE(raw, nullptr);
    ASSERT_NE(peer, nullptr);

    std::vector<TransportEvent> got;
    bool rawConnected = false;
    // Server and raw host share this thread, so neither advances unless both are driven in turn.
    // The 1 ms service timeout also serves as the loop's pause, and the final done() call gives
    // the verdict even when time ran out.
    auto pump = [&](int milliseconds, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!done() && std::chrono::steady_clock::now() < end) {
            for (TransportEvent& event : server->poll())
                got.push_back(std::move(event));
            ENetEvent event;
            while (enet_host_service(raw, &event, 1) > 0) {
                if (event.type == ENET_EVENT_TYPE_CONNECT) rawConnected = true;
                // A received packet belongs to whoever took the event, so it has to be destroyed
                // here.
                if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
            }
        }
        return done();
    };
    ASSERT_TRUE(pump(5000, [&] { return rawConnected && countKind(got, TransportEvent::Connected) == 1; }));

    const size_t largest = ReliableChannel::kHeaderSize + 3 + packedSize(ReliableChannel::kMaxMessage) +
                           ReliableChannel::kMaxMessage;
    // Without the unreliable fragment flag ENet would send an oversized packet as reliable
    // fragments. With it, the packet is split but stays unreliable, like the transport's own
    // datagrams.
    const uint32_t flags = ENET_PACKET_FLAG_UNSEQUENCED | ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
    // The two sizes to refuse go first, so the later arrival of the exact maximum and of three
    // bytes shows that refusal did not harm the connection. One byte separates the refused from
    // the accepted size.
    for (size_t size : {size_t(1) << 20, largest + 1, largest, size_t(3)}) {
        const Bytes bytes = patterned(size, 7);
        // On success ENet takes over the packet, so only the byte buffer is left for the test to
        // manage.
        ASSERT_EQ(enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), flags)), 0);
        enet_host_flush(raw);
    }
    pump(5000, [&] { return countKind(got, TransportEvent::Data) >= 2; });
    // Let anything larger that is still on its way arrive too.
    pump(300, [] { return false; });
    std::vector<size_t> sizes;
    for (const TransportEvent& event : got)
        if (event.kind == TransportEvent::Data) sizes.push_back(event.bytes.size());
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<size_t>{3, largest}));
    EXPECT_EQ(countKind(got, TransportEvent::Closed), 0u);
    enet_peer_reset(peer);
    enet_host_destroy(raw);
}

// A peer that sends more in one poll than the budget allows is dropped with
// its data, while another peer's datagrams in the same poll arrive.
TEST(NetTransportTest, AFloodingPeerIsDroppedAtTheBudget) {
    // Lowers the budget to 64 KiB and restores it in the destructor, so that a failed ASSERT,
    // which returns early, cannot leave the small value to other tests.
    struct Budget {
        size_t old = std::exchange(detail::peerQueueBudget, size_t(64) << 10);
        ~Budget() { detail::peerQueueBudget = old; }
    } budget;
    const int port = freePort();
    std::unique_ptr<Transport> server = listenTransport(port);
    std::unique_ptr<Transport> client = connectTransport(local(port));
    ASSERT_TRUE(server && client);
    const auto connection = rawConnection(port);
    ENetHost* raw = connection.first;
    ENetPeer* peer = connection.second;
    ASSERT_NE(raw, nullptr);
    ASSERT_NE(peer, nullptr);

    std::vector<TransportEvent> atServer, atClient;
    bool rawConnected = false, rawDropped = false;
    auto pumpRaw = [&] {
        ENetEvent event;
        while (enet_host_service(raw, &event, 1) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) rawConnected = true;
            if (event.type == ENET_EVENT_TYPE_DISCONNECT) rawDropped = true;
            if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        }
    };
    // With pollServer false the server stands still while the other two ends keep running, which
    // lets a caller check what the server had already sent.
    auto until = [&](bool pollServer, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < end) {
            if (pollServer)
                for (TransportEvent& event : server->poll())
                    atServer.push_back(std::move(event));
            for (TransportEvent& event : client->poll())
                atClient.push_back(std::move(event));
            pumpRaw();
        }
        return done();
    };
    ASSERT_TRUE(until(true, [&] {
        return rawConnected && !atClient.empty() && countKind(atServer, TransportEvent::Connected) == 2;
    }));
    const uint32_t toServer = atClient[0].connection;

    // 200 KiB from the raw peer and three datagrams from the client reach the
    // server's socket before its next poll.
    const uint32_t flags = ENET_PACKET_FLAG_UNSEQUENCED;
    // 200 packets of 1024 bytes are 204800 bytes, about three times the 65536 allowed, so the
    // limit is crossed well before the queue has been read.
    for (int i = 0; i < 200; ++i) {
        const Bytes bytes = patterned(1024, 9);
        ASSERT_EQ(enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), flags)), 0);
    }
    enet_host_flush(raw);
    for (uint8_t tag : {1, 2, 3})
        client->send(toServer, patterned(100, tag));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Drops the two Connected events, leaving only the results of the single poll that follows.
    atServer.clear();
    for (TransportEvent& event : server->poll())
        atServer.push_back(std::move(event));

    ASSERT_EQ(countKind(atServer, TransportEvent::Closed), 1u);
    // Connection events precede data in a poll and no new connection is pending, so the first
    // event is the Closed one and names the peer that was dropped.
    const uint32_t dropped = atServer[0].connection;
    size_t flooded = 0, fromClient = 0;
    for (const TransportEvent& event : atServer) {
        if (event.kind != TransportEvent::Data) continue;
        if (event.connection == dropped)
            flooded += event.bytes.size();
        else
            ++fromClient;
    }
    // Not even the packets that fitted within the budget may come through: the drop discards what
    // was already taken from that peer.
    EXPECT_EQ(flooded, 0u) << "its data goes with it";
    EXPECT_EQ(fromClient, 3u);
    // The server is not polled again here, so its disconnect notice must have left during the poll
    // that dropped the peer.
    EXPECT_TRUE(until(false, [&] { return rawDropped; }));
    EXPECT_EQ(server->remoteAddress(dropped), "");
    enet_peer_reset(peer);
    enet_host_destroy(raw);
}

// A server and a peer speaking ENet directly, connected.
struct RawPeer {
    int port = freePort();
    std::unique_ptr<Transport> server = listenTransport(port);
    ENetHost* raw = nullptr;
    ENetPeer* peer = nullptr;
    bool rawConnected = false;
    std::vector<TransportEvent> got;

    // The body runs after the member initialisers, so the server is already listening when the raw
    // host starts to connect.
    RawPeer() {
        std::tie(raw, peer) = rawConnection(port);
    }
    ~RawPeer() {
        if (peer) enet_peer_reset(peer);
        if (raw) enet_host_destroy(raw);
    }

    void pumpRaw() {
        ENetEvent event;
        while (enet_host_service(raw, &event, 1) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) rawConnected = true;
            if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        }
    }
    void pollServer() {
        for (TransportEvent& event : server->poll())
            got.push_back(std::move(event));
    }
    // Drives both ends for up to ten seconds, then empties got, so that tests count only what
    // arrives after the handshake.
    bool connect() {
        if (!server || !raw || !peer) return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(rawConnected && countKind(got, TransportEvent::Connected) == 1) &&
               std::chrono::steady_clock::now() < end) {
            pollServer();
            pumpRaw();
        }
        got.clear();
        return rawConnected;
    }
    // The peer's packets reach the server's socket before its next poll.
    void settle() {
        // enet_peer_send only queues; the flush puts the packets on the wire. The server is left
        // unpolled so that they pile up for one poll.
        enet_host_flush(raw);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // One datagram holding one fragment (number 0 of count) of a packet of
    // total bytes, reliable or not, written by hand: the library sends only
    // whole packets.
    void sendFragment(bool reliable, uint16_t sequence, uint32_t count, uint32_t total, uint16_t length) {
        // Builds ENet's wire format in big-endian order: 2 bytes of packet header, 4 of command
        // header and 20 of fragment fields, then the payload. With a length of 100 the datagram is
        // 126 bytes.
        Bytes datagram;
        auto put16 = [&](uint16_t v) {
            datagram.push_back(uint8_t(v >> 8));
            datagram.push_back(uint8_t(v));
        };
        auto put32 = [&](uint32_t v) {
            put16(uint16_t(v >> 16));
            put16(uint16_t(v));
        };
        // The id and session are the ones agreed in the handshake, so this only works after
        // connect(). No sent-time flag is set, which is why the payload-bearing command follows
        // directly after these two bytes.
        put16(uint16_t(peer->outgoingPeerID | (peer->outgoingSessionID << ENET_PROTOCOL_HEADER_SESSION_SHIFT)));
        datagram.push_back(reliable ? ENET_PROTOCOL_COMMAND_SEND_FRAGMENT : ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT);
        datagram.push_back(0); // channel
        // The reliable sequence: a reliable fragment's own, which the first
        // fragment shares with its packet; none was sent on the channel otherwise.
        put16(reliable ? sequence : 0);
        put16(sequence);
        put16(length);
        put32(count);
        put32(0); // fragment number
        put32(total);
        put32(0); // offset
        datagram.resize(datagram.size() + length, 0x5a);
        ENetAddress address{};
        enet_address_set_host(&address, "127.0.0.1");
        address.port = uint16_t(port);
        ENetBuffer buffer{datagram.data(), datagram.size()};
        // Goes out through the raw host's own socket because ENet matches a datagram to its peer
        // by sender address as well as by id. A failed ASSERT here leaves this function only, not
        // the calling test.
        ASSERT_EQ(enet_socket_send(raw->socket, &address, &buffer, 1), int(datagram.size()));
    }
};

// Gives a variable a value for one scope and puts the old one back on the way out, early returns
// included. The type is deduced from both arguments, so they must agree exactly, and the variable
// has to outlive this object.
template <typename T> struct Setting {
    T& variable;
    T old;
    Setting(T& v, T value) : variable(v), old(std::exchange(v, value)) {}
    ~Setting() { variable = old; }
};

// Each packet is charged its queue cost and counted: one-byte packets, packed
// many to a datagram, cost the poll their records, not their payload.
TEST(NetTransportTest, PacketsAreChargedTheirQueueCostAndCounted) {
    // Each row puts one limit to the test and sets the other out of reach. By bytes, 300 packets
    // at roughly 257 bytes of queue each exceed 65536, while 200 come to about 51 kB and pass. By
    // count, 100 packets are allowed and 101 are not, and empty packets count as well.
    struct Row {
        size_t budget, eventLimit, packets, size;
        bool dropped;
    } rows[] = {
        {64 << 10, 1 << 20, 300, 1, true}, // 300 bytes of payload, 77 kB of queues
        {64 << 10, 1 << 20, 200, 1, false},
        {64 << 10, 1 << 20, 200, 0, false},
        {4 << 20, 100, 101, 1, true},
        {4 << 20, 100, 300, 0, true},
        {4 << 20, 100, 100, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.budget << " " << row.eventLimit << " " << row.packets << " x "
                                        << row.size);
        // Declared before the raw peer, so that they are destroyed after it: the limits stay in
        // force until the row's server is gone.
        Setting budget(detail::peerQueueBudget, row.budget);
        Setting events(detail::peerEventLimit, row.eventLimit);
        RawPeer raw;
        ASSERT_TRUE(raw.connect());
        for (size_t i = 0; i < row.packets; ++i) {
            const Bytes bytes = patterned(row.size, 3);
            ASSERT_EQ(enet_peer_send(raw.peer, 0,
                                     enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_UNSEQUENCED)),
                      0);
        }
        raw.settle();
        // Captures only the one poll, so the text compared below can come from nothing but the
        // drop decision.
        testing::internal::CaptureStderr();
        raw.pollServer();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(countKind(raw.got, TransportEvent::Closed), row.dropped ? 1u : 0u);
        // All or nothing: a dropped peer delivers no packet at all, an accepted one delivers every
        // packet, including those of size zero.
        EXPECT_EQ(countKind(raw.got, TransportEvent::Data), row.dropped ? 0u : row.packets);
        if (row.dropped)
            EXPECT_THAT(said, testing::MatchesRegex("connection 127\\.0\\.0\\.1:[0-9]+ dropped: more than [0-9]+ "
                                                    "(bytes|packets) received in one poll\n"));
        else
            EXPECT_EQ(said, "");
    }
}

// One poll takes at most its share of packets; the rest come with the next
// polls, whole and in order.
TEST(NetTransportTest, OnePollTakesAtMostItsLimit) {
    // The cast is needed because the deduced type must match the size_t variable. The limit is set
    // before the pair connects and so covers the handshake polls too.
    Setting limit(detail::pollEventLimit, size_t(10));
    Pair pair;
    ASSERT_TRUE(pair.connect());
    for (uint8_t i = 0; i < 25; ++i)
        pair.client->send(pair.atClient, Bytes{i});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto first = pair.server->poll();
    EXPECT_EQ(first.size(), 10u);
    Events events;
    // Seeds the list with the first ten, so that the following polls append to it. At ten a poll,
    // 25 datagrams come out as 10, 10 and 5.
    events.push_back(first);
    pollUntil({pair.server.get()}, events, [&] { return events[0].size() >= 25; });
    ASSERT_EQ(events[0].size(), 25u);
    for (uint8_t i = 0; i < 25; ++i)
        EXPECT_EQ(events[0][i].bytes, Bytes{i});
}

// Bytes ENet currently holds through the two functions below, counted as requested, without the
// 16-byte prefix they add.
size_t enetHeapBytes = 0;

void* countingMalloc(size_t size) {
    // The extra 16 bytes in front hold the size, since free is not told it. Handing out the block
    // 16 bytes in, rather than 8, keeps the memory suitably aligned.
    auto* block = static_cast<char*>(std::malloc(size + 16));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    enetHeapBytes += size;
    return block + 16;
}

void countingFree(void* memory) {
    if (!memory) return;
    // Steps back to the real start of the block to read its size. This is only valid for pointers
    // that countingMalloc returned.
    char* block = static_cast<char*>(memory) - 16;
    size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    enetHeapBytes -= size;
    std::free(block);
}

// A peer that starts fragmented packets and never finishes them pins at
// most three datagrams of the library's memory, not its 32 MiB default;
// a peer whose fragments go missing now and then keeps being heard.
TEST(NetTransportTest, UnfinishedPacketsHoldAboutOneDatagram) {
    auto* realStart = detail::startNetworkLibrary;
    detail::startNetworkLibrary = [] {
        // Set for the rest of the process: blocks made through it are freed through it.
        ENetCallbacks callbacks{countingMalloc, countingFree, nullptr};
        // ENet copies the function pointers, so the local struct may go away. The null third entry
        // keeps the library's own out-of-memory handler.
        return enet_initialize_with_callbacks(ENET_VERSION, &callbacks);
    };
    {
        RawPeer raw;
        ASSERT_TRUE(raw.connect());
        // Taken after the handshake, so hosts and peers are not counted. The raw side then writes
        // fragments straight to its socket without ENet packets, which leaves the server's buffers
        // as the source of growth.
        const size_t before = enetHeapBytes;
        // Reliable packets wait, in order, for their missing second fragments.
        for (uint16_t packet = 1; packet <= 1000; ++packet)
            raw.sendFragment(true, uint16_t(2 * packet), 2, 60000, 100);
        raw.settle();
        // Several polls, because one need not take in the whole backlog.
        for (int poll = 0; poll < 8; ++poll)
            raw.pollServer();
        const size_t grown = enetHeapBytes - before;
        std::printf("1000 unfinished packets of 60000 bytes: library heap +%zu bytes\n", grown);
        // Buffers for all 1000 announced packets would need 60 million bytes. The bound of 262144
        // leaves room for about four of 60000.
        EXPECT_LT(grown, size_t(256) << 10);
        EXPECT_EQ(countKind(raw.got, TransportEvent::Data), 0u);
        // The peer is held in check without being dropped: the unfinished packets are neither
        // delivered nor treated as a reason to close.
        EXPECT_EQ(countKind(raw.got, TransportEvent::Closed), 0u);
    }
    {
        // Every other packet lost a fragment; each finished one still arrives.
        RawPeer raw;
        ASSERT_TRUE(raw.connect());
        for (uint16_t round = 0; round < 10; ++round) {
            // Round 0 uses sequence 1 for the unfinished packet and 2 for the whole one, round 9
            // uses 19 and 20. The whole one is a single fragment whose 100 bytes equal its
            // announced total, so it completes at once.
            raw.sendFragment(false, uint16_t(2 * round + 1), 2, 60000, 100);
            raw.sendFragment(false, uint16_t(2 * round + 2), 1, 100, 100);
            // Settling and polling in each round makes every unfinished packet meet a newer
            // finished one, instead of judging all twenty together.
            raw.settle();
            raw.pollServer();
        }
        EXPECT_EQ(countKind(raw.got, TransportEvent::Data), 10u);
        EXPECT_EQ(countKind(raw.got, TransportEvent::Closed), 0u);
    }
    detail::startNetworkLibrary = realStart;
}

} // namespace
} // namespace vc::net
