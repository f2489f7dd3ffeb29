#pragma once

// A world on a fresh map and a driver without transport whose connections
// the test makes by hand; what a connection queued is read back through a
// second reliable channel, as its peer would receive it.

#include "engine/core/property.h"
#include "engine/net/net_driver.h"
#include "tests/net/net_test_fixture.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace vc::test {

class ReplicationTest : public NetDriverTest {
protected:
    // A driver on a world of the mode with connections 1 .. count.
    net::NetDriver& driverOn(bool server, int count) {
        driver.reset();
        receivers.clear();
        World& w = loadWorld(server ? NetMode::DedicatedServer : NetMode::Client);
        driver = std::make_unique<net::NetDriver>(nullptr, server);
        driver->setWorld(&w);
        for (int handle = 1; handle <= count; ++handle) {
            auto connection = std::make_unique<net::Connection>();
            connection->handle = uint32_t(handle);
            driver->connections.emplace(uint32_t(handle), std::move(connection));
        }
        return *driver;
    }

    net::Connection& connection(uint32_t handle) { return *driver->connections.at(handle); }

    UObject* spawn(const char* className) {
        return world->spawnActor(cls(className), nullptr, Name(), {}, {}, nullptr, true, nullptr, false);
    }

    UProperty* property(const char* className, const char* name) {
        return cls(className)->findProperty(Name(name));
    }

    // The reliable messages the connection queued since the last call.
    std::vector<net::Bytes> queued(net::Connection& connection) {
        connection.channel.update(1 << 20, 0.0, 1.0);
        std::unique_ptr<net::ReliableChannel>& slot = receivers[&connection];
        if (!slot) slot = std::make_unique<net::ReliableChannel>();
        net::ReliableChannel& receiver = *slot;
        std::vector<net::Bytes> messages;
        for (const net::Bytes& datagram : connection.channel.takePackets()) {
            net::ReceivedPacket packet;
            if (!receiver.receive(datagram.data(), datagram.size(), packet)) continue;
            messages.insert(messages.end(), packet.reliable.begin(), packet.reliable.end());
        }
        return messages;
    }

    std::unordered_map<const net::Connection*, std::unique_ptr<net::ReliableChannel>> receivers;
};

} // namespace vc::test
