/*
 * Tests NetDriver as server and as client, from its configured rates to the ways a connection
 * ends. Most tests run a real driver against a scripted peer: the fixture starts the driver, the
 * peer connects or is connected to, and rounds of ticking and polling go on until a condition
 * holds or the rounds run out. Where the exact events matter, a queued transport feeds them to the
 * driver by hand, and message routing is checked as a plain function of side, kind and connection
 * state. Together they fix the order of a session: hello, map URL, login, then game traffic.
 */
#include "engine/net/message_route.h"
#include "engine/net/net_driver.h"
#include "tests/net/net_test_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vc::net {
namespace {

using test::helloMessage;
using test::messageText;
using test::PeerLink;
using test::runRounds;
using test::runUntil;
using test::textMessage;

// Hands over the events a test queues and records what the driver does.
class QueuedTransport final : public Transport {
public:
    // Only the handles are kept, as the tests ask whom the driver addressed, not what it said.
    void send(uint32_t connection, const Bytes&) override { sentTo.push_back(connection); }
    void disconnect(uint32_t connection) override { disconnected.push_back(connection); }
    // Hands the queue over and leaves it empty, so each event reaches the driver in one tick only.
    std::vector<TransportEvent> poll() override { return std::exchange(events, {}); }
    std::string remoteAddress(uint32_t) override { return "10.0.0.1:1"; }
    int ping(uint32_t) override { return 7; }
    int packetLossPercent(uint32_t) override { return 3; }

    std::vector<TransportEvent> events;
    std::vector<uint32_t> sentTo, disconnected;
};

// Adds nothing to the shared fixture: TEST_F needs a plain class name, which also names the suite.
class NetDriverTest : public test::NetDriverTest {};

TEST_F(NetDriverTest, RatesComeFromTheConfiguration) {
    // A number below the minimum is raised to it, 500 to 1000 and 0.5 to 1. Text that is no number
    // ends at the minimum too, not at the default; the defaults, 20000 and 20, apply only to
    // absent keys. A rate too large for int32 stops at its maximum.
    struct Row {
        std::optional<std::string> rate, tickRate;
        int32_t expectedRate;
        float expectedTickRate;
    } rows[] = {
        {"500", "0.5", 1000, 1.0f},
        {"abc", "abc", 1000, 1.0f},
        {std::nullopt, std::nullopt, 20000, 20.0f},
        {"30000", "35.5", 30000, 35.5f},
        {"99999999999", "2", INT32_MAX, 2.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate.value_or("absent"));
        // The configuration is shared between rows, so both keys are cleared first; otherwise the
        // row with absent keys would see the values of the row before it.
        test::eraseIniKey(config::gameIni(), "ViRev.TcpNetDriver", "MaxClientRate");
        test::eraseIniKey(config::gameIni(), "ViRev.TcpNetDriver", "NetServerMaxTickRate");
        if (row.rate) config::gameIni().set("ViRev.TcpNetDriver", "MaxClientRate", *row.rate);
        if (row.tickRate) config::gameIni().set("ViRev.TcpNetDriver", "NetServerMaxTickRate", *row.tickRate);
        // The constructor reads the rates, so the keys must be set before it. It needs no
        // transport for that, and this driver is never ticked.
        NetDriver configured(nullptr, true);
        EXPECT_EQ(configured.maxClientRate, row.expectedRate);
        EXPECT_EQ(configured.netServerMaxTickRate, row.expectedTickRate);
    }
}

// Kinds 1, 3 and 8 are meant for a server and 2, 4, 7 and 8 for a client, with 5 and 6 going both
// ways like 8. Game traffic, 5 to 8, needs a login and a world on either side; a server's login
// needs the hello and a world and is taken once. The hello flag is false in the client rows, since
// a client receives no hello.
TEST(NetDriverRouting, EachKindGoesToItsHandlerOnlyInItsState) {
    struct Row {
        bool server;
        uint8_t kind;
        bool hello, loggedIn, world;
        MessageRoute route;
    } rows[] = {
        {true, 1, false, false, false, MessageRoute::Hello},
        {true, 1, true, true, true, MessageRoute::Hello},
        {true, 3, true, false, true, MessageRoute::Login},
        {true, 3, false, false, true, MessageRoute::Ignored}, // before the hello
        {true, 3, true, true, true, MessageRoute::Ignored},   // logged in already
        {true, 3, true, false, false, MessageRoute::Ignored}, // no world
        {true, 5, true, true, true, MessageRoute::ObjectName},
        {true, 6, true, true, true, MessageRoute::Actor},
        {true, 8, true, true, true, MessageRoute::RemoteCall},
        {true, 5, true, false, true, MessageRoute::Ignored},
        {true, 6, true, false, true, MessageRoute::Ignored},
        {true, 8, true, true, false, MessageRoute::Ignored},
        {true, 2, true, true, true, MessageRoute::Ignored},
        {true, 4, true, true, true, MessageRoute::Ignored},
        {true, 7, true, true, true, MessageRoute::Ignored},
        {false, 2, false, false, false, MessageRoute::MapURL},
        {false, 4, false, false, false, MessageRoute::Failure},
        {false, 5, false, true, true, MessageRoute::ObjectName},
        {false, 6, false, true, true, MessageRoute::Actor},
        {false, 7, false, true, true, MessageRoute::ActorClose},
        {false, 8, false, true, true, MessageRoute::RemoteCall},
        {false, 5, false, false, true, MessageRoute::Ignored},
        {false, 6, false, true, false, MessageRoute::Ignored},
        {false, 7, false, false, true, MessageRoute::Ignored},
        {false, 8, false, true, false, MessageRoute::Ignored},
        {false, 1, false, true, true, MessageRoute::Ignored},
        {false, 3, false, true, true, MessageRoute::Ignored},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.server ? "server" : "client") << " kind " << int(row.kind));
        EXPECT_EQ(routeMessage(row.server, row.kind, row.hello, row.loggedIn, row.world), row.route);
    }
    // With every flag set, only the kind itself can be the reason for ignoring these.
    for (bool server : {true, false})
        for (uint8_t kind : {0, 9, 255})
            EXPECT_EQ(routeMessage(server, kind, true, true, true), MessageRoute::Ignored) << int(kind);
}

