#pragma once

// A started kit engine with a world on a map whose game is the recording map
// game, a driver under test over the game's transport and the scripted peer.

#include "engine/net/net_driver.h"
#include "game/net_transport.h"
#include "tests/net/scripted_peer.h"
#include "tests/support/transport_checks.h"
#include "tests/world/map_fixture.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>
#include <string>

namespace vc::test {

class NetDriverTest : public MapTest {
protected:
    void TearDown() override {
        driver.reset();
        world.reset();
        transport.reset();
    }

    // A world on a fresh map of the recording game, in the net mode.
    World& loadWorld(NetMode mode, const std::string& name = "NetMap") {
        TestMapBuilder& map = newMap(name);
        write(map);
        world = std::make_unique<World>();
        world->netMode = mode;
        EXPECT_TRUE(world->loadMap(name));
        recordedEvents().clear();
        return *world;
    }

    // A server world whose game logs players in as MapTestPlayer.
    World& serverWorld() {
        World& w = loadWorld(NetMode::DedicatedServer);
        writeField<UObject*>(w.game, offsets::GameInfo::DefaultPlayerClass, cls("EngineTest.MapTestPlayer"));
        return w;
    }

    // A server driver listening on a free port, with the world attached when there is one.
    net::NetDriver& startServer() {
        port = freePort();
        transport = net::listenTransport(port);
        EXPECT_NE(transport, nullptr);
        driver = std::make_unique<net::NetDriver>(transport.get(), true);
        if (world) driver->setWorld(world.get());
        return *driver;
    }

    // A client driver connected to the peer's listening transport.
    net::NetDriver& startClient() {
        EXPECT_TRUE(peer.listen());
        transport = net::connectTransport("127.0.0.1:" + std::to_string(peer.port));
        EXPECT_NE(transport, nullptr);
        driver = std::make_unique<net::NetDriver>(transport.get(), false);
        if (world) driver->setWorld(world.get());
        EXPECT_TRUE(runUntil(*driver, peer, [&] { return !peer.links.empty() && driver->connectionCount() == 1; }));
        return *driver;
    }

    // One more player connected to the server driver, seen by both sides.
    PeerLink& join() {
        const size_t before = peer.links.size();
        std::vector<uint32_t> known;
        for (auto& [handle, connection] : driver->connections)
            known.push_back(handle);
        EXPECT_TRUE(peer.connect(port));
        EXPECT_TRUE(runUntil(*driver, peer, [&] {
            return peer.links.size() > before && driver->connectionCount() > known.size();
        }));
        PeerLink& link = *peer.links.back();
        for (auto& [handle, connection] : driver->connections)
            if (std::find(known.begin(), known.end(), handle) == known.end()) serverHandle[&link] = handle;
        return link;
    }

    // A player that said hello and received the map URL.
    PeerLink& greeted() {
        PeerLink& link = join();
        peer.sendReliable(link, helloMessage(2));
        EXPECT_TRUE(runUntil(*driver, peer, [&] { return !link.messagesOf(net::MessageKind::MapURL).empty(); }));
        return link;
    }

    // The server's connection of the link, or null once it is gone.
    net::Connection* connectionOf(const PeerLink& link) {
        auto it = serverHandle.find(&link);
        return it == serverHandle.end() ? nullptr : driver->connectionOf(it->second);
    }

    // A logged-in player: the login URL sent and the pawn set, or failed.
    PeerLink& loggedIn(const std::string& loginURL = "NetMap?Name=P") {
        PeerLink& link = greeted();
        peer.sendReliable(link, textMessage(net::MessageKind::Login, loginURL));
        runUntil(*driver, peer, [&] {
            net::Connection* connection = connectionOf(link);
            return (connection && connection->loggedIn) || !link.messagesOf(net::MessageKind::Failure).empty();
        });
        return link;
    }

    std::unique_ptr<World> world;
    std::unique_ptr<net::Transport> transport;
    std::unique_ptr<net::NetDriver> driver;
    ScriptedPeer peer;
    int port = 0;
    std::unordered_map<const PeerLink*, uint32_t> serverHandle;
};

} // namespace vc::test
