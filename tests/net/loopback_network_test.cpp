/*
 * Checks that the two ends of a LoopbackNetwork behave as transports: a server end from listen and
 * client ends from connect exchange datagrams, which a receiver gets by polling. Each end knows a
 * connection by a handle of its own, learnt from the Connected event, so a test polls a client
 * before sending on it. The later tests pin down the order of events within one poll, what a close
 * does to either side, and how lag adds up as advance moves the network's time.
 */
#include "engine/net/loopback_network.h"
#include "tests/support/transport_checks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace vc::net {
namespace {

using test::countKind;
using test::patterned;

TEST(LoopbackNetworkTest, ConnectsAndCarriesDatagramsIntact) {
    LoopbackNetwork network;
    EXPECT_EQ(network.connect(), nullptr); // nothing listens yet
    auto server = network.listen();
    ASSERT_NE(server, nullptr);
    // One listener at a time: a second listen answers null while the first server end is alive.
    EXPECT_EQ(network.listen(), nullptr);
    auto client = network.connect();
    ASSERT_NE(client, nullptr);

    const auto serverEvents = server->poll();
    const auto clientEvents = client->poll();
    ASSERT_EQ(serverEvents.size(), 1u);
    ASSERT_EQ(clientEvents.size(), 1u);
    EXPECT_EQ(serverEvents[0].kind, TransportEvent::Connected);
    EXPECT_EQ(clientEvents[0].kind, TransportEvent::Connected);
    EXPECT_NE(serverEvents[0].connection, 0u);
    EXPECT_NE(clientEvents[0].connection, 0u);
    EXPECT_TRUE(server->poll().empty());

    // Handles are local to an end: the client sends on its own, and the server reports the same
    // datagrams under the one it was given.
    const uint32_t toServer = clientEvents[0].connection, toClient = serverEvents[0].connection;
    // The empty datagram must arrive as an event too, so four sends make four events.
    const size_t sizes[] = {0, 1, 1200, 60000};
    for (size_t size : sizes)
        client->send(toServer, patterned(size, 1));
    for (size_t size : sizes)
        server->send(toClient, patterned(size, 2));
    const auto atServer = server->poll();
    const auto atClient = client->poll();
    ASSERT_EQ(atServer.size(), 4u);
    ASSERT_EQ(atClient.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(atServer[i].kind, TransportEvent::Data);
        EXPECT_EQ(atServer[i].connection, toClient);
        EXPECT_EQ(atServer[i].bytes, patterned(sizes[i], 1));
        EXPECT_EQ(atClient[i].bytes, patterned(sizes[i], 2));
    }
    EXPECT_EQ(client->remoteAddress(toServer).rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(client->remoteAddress(12345), "");
}

TEST(LoopbackNetworkTest, PollOrder) {
    LoopbackNetwork network;
    auto server = network.listen();
    auto first = network.connect();
    auto second = network.connect();
    auto third = network.connect();
    const uint32_t h1 = first->poll().at(0).connection;
    const uint32_t h2 = second->poll().at(0).connection;
    const uint32_t h3 = third->poll().at(0).connection;
    second->send(h2, Bytes{'b', '1'});
    first->send(h1, Bytes{'a', '1'});
    third->send(h3, Bytes{'c', '1'});
    second->send(h2, Bytes{'b', '2'});
    first->send(h1, Bytes{'a', '2'});
    third.reset(); // closed before the server's poll: its data is dropped

    // Three Connected, one Closed and four Data make eight. Data is grouped by connection, in the
    // order they connected, not by time of sending: b1, a1, b2, a2 comes out as a1, a2, b1, b2.
    const auto events = server->poll();
    ASSERT_EQ(events.size(), 8u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(events[i].kind, TransportEvent::Connected);
    EXPECT_EQ(events[3].kind, TransportEvent::Closed);
    EXPECT_EQ(events[3].connection, events[2].connection);
    const Bytes expected[] = {{'a', '1'}, {'a', '2'}, {'b', '1'}, {'b', '2'}};
    // i / 2 pairs data events 0 and 1 with the first connection, 2 and 3 with the second.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[4 + i].kind, TransportEvent::Data);
        EXPECT_EQ(events[4 + i].connection, events[i / 2].connection);
        EXPECT_EQ(events[4 + i].bytes, expected[i]);
    }
    EXPECT_TRUE(server->poll().empty());
}

TEST(LoopbackNetworkTest, DisconnectAndDestruction) {
    LoopbackNetwork network;
    auto server = network.listen();
    auto first = network.connect();
    auto second = network.connect();
    const auto accepted = server->poll();
    ASSERT_EQ(accepted.size(), 2u);
    const uint32_t h1 = first->poll().at(0).connection;
    ASSERT_EQ(second->poll().size(), 1u);

    // The end that disconnects gets no Closed event for it; the other side is told, once.
    first->disconnect(h1);
    first->send(h1, Bytes{1}); // nothing: the handle is gone
    EXPECT_TRUE(first->poll().empty());
    auto events = server->poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, TransportEvent::Closed);
    EXPECT_EQ(events[0].connection, accepted[0].connection);
    EXPECT_TRUE(server->poll().empty());

    // Destroying the server end closes what is still open: second hears of it, while first,
    // already disconnected, gets nothing more.
    server.reset();
    events = second->poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, TransportEvent::Closed);
    EXPECT_TRUE(first->poll().empty());
}

TEST(LoopbackNetworkTest, FaultsActOnSendAndAgainOnReceive) {
    // Set before the network is built; the last argument makes it replace a value already in the
    // environment.
    setenv("VC_NET_LAG", "40", 1);
    LoopbackNetwork network;
    auto server = network.listen();
    auto client = network.connect();
    ASSERT_EQ(server->poll().size(), 1u); // connection events are not delayed
    const uint32_t handle = client->poll().at(0).connection;
    // The lag counts once on each side: sent at 0, let go by the client's poll at 40, then held by
    // the receiver, so nothing at 79 and the datagram at 80.
    client->send(handle, Bytes{7});
    network.advance(40.0);
    client->poll(); // the send side lets it go at 40 ms
    network.advance(39.0);
    EXPECT_TRUE(server->poll().empty());
    network.advance(1.0);
    const auto events = server->poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, Bytes{7});
}

} // namespace
} // namespace vc::net