TEST_F(NetDriverTest, ServerKeepsAtMost128Connections) {
    NetDriver& server = startServer();
    // One more than the limit. The connection is made and then closed by the driver, so the peer
    // counts 129 links, one of them closed.
    for (int i = 0; i < 129; ++i)
        ASSERT_TRUE(peer.connect(port));
    const auto closedLinks = [&] {
        size_t n = 0;
        for (auto& link : peer.links)
            n += link->closed ? 1 : 0;
        return n;
    };
    // Both conditions are needed: a closed link alone could be seen before the last one had been
    // added.
    EXPECT_TRUE(runUntil(server, peer, [&] { return peer.links.size() == 129 && closedLinks() == 1; }));
    // Further rounds show that the state is stable and that no second link is closed later on.
    runRounds(server, peer, 20);
    EXPECT_EQ(server.connectionCount(), 128u);
    EXPECT_EQ(closedLinks(), 1u);
}

TEST_F(NetDriverTest, OnlyAServerDropsConnectionsThatNeverLogIn) {
    loadWorld(NetMode::DedicatedServer);
    NetDriver& server = startServer();
    PeerLink& link = greeted();
    // Brings the clock to 29 seconds however much time the greeting took. The next tick takes it
    // to 30.5, past the time allowed for a login; the hello alone does not stop the count.
    server.tick(29.0f - float(server.clock));
    peer.poll();
    EXPECT_EQ(server.connectionCount(), 1u);
    server.tick(1.5f);
    EXPECT_EQ(server.connectionCount(), 0u);
    EXPECT_TRUE(runUntil(server, peer, [&] { return link.closed; }));

    // The driver goes first: it works through pointers to the transport and the world, and its
    // destructor still detaches from the world.
    driver.reset();
    transport.reset();
    world.reset();
    peer = test::ScriptedPeer();
    NetDriver& client = startClient();
    // One step longer than the server's limit, then five more seconds. A client has no such limit
    // and keeps waiting for its server.
    client.tick(31.0f);
    runRounds(client, peer, 5, 1.0f);
    EXPECT_EQ(client.connectionCount(), 1u);
    EXPECT_FALSE(client.disconnected);
}

