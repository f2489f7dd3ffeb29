#pragma once

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/registry.h"
#include "engine/net/net_driver.h"
#include "engine/net/transport.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "tools/kit/box_rooms_map.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A net driver on the sample map of the sample game data, fed through a
// transport that hands over the events a fuzz input makes. Each input runs
// on a fresh driver, server or client; afterwards the actors its logins
// spawned are destroyed, so that runs do not pile up. A server's world also
// holds two actors whose replication condition calls a function that
// destroys one of them, so that its passes run script code with side effects.
namespace vc::fuzz {

class MemoryTransport final : public net::Transport {
public:
    void send(uint32_t, const net::Bytes& bytes) override { sentBytes += bytes.size(); }
    void disconnect(uint32_t) override {}
    std::vector<net::TransportEvent> poll() override { return std::exchange(events, {}); }
    std::string remoteAddress(uint32_t connection) override { return host + ":" + std::to_string(connection); }
    int ping(uint32_t) override { return 0; }
    int packetLossPercent(uint32_t) override { return 0; }

    std::vector<net::TransportEvent> events;
    size_t sentBytes = 0;
    // The peers' host address.
    std::string host = "127.0.0.1";
};

class NetDriverFuzzWorld {
public:
    NetDriverFuzzWorld() {
        startEngine(KELVOX_FUZZ_GAME_DATA);
        world_.netMode = NetMode::DedicatedServer;
        world_.loadMap(std::string(kit::kBoxRoomsMapName));
        baseActors_ = world_.actors.size();
    }

    // A fresh driver attached to the world.
    std::unique_ptr<net::NetDriver> driver(bool isServer) {
        transport = MemoryTransport();
        auto made = std::make_unique<net::NetDriver>(&transport, isServer);
        made->setWorld(&world_);
        if (isServer) spawnVanishing();
        return made;
    }

    // What every run must leave true of the driver.
    static bool sound(const net::NetDriver& driver) {
        if (driver.isServer && driver.connections.size() > net::NetDriver::kMaxConnections) return false;
        for (const auto& [handle, connection] : driver.connections) {
            if (connection->handle != handle) return false;
            if (driver.isServer && connection->receiveBudget > net::NetDriver::kMaxReceiveBudget) return false;
            if (!driver.isServer && connection->pawn) return false;
        }
        return true;
    }

    // A last tick, the checks, then the driver goes and the actors it made.
    void finish(std::unique_ptr<net::NetDriver> driver) {
        driver->tick(0.05f);
        if (!sound(*driver)) __builtin_trap();
        driver.reset();
        if (currentWorld() != &world_) setCurrentWorld(&world_);
        for (size_t i = baseActors_; i < world_.actors.size(); ++i)
            if (world_.actors[i]) world_.destroyActor(world_.actors[i]);
        if (++runs_ % 64 == 0) world_.purgeDeletedReferences();
    }

    MemoryTransport transport;

private:
    void spawnVanishing() {
        static UClass* const vanishing = objects::findClass("EngineTest.NetVanishActor");
        if (!vanishing) return;
        if (currentWorld() != &world_) setCurrentWorld(&world_);
        for (const bool vanish : {true, false}) {
            UObject* actor = world_.spawnActor(vanishing, nullptr, Name(), {}, {}, nullptr, true);
            if (!actor) continue;
            // Changed from the defaults, so that the first walk asks the condition.
            writeField<int32_t>(actor, vanishing->propertyOffset("Count"), 1);
            writeBoolField(actor, vanishing->propertyOffset("bVanish"), vanish);
            writeBoolField(actor, offsets::Actor::bAlwaysRelevant, true);
            // Walked first, before a new player's channel runs out of credit.
            writeField(actor, offsets::Actor::NetPriority, 100.0f);
        }
    }

    World world_;
    size_t baseActors_ = 0;
    uint64_t runs_ = 0;
};

// Reads an input front to back; past its end every read gives 0.
struct InputReader {
    const uint8_t* at;
    const uint8_t* end;
    uint8_t byte() { return at < end ? *at++ : 0; }
    uint16_t word() { return uint16_t(byte() | byte() << 8); }
    bool done() const { return at >= end; }
    size_t left() const { return size_t(end - at); }
};

} // namespace vc::fuzz