TEST_F(NetDriverTest, ReceiveBudgetDropsWhatExceedsIt) {
    NetDriver& server = startServer();
    PeerLink& link = join();
    Connection* connection = connectionOf(link);
    ASSERT_NE(connection, nullptr);
    // A fresh budget of 65,536 takes the first 40,000 bytes, not the next 30,000.
    const Bytes first = peer.paddedDatagram(link, helloMessage(2), 40000);
    // The size has to be exact, as the budget figures below are worked out from it.
    ASSERT_EQ(first.size(), 40000u);
    // Garbage: read, it would fail the connection.
    const Bytes second(30000, 0xEE);
    // The driver ticks without time, and the peer's transport only moves what
    // it holds: its channel adds no datagram and the budget no bytes.
    const auto tickUntil = [&](const std::function<bool()>& done) {
        // Bounded, so a datagram that never arrives fails the test instead of hanging it. The
        // sleep gives the sockets time to deliver.
        for (int round = 0; round < 2000 && !done(); ++round) {
            server.tick(0.0f);
            link.transport->poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Asks once more, so that success in the last round still counts.
        return done();
    };
    peer.sendRaw(link, first);
    // The first datagram must be charged before the second is sent. That leaves 65,536 - 40,000 =
    // 25,536 bytes, too few for 30,000.
    ASSERT_TRUE(tickUntil([&] { return connection->bytesReceived == 40000; }));
    peer.sendRaw(link, second);
    ASSERT_TRUE(tickUntil([&] { return connection->packetsDropped == 1; }));
    EXPECT_TRUE(connection->helloReceived);
    // Still healthy, so the dropped datagram never reached the channel. It is not counted in
    // bytesReceived either, nor taken from the budget.
    EXPECT_FALSE(connection->failed);
    EXPECT_EQ(connection->bytesReceived, 40000u);
    EXPECT_DOUBLE_EQ(connection->receiveBudget, 65536.0 - 40000.0);
    // A second of time refills the budget to its full size. The next second adds nothing, so quiet
    // time cannot be saved up for a larger burst.
    server.tick(1.0f);
    EXPECT_DOUBLE_EQ(connection->receiveBudget, 65536.0);
    server.tick(1.0f);
    EXPECT_DOUBLE_EQ(connection->receiveBudget, 65536.0);
    EXPECT_EQ(server.connectionCount(), 1u);
}

TEST_F(NetDriverTest, ABrokenConnectionIsDroppedWithItsPawn) {
    serverWorld();
    NetDriver& server = startServer();
    PeerLink& link = loggedIn();
    Connection* connection = connectionOf(link);
    ASSERT_NE(connection, nullptr);
    // Fetched before the drop, because the connection record is gone afterwards.
    UObject* pawn = connection->pawn;
    ASSERT_NE(pawn, nullptr);
    // Bytes the channel cannot read as a datagram fail the connection, and the driver then closes
    // it and destroys the pawn.
    peer.sendRaw(link, Bytes(20, 0xFF));
    EXPECT_TRUE(runUntil(server, peer, [&] { return link.closed; }));
    EXPECT_EQ(server.connectionCount(), 0u);
    // The destroyed pawn is only marked at this point, so its flag can still be read through the
    // old pointer.
    EXPECT_TRUE(pawn->pendingKill);
    EXPECT_TRUE(server.playerPawns().empty());
}

TEST_F(NetDriverTest, HelloOfTheRightVersionOnly) {
    loadWorld(NetMode::DedicatedServer);
    NetDriver& server = startServer();
    const Bytes refusal = failureMessage("Incompatible game version");
    // One byte for the kind, one for the packed length and 25 characters.
    ASSERT_EQ(refusal.size(), 27u);
    EXPECT_EQ(refusal[1], 25);
    // A wrong version, a hello with no version at all and one whose packed version breaks off
    // after a byte that promises another. All three get the same answer.
    for (const Bytes& hello : {helloMessage(3), Bytes{1}, Bytes{1, 0x80}}) {
        PeerLink& link = join();
        peer.sendReliable(link, hello);
        EXPECT_TRUE(runUntil(server, peer, [&] { return !link.messages.empty(); }));
        EXPECT_EQ(link.messages, std::vector<Bytes>{refusal});
        EXPECT_FALSE(connectionOf(link)->helloReceived);
        // A refusal is not a failure of the connection: the record stays open, which lets the text
        // reach the peer.
        EXPECT_FALSE(connectionOf(link)->failed);
    }
    // Kept until the login timeout.
    runRounds(server, peer, 10);
    // The three refused ones. They still take up places among the server's connections.
    EXPECT_EQ(server.connectionCount(), 3u);
    PeerLink& accepted = join();
    peer.sendReliable(accepted, helloMessage(2));
    EXPECT_TRUE(runUntil(server, peer, [&] { return !accepted.messages.empty(); }));
    EXPECT_TRUE(connectionOf(accepted)->helloReceived);
    EXPECT_TRUE(connectionOf(accepted)->mapSent);
    // An accepted hello is answered with the map URL at once, without a further request from the
    // peer.
    EXPECT_EQ(accepted.messages[0][0], uint8_t(MessageKind::MapURL));
}

TEST_F(NetDriverTest, MapURLKeepsOnlyTheSpeedOption) {
    World& w = loadWorld(NetMode::DedicatedServer);
    // A rate of one pass per second does not hold the map URL back.
    config::gameIni().set("ViRev.TcpNetDriver", "NetServerMaxTickRate", "1");
    NetDriver& server = startServer();
    for (const auto& [url, sent] : {std::pair<std::string, std::string>{"Map?Game=X?Speed=1.2", "Map?Speed=1.2"},
                                    {"Map?Game=X", "Map"},
                                    {"Map", "Map"}}) {
        SCOPED_TRACE(url);
        // The URL is read when a hello is answered, so each new link gets the one set just before
        // it joined.
        w.url = url;
        PeerLink& link = join();
        peer.sendReliable(link, helloMessage(2));
        EXPECT_TRUE(runUntil(server, peer, [&] { return !link.messages.empty(); }));
        EXPECT_EQ(link.messages, std::vector<Bytes>{textMessage(MessageKind::MapURL, sent)});
    }
}

TEST_F(NetDriverTest, ClientFollowsTheServersMapAndLogsIn) {
    NetDriver& client = startClient();
    PeerLink& link = *peer.links[0];
    EXPECT_TRUE(runUntil(client, peer, [&] { return !link.messages.empty(); }));
    // The client speaks first: it sends its hello once connected, without waiting for the server.
    EXPECT_EQ(link.messages, std::vector<Bytes>{helloMessage(2)});
    Connection& connection = *client.connections.begin()->second;
    // The second URL arrives while the client is logged in. This is how a server changes maps: the
    // client falls back to not logged in and must send a new login.
    for (const char* url : {"First?Speed=2", "Second"}) {
        peer.sendReliable(link, textMessage(MessageKind::MapURL, url));
        EXPECT_TRUE(runUntil(client, peer, [&] { return client.serverMapURL == url; }));
        EXPECT_FALSE(connection.loggedIn);
        // Taken over by hand here. The driver does not clear it, and the check for an empty URL at
        // the end relies on this.
        client.serverMapURL.clear();
        client.sendLogin("Second?Name=P");
        // The client counts itself logged in as soon as the login is queued; no answer from the
        // server is awaited.
        EXPECT_TRUE(connection.loggedIn);
        EXPECT_TRUE(runUntil(client, peer, [&] { return !link.messagesOf(MessageKind::Login).empty(); }));
        EXPECT_EQ(link.messagesOf(MessageKind::Login).back(), textMessage(MessageKind::Login, "Second?Name=P"));
        // Emptied so that the next round waits for its own login and not for the one already
        // received.
        link.messages.clear();
    }
    // An unreadable map URL and an unreadable failure change nothing.
    peer.sendReliable(link, Bytes{2, 5, 'a'});
    // Says nine characters and brings none. The map URL before it says five and brings one.
    peer.sendReliable(link, Bytes{4, 9});
    // A message without even a kind byte.
    peer.sendReliable(link, Bytes{});
    // Being ignored leaves no sign to wait for, so a fixed number of rounds gives the messages
    // time to arrive.
    runRounds(client, peer, 20);
    EXPECT_EQ(client.serverMapURL, "");
    EXPECT_TRUE(connection.loggedIn);
    EXPECT_FALSE(client.disconnected);
    EXPECT_EQ(client.remoteAddressOf(nullptr), "");
    EXPECT_TRUE(client.playerPawns().empty());
}

TEST_F(NetDriverTest, ClientFailureTexts) {
    {
        NetDriver& client = startClient();
        peer.sendReliable(*peer.links[0], textMessage(MessageKind::Failure, "Server full"));
        EXPECT_TRUE(runUntil(client, peer, [&] { return client.disconnected; }));
        EXPECT_EQ(client.failureText, "Server full");
        // The close that follows a refusal must not replace the server's own text with the general
        // one for a lost connection.
        peer.transports[0]->disconnect(peer.links[0]->handle);
        runRounds(client, peer, 20);
        EXPECT_EQ(client.failureText, "Server full");
    }
    // Driver before transport, as it holds a pointer to it; the new peer starts without the old
    // links.
    driver.reset();
    transport.reset();
    peer = test::ScriptedPeer();
    {
        NetDriver& client = startClient();
        peer.transports[0]->disconnect(peer.links[0]->handle);
        EXPECT_TRUE(runUntil(client, peer, [&] { return client.disconnected; }));
        EXPECT_EQ(client.failureText, "Connection to the server was lost");
        // The record stays.
        EXPECT_EQ(client.connectionCount(), 1u);
    }
    driver.reset();
    transport.reset();
    peer = test::ScriptedPeer();
    {
        // A login larger than a message may be: the channel refuses it.
        NetDriver& client = startClient();
        client.sendLogin(std::string(70000, 'x'));
        // Queueing sets the flag at once, but the driver acts on it only in the next tick, where
        // it drops the connection.
        EXPECT_TRUE(client.connections.begin()->second->failed);
        client.tick(0.01f);
        EXPECT_TRUE(client.disconnected);
        EXPECT_EQ(client.failureText, "Connection to the server failed");
        // Unlike a close by the other side, which leaves the record, a failure on this side
        // removes it and closes the link.
        EXPECT_EQ(client.connectionCount(), 0u);
        EXPECT_TRUE(runUntil(client, peer, [&] { return peer.links[0]->closed; }));
    }
}

TEST_F(NetDriverTest, EventsForUnknownHandlesAreIgnored) {
    for (bool isServer : {true, false}) {
        QueuedTransport queued;
        NetDriver quiet(&queued, isServer);
        // Bytes that would break a known connection. With no record of handle 6 they are passed
        // over, and the transport is not told to disconnect it.
        queued.events = {{TransportEvent::Data, 6, Bytes(30, 0xFF)}};
        // Given to the server only: a client takes the close of an unknown handle as the loss of
        // its server, as the last test shows.
        if (isServer) queued.events.push_back({TransportEvent::Closed, 5, {}});
        quiet.tick(0.1f);
        EXPECT_EQ(quiet.connectionCount(), 0u);
        EXPECT_FALSE(quiet.disconnected);
        EXPECT_TRUE(queued.disconnected.empty());
        // A second connected event of a known handle makes no second record.
        queued.events = {{TransportEvent::Connected, 7, {}}};
        quiet.tick(0.1f);
        queued.events = {{TransportEvent::Connected, 7, {}}};
        quiet.tick(0.1f);
        EXPECT_EQ(quiet.connectionCount(), 1u);
        // The clock has moved on since the first connected event, so equal times mean that the
        // second one restarted the connection's time.
        EXPECT_DOUBLE_EQ(quiet.connectionOf(7)->connectTime, quiet.clock);
        // The repeated event makes a client queue its hello again, hence two; a server queues
        // nothing until it has been greeted.
        EXPECT_EQ(quiet.connectionOf(7)->channel.queuedCount(), isServer ? 0u : 2u);
    }
}

TEST_F(NetDriverTest, AClientWhoseConnectionClosesBeforeItOpenedIsDisconnected) {
    // The transport gave up on a server that never answered: no connected
    // event came first, so the driver has no record of the handle.
    QueuedTransport queued;
    NetDriver client(&queued, false);
    queued.events = {{TransportEvent::Closed, 1, {}}};
    // Here the event must count although no connection is known; otherwise the client would wait
    // forever. The text is the same as for a connection lost after it opened.
    client.tick(0.1f);
    EXPECT_TRUE(client.disconnected);
    EXPECT_EQ(client.failureText, "Connection to the server was lost");
}

} // namespace
} // namespace vc::net
