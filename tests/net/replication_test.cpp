/*
 * Checks what a driver sends and accepts for actors and remote calls, from choosing candidates to
 * applying values on the other side. Server tests change fields of spawned actors, run
 * replicateActor, replicateToConnection or a whole pass, and then decode the connection's messages
 * or look at the channel's shadow, dirty marks and last packets. Client tests build messages byte
 * by byte and give them to the receive methods, or let a second driver on a world of its own take
 * the server's datagrams. Time is the driver's clock, which most tests move by hand, and a channel
 * needs update before it hands out packets.
 */
#include "engine/core/class_lookup.h"
#include "engine/core/function.h"
#include "engine/net/fault_sim.h"
#include "engine/net/net_driver.h"
#include "engine/vm/script_call.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_role.h"
#include "tests/net/replication_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace vc::net {
namespace {

// A transport that takes every datagram and has no events.
class SilentTransport final : public Transport {
public:
    void send(uint32_t, const Bytes&) override {}
    void disconnect(uint32_t) override {}
    // Without events no connection is made or dropped by the transport, so a tick changes
    // connections through the driver's own rules alone.
    std::vector<TransportEvent> poll() override { return {}; }
    std::string remoteAddress(uint32_t) override { return {}; }
    int ping(uint32_t) override { return 0; }
    int packetLossPercent(uint32_t) override { return 0; }
};

// An actor message taken apart: its head and its records by property name.
struct Decoded {
    // The location and rotation are filled from a first message that spawns a copy; for other
    // messages they mean nothing.
    uint32_t netId = 0;
    uint8_t flags = 0;
    Vector location;
    Rotator rotation;
    std::vector<std::string> records;
    std::map<std::string, int32_t> numbers;
    // True when the records stopped at the closing 0 and no byte was left after it, so a message
    // that is cut short or too long shows.
    bool ended = false;
};

class Replication : public test::ReplicationTest {
protected:
    void SetUp() override {
        ReplicationTest::SetUp();
        test::recordEventsOf({"MapTestGame", "MapTestActor", "MapTestPlayer", "NetCallPawn"});
    }

    // A server on connection 1 whose player is a NetCallPawn at the origin
    // looking along X.
    UObject* serverWithPlayer(int connections = 1) {
        driverOn(true, connections);
        UObject* pawn = spawn("EngineTest.NetCallPawn");
        writeField<uint8_t>(pawn, offsets::Actor::Role, ActorRole::Authority);
        // The roles a player's pawn has on the server: authority here, autonomous proxy for the
        // client that owns it.
        writeField<uint8_t>(pawn, offsets::Actor::RemoteRole, ActorRole::AutonomousProxy);
        connection(1).pawn = pawn;
        connection(1).loggedIn = true;
        return pawn;
    }

    // A client on a world of its own, with one connection to this server.
    struct Client {
        // The world is declared before the driver, so the driver, which points to it, is destroyed
        // first.
        World world;
        NetDriver driver{nullptr, false};
        Connection* toServer = nullptr;
    };
    std::unique_ptr<Client> connectClient(const char* mapName) {
        write(newMap(mapName));
        auto client = std::make_unique<Client>();
        client->world.netMode = NetMode::Client;
        // A map that does not load gives null, which the callers assert on before using the
        // client.
        if (!client->world.loadMap(mapName)) return nullptr;
        client->driver.setWorld(&client->world);
        // The client's single connection gets handle 1. The map owns it, and toServer is just a
        // shortcut to it.
        client->toServer = client->driver.connections.emplace(1u, std::make_unique<Connection>()).first->second.get();
        client->toServer->handle = 1;
        client->toServer->loggedIn = true;
        return client;
    }

    // Half a second of the server, then its datagrams for `c` go to the
    // client through a channel as over the wire; the client's world is current
    // afterwards.
    void passTo(Connection& c, Client& client) {
        // Two worlds live in one process, so the current one is switched to the side whose code
        // runs next: the server to replicate, then the client to receive.
        setCurrentWorld(world.get());
        advance(0.5);
        // Comes before the pass, because without fresh send credit the pass would stop early.
        c.channel.update(1 << 20, driver->clock, 0.5);
        driver->replicateToConnection(c);
        setCurrentWorld(&client.world);
        for (const Bytes& datagram : c.channel.takePackets()) {
            ReceivedPacket packet;
            ASSERT_TRUE(client.toServer->channel.receive(datagram.data(), datagram.size(), packet));
            // Reliable messages go first: object names and first actor messages have to be known
            // before an update that refers to them.
            std::vector<Bytes> messages = packet.reliable;
            messages.insert(messages.end(), packet.unreliable.begin(), packet.unreliable.end());
            for (const Bytes& m : messages) {
                // The receive methods expect a reader that stands behind the kind byte; other
                // kinds of message are passed over here.
                MessageReader r(m.data() + 1, m.size() - 1);
                if (m[0] == uint8_t(MessageKind::ObjectName)) client.driver.receiveObjectName(*client.toServer, r);
                if (m[0] == uint8_t(MessageKind::Actor)) client.driver.receiveActor(*client.toServer, r);
            }
        }
    }

    UObject* spawnAt(const char* className, const Vector& at) {
        UObject* actor = spawn(className);
        // Writes the field directly, so the actor is placed without a move through the world and
        // without its collisions.
        writeField(actor, offsets::Actor::Location, at);
        return actor;
    }

    // Returns a reference into the driver's layout, so a caller can subtract properties.data() to
    // get the entry's index. For an array this is its first element.
    const ClassNetInfo::Property& entryOf(UClass* c, const char* name) {
        const ClassNetInfo& info = driver->classNetInfo(c);
        for (const ClassNetInfo::Property& entry : info.properties)
            if (entry.property->name == Name(name)) return entry;
        // A missing name fails the test but still has to return something, so the first entry
        // stands in.
        ADD_FAILURE() << name;
        return info.properties.at(0);
    }
    // Wire numbers are one higher than the wire index, because 0 ends the records of a message.
    uint32_t wireOf(UClass* c, const char* name) { return uint32_t(entryOf(c, name).wireIndex + 1); }

    // One record of the property with the value's bytes.
    template <typename T> void record(Bytes& m, Connection& c, UClass* type, const char* name, T value) {
        // T must have the layout the property is stored in, since its address is handed to
        // writeProperty: a bool goes as uint32_t and an object as UObject*.
        const ClassNetInfo::Property& entry = entryOf(type, name);
        writePacked(m, uint32_t(entry.wireIndex + 1));
        driver->writeProperty(m, c, entry.property, &value);
    }

    Decoded decode(const Bytes& m, UClass* type) {
        Decoded out;
        MessageReader r(m);
        EXPECT_EQ(r.readByte(), uint8_t(MessageKind::Actor));
        out.netId = r.readPacked();
        out.flags = r.readByte();
        // Bit 1 marks a first message, which names an object: a byte that is 0 for none, else an
        // index after it. With flags exactly 1 a location and rotation follow; with 3 the object
        // itself is meant and no place is sent.
        if (out.flags & 1) {
            if (r.readByte() != 0) r.readPacked();
            if (out.flags == 1) {
                out.location = r.readVector();
                out.rotation = r.readRotator();
            }
        }
        const ClassNetInfo& info = driver->classNetInfo(type);
        for (;;) {
            const uint32_t wire = r.readPacked();
            // The length of an unknown record cannot be told, so decoding ends at the first number
            // outside the layout, just as at the closing 0.
            if (r.failed || wire == 0 || wire > info.properties.size()) {
                out.ended = !r.failed && wire == 0 && r.atEnd();
                break;
            }
            const ClassNetInfo::Property* entry = nullptr;
            // Searched by wire index and not by position, because Role and RemoteRole have traded
            // numbers.
            for (const ClassNetInfo::Property& e : info.properties)
                if (uint32_t(e.wireIndex + 1) == wire) entry = &e;
            UProperty* p = entry->property;
            uint8_t* scratch = allocateValueBlock(p->elementSize() + 16);
            // The value may own memory, as a string does, so it is initialised before it is read
            // into and destroyed before its block is freed.
            p->initializeValue(scratch);
            driver->readProperty(r, connection(1), p, scratch);
            const std::string name = p->name.toString();
            out.records.push_back(name);
            // Just bytes, ints and bools are kept as numbers; other types show up by name in
            // records alone.
            if (p->propertyType == PropertyType::ByteProperty) out.numbers[name] = *scratch;
            if (p->propertyType == PropertyType::IntProperty || p->propertyType == PropertyType::BoolProperty)
                out.numbers[name] = *reinterpret_cast<int32_t*>(scratch);
            p->destroyValue(scratch);
            freeValueBlock(scratch);
        }
        return out;
    }

    static std::vector<Bytes> ofKind(const std::vector<Bytes>& messages, MessageKind kind) {
        std::vector<Bytes> out;
        // Empty messages are dropped before their first byte is looked at.
        for (const Bytes& m : messages)
            if (!m.empty() && m[0] == uint8_t(kind)) out.push_back(m);
        return out;
    }

    // Moves the driver's clock without ticking the world, so actors stand still while channels
    // age.
    void advance(double seconds) { driver->clock += seconds; }

    SilentTransport silent;
};

TEST_F(Replication, PassesRunAtTheTickRateAndDropPlayersWithoutPawn) {
    UObject* pawn = serverWithPlayer(2);
    driver->transport = &silent;
    // 20 passes a second leave 0.05 s between two of them, five ticks of 0.01 s: passes fall on
    // ticks 1, 6 and 11.
    driver->netServerMaxTickRate = 20.0f;
    // This connection has said hello but is not logged in and has no pawn. It must outlive the
    // passes that drop a logged-in player without a pawn.
    connection(2).helloReceived = true;
    std::vector<int> passes;
    for (int tick = 1; tick <= 12; ++tick) {
        const double before = driver->lastReplicationTime;
        driver->tick(0.01f);
        // The driver stamps the time of its last pass, so a changed stamp tells that this tick ran
        // one.
        if (driver->lastReplicationTime != before) passes.push_back(tick);
        // The map URL goes on the first tick after the hello, between passes.
        if (tick == 1) {
            EXPECT_TRUE(connection(2).mapSent);
        }
        if (tick == 7) {
            // Falls between the passes of ticks 6 and 11, so the count is still 2 right after it:
            // the check for a pawn belongs to the pass.
            ASSERT_TRUE(world->destroyActor(pawn));
            EXPECT_EQ(driver->connectionCount(), 2u);
        }
    }
    EXPECT_EQ(passes, (std::vector<int>{1, 6, 11}));
    // Gone at the pass of tick 11.
    EXPECT_EQ(driver->connectionCount(), 1u);
    driver->transport = nullptr;
}

TEST_F(Replication, CandidatesAreRankedByAgeDirectionAndKind) {
    UObject* pawn = serverWithPlayer();
    Connection& c = connection(1);
    struct Row {
        const char* what;
        std::function<void(UObject*)> arrange;
        // The expected values are for NetPriority 1 and an actor first seen now. The last three
        // rows fit 3 plus the cosine of the angle to the view direction: 4 ahead, 3 at the side, 2
        // behind.
        float priority;
    } rows[] = {
        {"always relevant, frequency 5",
         [](UObject* a) {
             writeBoolField(a, offsets::Actor::bAlwaysRelevant, true);
             writeField(a, offsets::Actor::NetUpdateFrequency, 5.0f);
         },
         1.5f},
        {"always relevant, frequency 100",
         [](UObject* a) {
             writeBoolField(a, offsets::Actor::bAlwaysRelevant, true);
             writeField(a, offsets::Actor::NetUpdateFrequency, 100.0f);
         },
         3.0f},
        {"the pawn's weapon, behind", [&](UObject* a) {
             writeField(a, offsets::Actor::Location, Vector{-100, 0, 0});
             writeField(pawn, offsets::Pawn::Weapon, a);
         },
         4.0f},
        {"dumb proxy with physics, behind",
         [](UObject* a) {
             writeField<uint8_t>(a, offsets::Actor::RemoteRole, ActorRole::DumbProxy);
             writeField<uint8_t>(a, offsets::Actor::Physics, 2);
             writeField(a, offsets::Actor::Location, Vector{-100, 0, 0});
         },
         3.0f},
        {"straight ahead", [](UObject* a) { writeField(a, offsets::Actor::Location, Vector{100, 0, 0}); }, 4.0f},
        {"at a right angle", [](UObject* a) { writeField(a, offsets::Actor::Location, Vector{0, 100, 0}); }, 3.0f},
        {"behind", [](UObject* a) { writeField(a, offsets::Actor::Location, Vector{-100, 0, 0}); }, 2.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        UObject* actor = spawn("EngineTest.NetLayoutActor");
        // A common starting state; arrange then changes just what its row is about.
        writeField<uint8_t>(actor, offsets::Actor::RemoteRole, ActorRole::SimulatedProxy);
        writeField(actor, offsets::Actor::NetPriority, 1.0f);
        writeField(actor, offsets::Actor::NetUpdateFrequency, 0.0f);
        row.arrange(actor);
        // No row expects -1, so an actor missing from the list fails as clearly as one with a
        // wrong priority.
        float found = -1.0f;
        for (const auto& [candidate, priority] : driver->replicationCandidates(c, pawn))
            if (candidate == actor) found = priority;
        EXPECT_NEAR(found, row.priority, 1e-4f);
        world->destroyActor(actor);
        writeField<UObject*>(pawn, offsets::Pawn::Weapon, nullptr);
        // The time an actor was first considered counts towards its age, so it is cleared together
        // with the weapon and the actor before the next row.
        c.firstConsidered.clear();
    }

    // Equal priorities keep the world-list order.
    std::vector<UObject*> behind;
    // All three lie straight behind the viewer and differ in distance alone, which must not affect
    // the rank.
    for (int i = 0; i < 3; ++i) {
        behind.push_back(spawnAt("EngineTest.NetLayoutActor", {-50.0f - i, 0, 0}));
        writeField<uint8_t>(behind.back(), offsets::Actor::RemoteRole, ActorRole::SimulatedProxy);
        writeField(behind.back(), offsets::Actor::NetPriority, 1.0f);
    }
    std::vector<UObject*> order;
    // The list also holds other actors of the world, so just the three are picked out, in the
    // order the driver gave them.
    for (const auto& [candidate, priority] : driver->replicationCandidates(c, pawn))
        if (std::find(behind.begin(), behind.end(), candidate) != behind.end()) order.push_back(candidate);
    EXPECT_EQ(order, behind);

    // Any mix of priorities, negative ones and both zeros among them, comes
    // out in the order a stable sort of the list gives.
    const float netPriorities[] = {2.0f,  -1.0f, 0.0f,  -0.0f, 2.0f, 1e30f,
                                   -1e30f, INFINITY, 0.5f, -0.0f, -1.0f, 0.0f};
    std::vector<UObject*> mixed;
    // All stand at one spot, so NetPriority alone separates them. 0 and -0 compare equal and have
    // to count as a tie, while 1e30 and infinity test the far ends.
    for (float netPriority : netPriorities) {
        mixed.push_back(spawnAt("EngineTest.NetLayoutActor", {-60.0f, 10.0f, 0}));
        writeField<uint8_t>(mixed.back(), offsets::Actor::RemoteRole, ActorRole::SimulatedProxy);
        writeField(mixed.back(), offsets::Actor::NetPriority, netPriority);
    }
    std::vector<std::pair<UObject*, float>> ranked;
    for (const auto& [candidate, priority] : driver->replicationCandidates(c, pawn))
        if (std::find(mixed.begin(), mixed.end(), candidate) != mixed.end()) ranked.emplace_back(candidate, priority);
    ASSERT_EQ(ranked.size(), mixed.size());
    std::vector<std::pair<UObject*, float>> expected;
    // Takes the driver's own priorities and puts them back into the order of spawning, so the
    // comparison below judges the ordering and not the values.
    for (UObject* actor : mixed)
        expected.push_back(*std::find_if(ranked.begin(), ranked.end(), [&](const auto& r) { return r.first == actor; }));
    // Higher priorities come first, and a stable sort leaves ties in the order of spawning, which
    // is the rule the driver has to match.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    EXPECT_EQ(ranked, expected);

    // NetUpdateFrequency 10: due again 0.1 s after the last message.
    UObject* actor = behind[0];
    writeField(actor, offsets::Actor::NetUpdateFrequency, 10.0f);
    ActorChannel& channel = driver->openActorChannel(c, actor);
    // Stands for a message sent just now. The interval is counted from here: not due after 0.05 s,
    // due after 0.1 s.
    channel.lastUpdateTime = driver->clock;
    auto listed = [&] {
        for (const auto& [candidate, priority] : driver->replicationCandidates(c, pawn))
            if (candidate == actor) return true;
        return false;
    };
    advance(0.05);
    EXPECT_FALSE(listed());
    advance(0.05);
    EXPECT_TRUE(listed());
}

TEST_F(Replication, RelevancyBySoundWeaponHidingAndTime) {
    UObject* pawn = serverWithPlayer();
    Connection& c = connection(1);
    int lineTests = 0, seenTests = 0;
    bool clear = false;
    // Counts all line tests, and apart from them those that start at the place the later actor
    // stands on, so that tests for other actors do not disturb the second half.
    world->lineClearHook = [&](const Vector& start, const Vector&) {
        ++lineTests;
        if (start.X == 100.0f && start.Y == 0.0f) ++seenTests;
        return clear;
    };
    // A class object serves as the sound: the check needs an object in the field, not one that can
    // be played.
    UObject* sound = cls("Engine.Actor");
    UObject* hidden = spawnAt("EngineTest.NetLayoutActor", {136.9f, 0, 0});
    writeBoolField(hidden, offsets::Actor::bHidden, true);
    writeField(hidden, offsets::Actor::AmbientSound, sound);
    // With radius 10 the reach ends between 136.9 and 138, the two distances tried here.
    writeField<uint8_t>(hidden, offsets::Actor::SoundRadius, 10);
    EXPECT_TRUE(driver->isRelevant(c, hidden, pawn, {}));
    // An actor that can be heard is relevant without a line test; once out of reach it costs one,
    // which fails because clear is still false.
    EXPECT_EQ(lineTests, 0);
    writeField(hidden, offsets::Actor::Location, Vector{138, 0, 0});
    EXPECT_FALSE(driver->isRelevant(c, hidden, pawn, {}));
    EXPECT_EQ(lineTests, 1);

    // Hidden or owner-only without blocking and sound: no line test at all.
    clear = true;
    // The view is clear from here on, so a false answer shows that the line was not asked about at
    // all, and lineTests stays at 1.
    writeField<UObject*>(hidden, offsets::Actor::AmbientSound, nullptr);
    EXPECT_FALSE(driver->isRelevant(c, hidden, pawn, {}));
    writeBoolField(hidden, offsets::Actor::bHidden, false);
    writeBoolField(hidden, offsets::Actor::bOnlyOwnerSee, true);
    EXPECT_FALSE(driver->isRelevant(c, hidden, pawn, {}));
    EXPECT_EQ(lineTests, 1);
    // A blocking actor matters to movement even when it cannot be seen, so it goes on to the line
    // test, which now succeeds.
    writeBoolField(hidden, offsets::Actor::bBlockPlayers, true);
    EXPECT_TRUE(driver->isRelevant(c, hidden, pawn, {}));

    // A weapon follows its pawn.
    UObject* other = spawnAt("EngineTest.NetCallPawn", {300, 0, 0});
    UObject* weapon = spawnAt("EngineTest.NetLayoutActor", {300, 0, 0});
    // Hidden, so it could not pass on its own: it becomes relevant through its owner, whose Weapon
    // field names it.
    writeBoolField(weapon, offsets::Actor::bHidden, true);
    writeField(weapon, offsets::Actor::Owner, other);
    writeField(other, offsets::Pawn::Weapon, weapon);
    EXPECT_TRUE(driver->isRelevant(c, weapon, pawn, {}));
    clear = false; // a wall between the viewer and the pawn
    EXPECT_FALSE(driver->isRelevant(c, weapon, pawn, {}));
    clear = true;
    // These would take line tests and credit in the passes below, so they go first.
    world->destroyActor(other);
    world->destroyActor(weapon);
    world->destroyActor(hidden);

    // Relevant once: no new test for 0.3 s; no longer relevant: updates for
    // 5 s, then a close message.
    UObject* seen = spawnAt("EngineTest.NetLayoutActor", {100, 0, 0});
    // Frequency 0 keeps the update interval out of the way, so each pass below considers the
    // actor.
    writeField(seen, offsets::Actor::NetUpdateFrequency, 0.0f);
    // Empties the queue and gives the channel credit for the passes to come.
    queued(c);
    auto testsOfPass = [&] {
        const int before = seenTests;
        driver->replicateToConnection(c);
        return seenTests - before;
    };
    // The first pass tests and opens the channel at time 0. Passes at 0 and 0.2 s use that answer,
    // and at 0.4 s it is older than 0.3 s and is asked again.
    EXPECT_EQ(testsOfPass(), 1);
    ASSERT_TRUE(c.actorChannels.count(seen));
    EXPECT_EQ(testsOfPass(), 0);
    advance(0.2);
    EXPECT_EQ(testsOfPass(), 0);
    advance(0.2);
    EXPECT_EQ(testsOfPass(), 1);
    clear = false;
    // Last relevant at 0.4 s: 4.9 s later the channel still stands, and after another 0.2 s the 5
    // s are over.
    advance(4.9);
    driver->replicateToConnection(c);
    EXPECT_TRUE(c.actorChannels.count(seen));
    // Read while the channel exists, as the pass that closes it also removes it.
    const uint32_t id = c.actorChannels.at(seen)->netId;
    queued(c);
    advance(0.2);
    driver->replicateToConnection(c);
    EXPECT_FALSE(c.actorChannels.count(seen));
    Bytes close{uint8_t(MessageKind::ActorClose)};
    writePacked(close, id);
    const std::vector<Bytes> closes = ofKind(queued(c), MessageKind::ActorClose);
    // Counted and not just searched for, so that a close sent twice would fail as well.
    EXPECT_EQ(std::count(closes.begin(), closes.end(), close), 1);
}

TEST_F(Replication, FirstAndLaterActorMessages) {
    UObject* pawn = serverWithPlayer(2);
    UObject* otherPawn = spawn("EngineTest.NetCallPawn");
    // A pawn of its own makes the second connection a stranger to the first player's pawn, which
    // is sent to both further down.
    connection(2).pawn = otherPawn;
    UClass* layout = cls("EngineTest.NetLayoutActor");
    UObject* actor = spawnAt("EngineTest.NetLayoutActor", {10, 20, 30});
    writeField(actor, offsets::Actor::Rotation, Rotator{1, 2, 3});
    Connection& c = connection(1);
    // Drops what the setup queued, so that the next call returns just the messages of this test.
    queued(c);

    ActorChannel& channel = driver->openActorChannel(c, actor);
    driver->replicateActor(c, channel);
    // The fixture's queued returns reliable messages, so finding it there also shows that the
    // first message goes reliably.
    std::vector<Bytes> messages = ofKind(queued(c), MessageKind::Actor);
    ASSERT_EQ(messages.size(), 1u);
    Decoded first = decode(messages[0], layout);
    EXPECT_EQ(first.netId, channel.netId);
    EXPECT_EQ(first.flags, 1);
    EXPECT_EQ(first.location.Y, 20.0f);
    EXPECT_EQ(first.rotation.Roll, 3);
    EXPECT_TRUE(first.ended);
    // Both travel in the head of a spawning message; a record would send them twice.
    for (const std::string& name : first.records)
        EXPECT_TRUE(name != "Location" && name != "Rotation") << name;

    // Later: flags 0, unreliably and only with a record.
    const size_t before = c.unreliableUpdates.size();
    // No field changed since the first message, so there is no record and no packet is noted.
    driver->replicateActor(c, channel);
    EXPECT_EQ(c.unreliableUpdates.size(), before);
    writeBoolField(actor, offsets::Actor::bHidden, true);
    driver->replicateActor(c, channel);
    ASSERT_EQ(c.unreliableUpdates.size(), before + 1);
    // entryOf returns a reference into the layout's vector, so the distance from its start is the
    // index that lastPacket and dirty use.
    const size_t hiddenEntry = size_t(&entryOf(layout, "bHidden") - driver->classNetInfo(layout).properties.data());
    // The entry now holds the sequence of the packet that carried it, where it had -1 before.
    EXPECT_GE(channel.lastPacket[hiddenEntry], 0);
    EXPECT_TRUE(ofKind(queued(c), MessageKind::Actor).empty());

    // A map actor goes by reference.
    UObject* fixed = spawn("EngineTest.NetLayoutActor");
    // bNoDelete marks an actor the client already has from its map, so the message names it
    // instead of spawning a copy: flags 1 plus 2.
    writeBoolField(fixed, offsets::Actor::bNoDelete, true);
    driver->replicateActor(c, driver->openActorChannel(c, fixed));
    messages = ofKind(queued(c), MessageKind::Actor);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(decode(messages[0], layout).flags, 3);

    // An autonomous proxy is one to its owner only; the flags come back.
    for (uint32_t handle : {1u, 2u}) {
        Connection& to = connection(handle);
        queued(to);
        driver->replicateActor(to, driver->openActorChannel(to, pawn));
        messages = ofKind(queued(to), MessageKind::Actor);
        ASSERT_EQ(messages.size(), 1u);
        UClass* type = pawn->objectClass;
        Decoded seen = decode(messages[0], type);
        // The sender's RemoteRole travels as the receiver's Role; unsent, the
        // receiver keeps the class default.
        const int32_t fallback = readField<uint8_t>(type->defaultObject.get(), offsets::Actor::RemoteRole);
        const int32_t remote = seen.numbers.count("RemoteRole") ? seen.numbers["RemoteRole"] : fallback;
        EXPECT_EQ(remote, handle == 1 ? ActorRole::AutonomousProxy : ActorRole::SimulatedProxy);
        // The second connection gets no record because false is already the default its shadow
        // started with.
        EXPECT_EQ(seen.numbers.count("bNetOwner"), handle == 1 ? 1u : 0u);
        // The roles and flags are set on the actor itself while it is walked for one connection.
        // If they stayed, the next connection and the server's scripts would see the wrong ones.
        EXPECT_EQ(readField<uint8_t>(pawn, offsets::Actor::RemoteRole), ActorRole::AutonomousProxy);
        EXPECT_FALSE(readBoolField(pawn, offsets::Actor::bNetOwner));
        EXPECT_FALSE(readBoolField(pawn, offsets::Actor::bNetInitial));
    }

    // Torn off: no close message, never considered again.
    UObject* temporary = spawnAt("EngineTest.NetLayoutActor", {50, 0, 0});
    writeBoolField(temporary, offsets::Actor::bNetTemporary, true);
    driver->replicateActor(c, driver->openActorChannel(c, temporary));
    // The channel is gone when replicateActor returns, so the reference passed to it must not be
    // used afterwards.
    EXPECT_FALSE(c.actorChannels.count(temporary));
    EXPECT_TRUE(c.tornOffActors.count(temporary));
    // The client is meant to keep its copy and run it alone; a close message would destroy it.
    EXPECT_TRUE(ofKind(queued(c), MessageKind::ActorClose).empty());
    for (const auto& [candidate, priority] : driver->replicationCandidates(c, pawn))
        EXPECT_NE(candidate, temporary);
}

// An actor whose values stay put gets no message, whichever connection the
// pass served before, until a value changes or an actor it names becomes
// nameable on that connection.
TEST_F(Replication, AnUnchangedActorIsSentOnlyWhatBecameNew) {
    UObject* pawn = serverWithPlayer(2);
    connection(2).pawn = spawn("EngineTest.NetCallPawn");
    UClass* layout = cls("EngineTest.NetLayoutActor");
    UObject* actor = spawnAt("EngineTest.NetLayoutActor", {10, 0, 0});
    UObject* named = spawnAt("EngineTest.NetLayoutActor", {20, 0, 0});
    // Owned by the first player: bNetOwner differs between the connections.
    writeField<UObject*>(actor, offsets::Actor::Owner, pawn);
    // One receiver for each connection, because a channel follows the sequence numbers of a single
    // peer. The name hides the fixture's map within this test.
    ReliableChannel receivers[2];
    // The records of each unreliable actor message the connection sent since the last call.
    auto sent = [&](uint32_t handle) {
        Connection& c = connection(handle);
        c.channel.update(1 << 20, driver->clock, 1.0);
        std::vector<std::vector<std::string>> records;
        for (const Bytes& datagram : c.channel.takePackets()) {
            ReceivedPacket packet;
            if (!receivers[handle - 1].receive(datagram.data(), datagram.size(), packet)) continue;
            // Just unreliable messages are looked at, so the reliable first messages do not count
            // as updates.
            for (const Bytes& m : ofKind(packet.unreliable, MessageKind::Actor))
                records.push_back(decode(m, layout).records);
        }
        return records;
    };
    auto both = [&] {
        for (uint32_t handle : {1u, 2u}) {
            Connection& c = connection(handle);
            // An open channel is returned as it is, so calling this again walks the same channel
            // and does not start a new one.
            driver->replicateActor(c, driver->openActorChannel(c, actor));
        }
    };
    // Sends the first messages, after which both shadows match the actor.
    both();
    for (int round = 0; round < 3; ++round) {
        // The connections take turns on one actor whose bNetOwner differs between them, so an
        // answer kept from the other one would show up as a needless message.
        both();
        for (uint32_t handle : {1u, 2u})
            EXPECT_TRUE(sent(handle).empty()) << handle << " in round " << round;
    }

    writeBoolField(actor, offsets::Actor::bHidden, true);
    both();
    for (uint32_t handle : {1u, 2u})
        EXPECT_EQ(sent(handle), (std::vector<std::vector<std::string>>{{"bHidden"}})) << handle;
    // The last element of an array the class declares: only the owner may have it.
    writeField<int32_t>(actor, layout->propertyOffset("Quad") + 3 * int64_t(sizeof(int32_t)), 7);
    // Quad[3] lies 12 bytes behind the first element. Quad's condition asks for bNetOwner, which
    // holds just for the first player, the owner.
    both();
    EXPECT_EQ(sent(1), (std::vector<std::vector<std::string>>{{"Quad"}}));
    EXPECT_TRUE(sent(2).empty());

    // Owner names an actor only the first connection has a channel for.
    Connection& first = connection(1);
    driver->replicateActor(first, driver->openActorChannel(first, named));
    writeField<UObject*>(actor, offsets::Actor::Owner, named);
    both();
    both();
    // Two walks give one message. Its bNetOwner goes to false, because the top owner is now the
    // named actor and no longer the player's pawn.
    EXPECT_EQ(sent(1), (std::vector<std::vector<std::string>>{{"Owner", "bNetOwner"}}));
    // The second connection has no channel for the pawn nor for the named actor: the owner was
    // none there and still is, so nothing differs.
    EXPECT_TRUE(sent(2).empty());
    Connection& second = connection(2);
    // From here on the second connection can name the owner, and the value it was sent as none has
    // to follow although the actor did not change.
    driver->replicateActor(second, driver->openActorChannel(second, named));
    both();
    EXPECT_TRUE(sent(1).empty());
    EXPECT_EQ(sent(2), (std::vector<std::vector<std::string>>{{"Owner"}}));

    // The first player comes to own it through its owner: none of its own values change.
    writeField<UObject*>(named, offsets::Actor::Owner, pawn);
    // The actor's top owner is the pawn again, through the named actor. A shortcut that watched
    // just the actor's own values would miss this.
    both();
    EXPECT_EQ(sent(1), (std::vector<std::vector<std::string>>{{"bNetOwner"}}));
    EXPECT_TRUE(sent(2).empty());

    // Owner names an actor no connection has a channel for: it goes as none
    // and the channel settles on that, then goes out once the channel opens.
    UObject* later = spawnAt("EngineTest.NetLayoutActor", {30, 0, 0});
    writeField<UObject*>(actor, offsets::Actor::Owner, later);
    both();
    both();
    EXPECT_EQ(sent(1), (std::vector<std::vector<std::string>>{{"Owner", "bNetOwner"}}));
    EXPECT_EQ(sent(2), (std::vector<std::vector<std::string>>{{"Owner"}}));
    // The channel counts as settled although Owner could not be named, so the message below has to
    // be caused by the channel that opens.
    ASSERT_NE(first.actorChannels.at(actor)->settledSerial, 0u);
    driver->replicateActor(first, driver->openActorChannel(first, later));
    both();
    EXPECT_EQ(sent(1), (std::vector<std::vector<std::string>>{{"Owner"}}));
    // The second connection still has no channel for that actor and so nothing new to say.
    EXPECT_TRUE(sent(2).empty());
}

// Each player's info goes to every client with its name, and each pawn's
// reference to it follows once the client has the info: a client names the
// other players. The server's datagrams go to a client driver on a world of
// its own, through a channel as over the wire.
TEST_F(Replication, PlayerNamesReachEveryClient) {
    UObject* pawns[2] = {serverWithPlayer(2), spawn("EngineTest.NetCallPawn")};
    connection(2).pawn = pawns[1];
    connection(2).loggedIn = true;
    // The two players see each other.
    world->lineClearHook = [](const Vector&, const Vector&) { return true; };
    const char* names[2] = {"Bob", "Ann"};
    for (int i = 0; i < 2; ++i) {
        // The pawn is passed as the owner of its info and then refers back to it, so the reference
        // can be named at a client once the info has a channel there.
        UObject* info = world->spawnActor(cls("Engine.PlayerReplicationInfo"), pawns[i]);
        ASSERT_NE(info, nullptr);
        writeField(info, offsets::PlayerReplicationInfo::PlayerName, std::string(names[i]));
        writeField(pawns[i], offsets::Pawn::PlayerReplicationInfo, info);
    }

    // Loading the client's map makes another world, so the server's is remembered to be made
    // current again at the end.
    World* server = world.get();
    const std::unique_ptr<Client> client = connectClient("ClientMap");
    ASSERT_NE(client, nullptr);

    // Sends to the second player, whose client must learn its own name and that of the other
    // player.
    Connection& c = connection(2);
    // More than one pass is needed: a pawn may go out before its info has a channel, and its
    // reference then follows in a later pass.
    for (int pass = 0; pass < 4; ++pass)
        passTo(c, *client);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_TRUE(c.actorChannels.count(pawns[i]));
        // The net id joins the two sides: the server's channel knows it for its actor, and the
        // client's driver maps it to the copy.
        UObject* copy = client->driver.actorOfNetId[c.actorChannels.at(pawns[i])->netId];
        ASSERT_NE(copy, nullptr);
        // Both worlds share one process, so a reference that slipped through unchanged would point
        // to the server's actor and still look valid.
        EXPECT_NE(copy, pawns[i]);
        UObject* info = readField<UObject*>(copy, offsets::Pawn::PlayerReplicationInfo);
        ASSERT_NE(info, nullptr);
        EXPECT_NE(info, readField<UObject*>(pawns[i], offsets::Pawn::PlayerReplicationInfo)) << "the client's copy";
        EXPECT_EQ(info->objectClass, cls("Engine.PlayerReplicationInfo"));
        EXPECT_EQ(readField<std::string>(info, offsets::PlayerReplicationInfo::PlayerName), names[i]);
    }
    // The client's driver lets go of its world, and the server's world is made current, before the
    // client is destroyed.
    client->driver.setWorld(nullptr);
    setCurrentWorld(server);
}

// A mover's glide goes to a client as where it starts, the key it goes to and
// its rate; the client's copy glides by itself and stops at that key.
TEST_F(Replication, AMoversGlideReachesTheClientWhichGlidesAlong) {
    serverWithPlayer();
    world->lineClearHook = [](const Vector&, const Vector&) { return true; };
    UObject* mover = spawn("EngineTest.MoveTestMover");
    ASSERT_NE(mover, nullptr);
    const Vector base{0, 0, 100};
    writeField(mover, offsets::Actor::Location, base);
    writeField(mover, offsets::Mover::BasePos, base);
    // Key 1 lies 128 above the base; key 0 keeps its zero, so the glide runs from Z 100 to Z 228.
    writeField(mover, offsets::Mover::KeyPos, Vector{0, 0, 128}, 1);

    World* server = world.get();
    const std::unique_ptr<Client> client = connectClient("MoverClientMap");
    ASSERT_NE(client, nullptr);
    Connection& c = connection(1);
    // The first pass creates the copy at rest, so the glide started later arrives as an update.
    passTo(c, *client);
    ASSERT_TRUE(c.actorChannels.count(mover));
    UObject* copy = client->driver.actorOfNetId[c.actorChannels.at(mover)->netId];
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(readField<uint8_t>(copy, offsets::Actor::Role), ActorRole::SimulatedProxy);
    EXPECT_EQ(readField<Vector>(copy, offsets::Actor::Location).Z, base.Z);
    // The keys are not sent: a client has them from the map, as the server.
    writeField(copy, offsets::Mover::BasePos, base);
    writeField(copy, offsets::Mover::KeyPos, Vector{0, 0, 128}, 1);

    // passTo leaves the client's world current, and the event below has to run in the server's.
    setCurrentWorld(server);
    ScriptCall::forEvent(mover, Name("InterpolateTo")).addByte(1).addFloat(1.0f).invoke();
    passTo(c, *client);
    // The copy must have the full state of a glide: the key it goes to, the one it comes from, the
    // place it starts at and a rate of 1 for a glide of one second.
    EXPECT_TRUE(readBoolField(copy, offsets::Actor::bInterpolating));
    EXPECT_EQ(readField<uint8_t>(copy, offsets::Actor::Physics), 9);
    EXPECT_EQ(readField<uint8_t>(copy, offsets::Mover::KeyNum), 1);
    EXPECT_EQ(readField<uint8_t>(copy, offsets::Mover::PrevKeyNum), 0);
    EXPECT_EQ(readField<Vector>(copy, offsets::Mover::OldPos).Z, base.Z);
    EXPECT_NEAR(readField<float>(copy, offsets::Actor::PhysRate), 1.0f, 1e-6f);

    // The server's mover stands still here: what moves the copy is its own glide.
    for (int step = 0; step < 30; ++step)
        client->world.tick(1.0f / 60.0f);
    // 30 steps of 1/60 s are half of the one second: 64 of the 128 units.
    EXPECT_NEAR(readField<Vector>(copy, offsets::Actor::Location).Z, base.Z + 64.0f, 1.0f) << "half way";
    // 70 steps in all make about 1.17 s, more than the glide takes, so the copy has to stop at the
    // key and not run past it.
    for (int step = 0; step < 40; ++step)
        client->world.tick(1.0f / 60.0f);
    EXPECT_FALSE(readBoolField(copy, offsets::Actor::bInterpolating));
    EXPECT_NEAR(readField<Vector>(copy, offsets::Actor::Location).Z, base.Z + 128.0f, 1e-3f);
    client->driver.setWorld(nullptr);
    setCurrentWorld(server);
}

TEST_F(Replication, LostValuesAndSpentCredit) {
    serverWithPlayer();
    Connection& c = connection(1);
    UClass* type = cls("EngineTest.NetLayoutActor");
    UObject* actor = spawn("EngineTest.NetLayoutActor");
    ActorChannel& channel = driver->openActorChannel(c, actor);
    driver->replicateActor(c, channel);
    queued(c);
    const auto& properties = driver->classNetInfo(type).properties;
    // Index of the entry, by which the channel's dirty marks and last packets are read below.
    const size_t hidden = size_t(&entryOf(type, "bHidden") - properties.data());
    const size_t drawType = size_t(&entryOf(type, "DrawType") - properties.data());

    // Packet 1 carries bHidden, packet 2 carries it again: losing 1 marks nothing.
    auto sendChange = [&](std::function<void()> change) {
        change();
        driver->replicateActor(c, channel);
        // Read between sending and flushing: it is the sequence of the packet that carried
        // bHidden.
        const int32_t sequence = channel.lastPacket[hidden] >= 0 ? channel.lastPacket[hidden] : -1;
        queued(c);
        return sequence;
    };
    const int32_t first = sendChange([&] { writeBoolField(actor, offsets::Actor::bHidden, true); });
    const int32_t second = sendChange([&] { writeBoolField(actor, offsets::Actor::bHidden, false); });
    ASSERT_NE(first, second);
    // Plays the part of the channel, which lists the packets it gave up on; processAcks works
    // through that list.
    c.channel.lostSequences.push_back(uint16_t(first));
    driver->processAcks(c);
    // The entry's last packet is the second one. A newer value is already on its way, so losing
    // the first needs no new message.
    EXPECT_EQ(channel.dirty[hidden], 0);
    // The note of what a packet carried is dropped once its fate is known.
    EXPECT_FALSE(c.unreliableUpdates.count(uint16_t(first)));
    // Lost where no later packet carried it: sent again although it equals the shadow.
    c.channel.lostSequences.push_back(uint16_t(second));
    driver->processAcks(c);
    // Now the lost packet is the last one that carried the entry, so the peer may lack the value.
    EXPECT_EQ(channel.dirty[hidden], 1);
    driver->replicateActor(c, channel);
    // The shadow already holds the value, so the mark alone makes the walk send it; the mark is
    // cleared and a new packet noted.
    EXPECT_EQ(channel.dirty[hidden], 0);
    EXPECT_NE(channel.lastPacket[hidden], second);

    // A refused unreliable message marks its entries: reliable messages wait unsent.
    queued(c);
    c.channel.update(20000, 0.0, 0.0);
    // Eight messages of 1000 bytes use up the credit and leave some waiting in the channel. The
    // packets taken after this are thrown away.
    for (int i = 0; i < 8; ++i)
        c.sendReliable(Bytes(1000, 9));
    c.channel.takePackets();
    writeField<uint8_t>(actor, offsets::Actor::DrawType, 3);
    driver->replicateActor(c, channel);
    // The value could not leave, so the entry is marked; otherwise the change would be forgotten
    // until DrawType changed again.
    EXPECT_EQ(channel.dirty[drawType], 1);

    // Spent credit: the pass stops and the waiting actors age.
    EXPECT_FALSE(c.channel.hasCredit());
    UObject* waiting = spawnAt("EngineTest.NetLayoutActor", {100, 0, 0});
    driver->replicateToConnection(c);
    EXPECT_FALSE(c.actorChannels.count(waiting));
    // The pass could not open a channel but did note when it first saw the actor.
    const double firstSeen = c.firstConsidered.at(waiting);
    advance(1.0);
    driver->replicateToConnection(c);
    // The first time is kept and not replaced, so the actor's age, and with it its rank, goes on
    // growing until it is served.
    EXPECT_EQ(c.firstConsidered.at(waiting), firstSeen);
}

// A lost value whose condition no longer holds stays marked through the walks
// that pass it over, and goes again, although the shadow holds it, once the
// condition holds again.
TEST_F(Replication, ALostValueWaitsMarkedWhileItsConditionIsFalse) {
    UObject* pawn = serverWithPlayer();
    Connection& c = connection(1);
    UClass* type = cls("EngineTest.NetLayoutActor");
    UObject* actor = spawn("EngineTest.NetLayoutActor");
    // Owned by the player's pawn, so bNetOwner holds and Quad may be sent.
    writeField<UObject*>(actor, offsets::Actor::Owner, pawn);
    ActorChannel& channel = driver->openActorChannel(c, actor);
    driver->replicateActor(c, channel);
    queued(c);
    const auto& properties = driver->classNetInfo(type).properties;
    const size_t quad = size_t(&entryOf(type, "Quad") - properties.data());
    writeField<int32_t>(actor, type->propertyOffset("Quad"), 5);
    driver->replicateActor(c, channel);
    queued(c);
    // A sequence is needed for the loss below; -1 would turn into an unrelated packet number in
    // the cast.
    ASSERT_GE(channel.lastPacket[quad], 0);
    c.channel.lostSequences.push_back(uint16_t(channel.lastPacket[quad]));
    driver->processAcks(c);
    ASSERT_EQ(channel.dirty[quad], 1);

    // Not owned: bNetOwner is false and the element is passed over, twice.
    writeField<UObject*>(actor, offsets::Actor::Owner, nullptr);
    driver->replicateActor(c, channel);
    driver->replicateActor(c, channel);
    // A walk that cleared the mark while skipping the entry would lose the value for good, because
    // the shadow says that the peer has it.
    EXPECT_EQ(channel.dirty[quad], 1);
    // Still the lost packet: a skipped entry notes no new one. The last check needs this to tell a
    // new message from the old.
    const int32_t before = channel.lastPacket[quad];
    writeField<UObject*>(actor, offsets::Actor::Owner, pawn);
    driver->replicateActor(c, channel);
    EXPECT_EQ(channel.dirty[quad], 0);
    // The value was 5 throughout, so a new packet number proves that it went again because of its
    // mark.
    EXPECT_NE(channel.lastPacket[quad], before);
}

// Players' view events flip a value inside passes, so that it changes after
// the pass compared it and changes back before the next: once the flipping
// stops, every player's channel holds the actor's value, whichever players
// flipped in the passes before.
TEST_F(Replication, AValueFlippedInsidePassesEndsTheSameForEveryPlayer) {
    serverWithPlayer(3);
    world->lineClearHook = [](const Vector&, const Vector&) { return true; };
    UObject* pawns[3];
    for (uint32_t handle = 1; handle <= 3; ++handle) {
        pawns[handle - 1] = spawnAt("EngineTest.NetFlipPawn", {float(handle) * 40, 40, 0});
        // Replaces the pawn from serverWithPlayer, so all three players have a pawn whose view
        // event can flip the value.
        connection(handle).pawn = pawns[handle - 1];
        connection(handle).loggedIn = true;
    }
    const int64_t flipped = cls("EngineTest.NetFlipPawn")->propertyOffset("Flipped");
    // A class with text and arrays among its values, and one whose players
    // after the first take the first one's walk when nothing differs.
    for (const char* name : {"EngineTest.NetLayoutActor", "EngineTest.NetGateActor"}) {
        SCOPED_TRACE(name);
        UObject* actor = spawnAt(name, {10, 0, 0});
        // The entry gives the place of Velocity inside a shadow, which differs from its place in
        // the actor.
        const ClassNetInfo::Property& velocity = entryOf(actor->objectClass, "Velocity");
        // A pass in which the players of the set (bit k for player k) flip the value.
        auto pass = [&](int flipping) {
            for (int k = 0; k < 3; ++k)
                writeField<UObject*>(pawns[k], flipped, flipping & (1 << k) ? actor : nullptr);
            // A whole second between passes leaves time for the actor to be due in each.
            advance(1.0);
            driver->replicate();
            for (uint32_t handle = 1; handle <= 3; ++handle)
                queued(connection(handle));
        };
        // Runs of three passes with random flipping players, each followed by
        // two passes without any.
        std::mt19937 random(11);
        int flips = 0;
        for (int run = 0; run < 200; ++run) {
            int sets[3];
            // Three bits, one for each player: 5 means that the first and third flip.
            for (int& set : sets)
                set = int(random() % 8);
            // The two empty passes matter: a flip made late in the third pass is found by the next
            // one at the earliest, and after that all players must agree.
            for (int flipping : {sets[0], sets[1], sets[2], 0, 0}) {
                pass(flipping);
                // Each set bit is one flip, so a set of 5 adds two.
                flips += std::popcount(unsigned(flipping));
            }
            const Vector value = readField<Vector>(actor, offsets::Actor::Velocity);
            // A flip switches X between 0 and 1, so an odd total leaves 1. This fails if the
            // events did not run and the rest of the test proved nothing.
            ASSERT_EQ(value.X, float(flips % 2)) << "the view events ran";
            for (uint32_t handle = 1; handle <= 3; ++handle) {
                ASSERT_TRUE(connection(handle).actorChannels.count(actor));
                Vector held;
                // A shadow is raw bytes, so the vector is copied out instead of being read through
                // a pointer.
                std::memcpy(&held, connection(handle).actorChannels.at(actor)->shadow + velocity.shadowOffset,
                            sizeof held);
                ASSERT_EQ(held.X, value.X) << "player " << handle << " after " << sets[0] << ", " << sets[1]
                                           << ", " << sets[2];
            }
        }
    }
}

// A condition may read a value that is not replicated, which script code can
// change between one player's walk and the next: here each player's view
// event opens or closes the condition of Count, which changes every pass.
TEST_F(Replication, AConditionOnAnUnreplicatedValueAnswersForEachPlayer) {
    serverWithPlayer(3);
    world->lineClearHook = [](const Vector&, const Vector&) { return true; };
    UObject* actor = spawnAt("EngineTest.NetGateActor", {10, 0, 0});
    UClass* flipPawn = cls("EngineTest.NetFlipPawn");
    UObject* pawns[3];
    for (uint32_t handle = 1; handle <= 3; ++handle) {
        pawns[handle - 1] = spawnAt("EngineTest.NetFlipPawn", {float(handle) * 40, 40, 0});
        // Tells the pawn which actor's condition its view event opens or closes.
        writeField<UObject*>(pawns[handle - 1], flipPawn->propertyOffset("Gated"), actor);
        connection(handle).pawn = pawns[handle - 1];
        connection(handle).loggedIn = true;
    }
    const int64_t count = cls("EngineTest.NetGateActor")->propertyOffset("Count");
    // Offset inside a channel's shadow, while count is the offset inside the actor; the two are
    // not interchangeable.
    const uint64_t held = entryOf(actor->objectClass, "Count").shadowOffset;
    // What each client should have: the step at which its condition was last open, 0 before that.
    int32_t expected[3] = {0, 0, 0};
    std::mt19937 random(5);
    for (int32_t step = 1; step <= 300; ++step) {
        // One bit for each player: with 5 the first and third get this step's number, and the
        // second keeps its old one.
        const unsigned open = unsigned(random() % 8);
        for (int k = 0; k < 3; ++k)
            writeBoolField(pawns[k], flipPawn->propertyOffset("bOpens"), open & (1u << k));
        // Count is the step number, so a wrong value tells from which pass it came.
        writeField<int32_t>(actor, count, step);
        advance(1.0);
        driver->replicate();
        for (uint32_t handle = 1; handle <= 3; ++handle) {
            queued(connection(handle));
            if (open & (1u << (handle - 1))) expected[handle - 1] = step;
            int32_t value;
            std::memcpy(&value, connection(handle).actorChannels.at(actor)->shadow + held, sizeof value);
            // An answer taken over from the player before would give a closed gate the new step or
            // an open one an old step.
            ASSERT_EQ(value, expected[handle - 1]) << "player " << handle << " at " << step << ", gates " << open;
        }
    }
}

// A condition whose code destroys its actor closes the channel the walk is
// writing: the walk ends there, whether called directly or in the server's
// pass (which goes on with the other actors), and a remote call whose
// condition did it opens no channel for the destroyed actor.
TEST_F(Replication, AConditionThatDestroysItsActorEndsTheWalk) {
    UObject* pawn = serverWithPlayer();
    world->lineClearHook = [](const Vector&, const Vector&) { return true; };
    Connection& c = connection(1);
    UClass* type = cls("EngineTest.NetVanishActor");
    // Spawns actors that differ just in whether their condition destroys them; Count 5 is the
    // value a finished walk must have put in the shadow.
    auto vanishing = [&](bool vanish) {
        UObject* actor = spawnAt("EngineTest.NetVanishActor", {10, 0, 0});
        writeField<int32_t>(actor, type->propertyOffset("Count"), 5);
        writeBoolField(actor, type->propertyOffset("bVanish"), vanish);
        return actor;
    };
    UObject* direct = vanishing(true);
    driver->replicateActor(c, driver->openActorChannel(c, direct));
    EXPECT_TRUE(direct->pendingKill);
    // Looked up through the map, because the channel passed to the walk no longer exists.
    EXPECT_FALSE(c.actorChannels.count(direct));

    UObject* inPass = vanishing(true);
    // Spawned behind the vanishing one and otherwise like it, so it shows that the pass carries on
    // after a walk that ended early.
    UObject* staying = vanishing(false);
    advance(1.0);
    driver->replicate();
    EXPECT_TRUE(inPass->pendingKill);
    EXPECT_FALSE(c.actorChannels.count(inPass));
    ASSERT_TRUE(c.actorChannels.count(staying));
    int32_t sent;
    std::memcpy(&sent, c.actorChannels.at(staying)->shadow + entryOf(type, "Count").shadowOffset, sizeof sent);
    // The shadow started with the class default, so 5 can be there just because the walk wrote it.
    EXPECT_EQ(sent, 5);

    UObject* called = vanishing(true);
    // Owned by the player's pawn, so the call is meant for that player's client and its condition
    // is evaluated.
    writeField<UObject*>(called, offsets::Actor::Owner, pawn);
    ScriptCall::forFunction(called, type->findFunction(Name("ClientGone"))).invoke();
    EXPECT_TRUE(called->pendingKill);
    // The condition is asked before a channel is opened; a channel made afterwards would hold a
    // destroyed actor.
    EXPECT_FALSE(c.actorChannels.count(called));
}

// Players whose channels start alike take one walk of an actor in a pass. A
// second driver on the same world walks for each player itself: through
// random changes, closed conditions, lost packets and missed passes, both
// send the same bytes.
TEST_F(Replication, ASharedWalkSendsWhatAWalkOfItsOwnWould) {
    serverWithPlayer(3);
    // Players see actors by turns, so that channels close, open again and
    // fall out of step with each other's.
    int pass = 0;
    // Depends on nothing but the two places and the pass, so both drivers get the same answer.
    // From X 30 to X 40 it gives 1 + 1 + 0 = 2, clear, in pass 0, and 3, blocked, from pass 7 on.
    world->lineClearHook = [&](const Vector& from, const Vector& to) {
        return (int(from.X) / 30 + int(to.X) / 40 + pass / 7) % 3 != 0;
    };
    NetDriver own(nullptr, true);
    own.shareWalks = false;
    own.setWorld(world.get());
    // The world has room for one driver, so it is pointed back to the fixture's after the second
    // driver was attached.
    world->netDriver = driver.get();
    for (uint32_t handle = 1; handle <= 3; ++handle) {
        if (handle > 1) connection(handle).pawn = spawnAt("EngineTest.NetCallPawn", {float(handle) * 40, 40, 0});
        connection(handle).loggedIn = true;
        // A twin of each connection with the same handle and pawn, so both drivers serve the same
        // players in the same state.
        auto copy = std::make_unique<Connection>();
        copy->handle = handle;
        copy->loggedIn = true;
        copy->pawn = connection(handle).pawn;
        own.connections.emplace(handle, std::move(copy));
    }
    UClass* gate = cls("EngineTest.NetGateActor");
    std::vector<UObject*> actors;
    for (int i = 0; i < 6; ++i) {
        actors.push_back(spawnAt("EngineTest.NetGateActor", {float(i) * 30, -40, 0}));
        // Intervals of 0.5 s and 0.125 s against passes 0.25 s apart: the even actors are due in
        // each pass, the odd ones in every second.
        writeField(actors.back(), offsets::Actor::NetUpdateFrequency, i % 2 ? 2.0f : 8.0f);
    }
    std::mt19937 random(7);
    for (; pass < 300; ++pass) {
        for (UObject* actor : actors) {
            // Small ranges make many values stay as they were, so changed and unchanged entries
            // mix in a walk.
            writeField<int32_t>(actor, gate->propertyOffset("Count"), int32_t(random() % 3));
            writeBoolField(actor, gate->propertyOffset("bGate"), random() % 2);
            writeField<uint8_t>(actor, offsets::Actor::DrawType, uint8_t(1 + random() % 2));
            writeField(actor, offsets::Actor::Velocity, Vector{float(random() % 2), 0, 0});
        }
        // Now and then a player misses a pass.
        for (uint32_t handle = 1; handle <= 3; ++handle) {
            connection(handle).loggedIn = random() % 5 != 0;
            // Copied and not drawn again: both drivers must skip the same players.
            own.connections.at(handle)->loggedIn = connection(handle).loggedIn;
        }
        driver->clock += 0.25;
        // Intervals and relevance depend on the clock, so the two have to be equal and not just
        // advance alike.
        own.clock = driver->clock;
        driver->replicate();
        own.replicate();
        for (uint32_t handle = 1; handle <= 3; ++handle) {
            Connection& shared = connection(handle);
            Connection& alone = *own.connections.at(handle);
            shared.channel.update(1 << 20, driver->clock, 0.25);
            alone.channel.update(1 << 20, driver->clock, 0.25);
            // Compares whole datagrams, so a difference in order, grouping or packet numbers fails
            // too, not just one in values.
            ASSERT_EQ(shared.channel.takePackets(), alone.channel.takePackets())
                << "player " << handle << " in pass " << pass;
            // The same packets lost on both sides.
            std::vector<uint16_t> sequences;
            for (const auto& [sequence, updates] : shared.unreliableUpdates)
                sequences.push_back(sequence);
            // Sorted so that the random draws fall on the packets in a fixed order, whatever order
            // the map gives.
            std::sort(sequences.begin(), sequences.end());
            for (uint16_t sequence : sequences) {
                // About a quarter of the packets are reported lost, the same on both sides, which
                // marks entries and drives the channels of the players apart.
                if (random() % 4 != 0) continue;
                shared.channel.lostSequences.push_back(sequence);
                alone.channel.lostSequences.push_back(sequence);
            }
            driver->processAcks(shared);
            own.processAcks(alone);
        }
    }
}

// The client's side of a lost acknowledgement: a packet it keeps unacknowledged
// comes back as lost to the server, whose values go again.
TEST_F(Replication, WithheldAcknowledgementSendsTheValuesAgain) {
    serverWithPlayer();
    Connection& c = connection(1);
    UObject* actor = spawn("EngineTest.NetLayoutActor");
    ActorChannel& channel = driver->openActorChannel(c, actor);
    driver->replicateActor(c, channel);
    // Stands for the client's end of the wire: it receives, and it decides what to acknowledge.
    ReliableChannel client;
    auto deliver = [&](bool acknowledge) {
        c.channel.update(1 << 20, driver->clock, 0.1);
        for (const Bytes& datagram : c.channel.takePackets()) {
            ReceivedPacket packet;
            ASSERT_TRUE(client.receive(datagram.data(), datagram.size(), packet));
            // Receiving does not acknowledge by itself. Packets without unreliable messages are
            // recorded in any case, so just the actor update can be held back.
            if (acknowledge || packet.unreliable.empty()) client.recordReceived(packet.sequence);
        }
    };
    deliver(true);
    writeBoolField(actor, offsets::Actor::bHidden, true);
    driver->replicateActor(c, channel);
    deliver(false); // names what this client cannot resolve yet
    // Changes another property, so the later packet does not carry bHidden and cannot make up for
    // the one withheld.
    writeField(actor, offsets::Actor::DrawType, uint8_t(3));
    driver->replicateActor(c, channel);
    deliver(true);
    // The acknowledgements travel in the client's own datagrams, which the server's channel has to
    // receive before processAcks.
    client.update(1 << 20, driver->clock, 0.1);
    for (const Bytes& datagram : client.takePackets()) {
        ReceivedPacket packet;
        ASSERT_TRUE(c.channel.receive(datagram.data(), datagram.size(), packet));
    }
    driver->processAcks(c);
    const auto& properties = driver->classNetInfo(actor->objectClass).properties;
    const size_t hidden = size_t(&entryOf(actor->objectClass, "bHidden") - properties.data());
    // The server saw a later packet confirmed and this one not, and so marks the value it carried.
    EXPECT_EQ(channel.dirty[hidden], 1);
}

// Over lossy transports both ways: a reliable call arrives exactly once, an
// unreliable one at most once.
TEST_F(Replication, CallsOverLossyTransports) {
    // Set before the server starts. The setting lives in the environment, outside the driver.
    setenv("VC_NET_LOSS", "30", 1);
    World& w = serverWorld();
    // The player who logs in must get a pawn whose class declares the calls made below.
    writeField<UObject*>(w.game, offsets::GameInfo::DefaultPlayerClass, cls("EngineTest.NetCallPawn"));
    startServer();
    test::PeerLink& link = loggedIn("NetMap?Name=P");
    Connection* connection = connectionOf(link);
    ASSERT_TRUE(connection && connection->pawn);
    UObject* pawn = connection->pawn;
    const ClassNetInfo& info = driver->classNetInfo(pawn->objectClass);
    auto indexOf = [&](const char* name) {
        // The position in the layout's function list, which is what a call message carries; a
        // missing name gives the size of the list.
        return uint32_t(std::find(info.functions.begin(), info.functions.end(), Name(name)) - info.functions.begin());
    };
    auto callsOf = [&](const char* name) {
        int count = 0;
        for (const Bytes& m : link.messagesOf(MessageKind::RemoteCall)) {
            MessageReader r(m.data() + 1, m.size() - 1);
            // Skips the net id; the number after it is the function's.
            r.readPacked();
            if (r.readPacked() == indexOf(name)) ++count;
        }
        return count;
    };
    ScriptCall hear = ScriptCall::forFunction(pawn, pawn->objectClass->findFunction(Name("ClientHear")));
    hear.addString("once").invoke();
    ScriptCall::forFunction(pawn, pawn->objectClass->findFunction(Name("SimCheer"))).invoke();
    // On the server the calls are sent and not run, so the pawn has recorded nothing.
    EXPECT_TRUE(test::recordedNamesOn(pawn).empty());
    // A lost packet delays the reliable call until it is sent again, so the wait is for a result
    // and not for a number of rounds.
    EXPECT_TRUE(test::runUntil(*driver, peer, [&] { return callsOf("ClientHear") > 0; }));
    // Further rounds give a repeated packet time to arrive, so that a call delivered twice would
    // be counted.
    test::runRounds(*driver, peer, 100);
    EXPECT_EQ(callsOf("ClientHear"), 1);
    // The unreliable call is not repeated after a loss, so 0 is as right as 1.
    EXPECT_LE(callsOf("SimCheer"), 1);
    unsetenv("VC_NET_LOSS");
    // The environment and the settings read from it are shared by the whole process, so both are
    // put back for the tests that follow.
    detail::resetFaultSettings();
}

// Turns the fixture into a client with one logged-in connection and builds a server's messages by
// hand, so that malformed ones can be tried too.
class ClientReplication : public Replication {
protected:
    void SetUp() override {
        Replication::SetUp();
        // Replaces world and driver, so pointers taken from the setup before it are void.
        driverOn(false, 1);
        driver->connections.at(1)->loggedIn = true;
    }

    // The connection's name index of the object, announced as the server would.
    uint32_t named(UObject* object) {
        std::vector<UObject*>& names = connection(1).receivedNames;
        names.push_back(object);
        // Indices start at 1: the first object gives 1, its place in the list plus one.
        return uint32_t(names.size());
    }

    Bytes head(uint32_t id, uint8_t flags) {
        Bytes m{uint8_t(MessageKind::Actor)};
        // An actor message starts with kind, packed id and flags; what follows depends on the
        // flags.
        writePacked(m, id);
        m.push_back(flags);
        return m;
    }
    Bytes spawnMessage(uint32_t id, UClass* type, const Vector& at, const Rotator& rotation) {
        Bytes m = head(id, 1);
        // A byte other than 0 says that an object index follows. The location and rotation after
        // it are read for flags 1 only.
        m.push_back(1);
        writePacked(m, named(type));
        writeVector(m, at);
        writeRotator(m, rotation);
        return m;
    }
    // Takes the message by value, because the closing 0 is added to it here.
    void receive(Bytes m, bool end = true) {
        if (end) writePacked(m, 0);
        MessageReader r(m.data() + 1, m.size() - 1);
        driver->receiveActor(connection(1), r);
    }
    // A copy of the class made by id.
    UObject* copyOf(uint32_t id, const char* className, const Vector& at = {}) {
        receive(spawnMessage(id, cls(className), at, {}));
        auto found = driver->actorOfNetId.find(id);
        // Null when the driver refused the message or could not make a copy, so callers can assert
        // on it.
        return found == driver->actorOfNetId.end() ? nullptr : found->second;
    }
};

TEST_F(ClientReplication, FirstMessagesMakeTheCopies) {
    UClass* type = cls("EngineTest.NetCallPawn");
    Bytes m = spawnMessage(7, type, {40, 50, 60}, {0, 16384, 0});
    record(m, connection(1), type, "ServerValue", int32_t(12));
    receive(m);
    UObject* copy = driver->actorOfNetId.at(7);
    EXPECT_EQ(readField<Vector>(copy, offsets::Actor::Location).Z, 60.0f);
    EXPECT_EQ(readField<Rotator>(copy, offsets::Actor::Rotation).Yaw, 16384);
    // The message has no role record, so the copy has the class defaults with the two roles
    // traded: a proxy here, authority on the server.
    EXPECT_EQ(readField<uint8_t>(copy, offsets::Actor::Role), ActorRole::SimulatedProxy);
    EXPECT_EQ(readField<uint8_t>(copy, offsets::Actor::RemoteRole), ActorRole::Authority);
    EXPECT_EQ(test::recordedNamesOn(copy), std::vector<std::string>{"PostNetBeginPlay"});
    // The event saw 12, so the values of the first message are in place before PostNetBeginPlay
    // runs.
    EXPECT_EQ(test::recordedEvents().back().value, 12.0f);
    // The first message is behind this channel, so what follows counts as an update.
    EXPECT_FALSE(connection(1).actorChannels.at(copy)->initial);

    // By reference: the map actor, no event.
    UObject* fixed = spawn("EngineTest.NetCallPawn");
    writeBoolField(fixed, offsets::Actor::bNoDelete, true);
    // Spawning may have recorded events, and the check below is about the message alone.
    test::recordedEvents().clear();
    Bytes byReference = head(8, 3);
    byReference.push_back(1);
    writePacked(byReference, named(fixed));
    receive(byReference);
    EXPECT_EQ(driver->actorOfNetId.at(8), fixed);
    EXPECT_TRUE(test::recordedEvents().empty());

    // Not an actor class: the id is ignored, later updates quietly.
    receive(spawnMessage(9, cls("Engine.Canvas"), {}, {}));
    EXPECT_FALSE(driver->actorOfNetId.count(9));
    EXPECT_TRUE(connection(1).ignoredNetIds.count(9));
    // Cleared by hand, since the driver sets it and the checks must tell which message did so.
    driver->unresolvedReference = false;
    receive(head(9, 0));
    // An ignored id is a known one. Treating it as unresolved would have the client wait for an
    // actor it has already turned down.
    EXPECT_FALSE(driver->unresolvedReference);
    // An unknown id is unresolved.
    receive(head(10, 0));
    EXPECT_TRUE(driver->unresolvedReference);

    // A wire number past the layout stops the message; what came before stays.
    Bytes update = head(7, 0);
    record(update, connection(1), type, "ServerValue", int32_t(20));
    // Wire numbers run from 1 to the number of entries, so this is the first one outside.
    writePacked(update, uint32_t(driver->classNetInfo(type).properties.size() + 1));
    record(update, connection(1), type, "ClientValue", int32_t(30));
    receive(update);
    EXPECT_EQ(value<int32_t>(copy, "ServerValue"), 20);
    // The length of the unknown record cannot be told, so nothing after it can be read:
    // ClientValue keeps 0.
    EXPECT_EQ(value<int32_t>(copy, "ClientValue"), 0);
}

TEST_F(ClientReplication, ReceivedMovementGoesThroughTheWorld) {
    UClass* type = cls("EngineTest.NetCallPawn");
    struct Row {
        float gap;
        // A gap of 30 or 50 is closed in part and the copy glides on from there, while at 150 it
        // is put on the received place at once.
        float expected; // where the copy ends, along X from the old location
    } rows[] = {{30, 25.5f}, {50, 17.5f}, {150, 150}};
    uint32_t id = 20;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gap);
        // A lane for each row, at Y 300, 600 and 900, keeps the copies from colliding with one
        // another.
        const float lane = 300.0f * float(id - 19);
        UObject* copy = copyOf(id, "EngineTest.NetCallPawn", {0, lane, 0});
        ASSERT_NE(copy, nullptr);
        // Set before the update arrives, since the correction of a small gap takes the copy's
        // speed into account.
        writeField(copy, offsets::Actor::Velocity, Vector{100, 0, 0});
        Bytes m = head(id, 0);
        record(m, connection(1), type, "Location", Vector{row.gap, lane, 0});
        receive(m);
        EXPECT_NEAR(readField<Vector>(copy, offsets::Actor::Location).X, row.expected, 0.01f);
        ++id;
    }

    // Compact animation state, collision and base.
    UObject* copy = copyOf(30, "EngineTest.NetCallPawn", {0, 0, 0});
    UObject* base = copyOf(31, "EngineTest.NetLayoutActor", {0, 0, -100});
    Bytes m = head(30, 0);
    // Frame and last frame are scaled by 10000: 1000 gives AnimFrame 0.1, and -5000 gives AnimLast
    // 0.5, its sign not being part of the value.
    const float anim[4] = {1000, 500, 2000, -5000};
    const ClassNetInfo::Property& simAnim = entryOf(type, "SimAnim");
    writePacked(m, uint32_t(simAnim.wireIndex + 1));
    // Written directly because the four numbers are one value, given by the address of the array.
    driver->writeProperty(m, connection(1), simAnim.property, anim);
    record(m, connection(1), type, "CollisionRadius", 33.0f);
    record(m, connection(1), type, "bCollideActors", uint32_t(0));
    record(m, connection(1), type, "Base", base);
    receive(m);
    EXPECT_NEAR(readField<float>(copy, offsets::Actor::AnimLast), 0.5f, 1e-6f);
    EXPECT_TRUE(readBoolField(copy, offsets::Actor::bAnimLoop));
    EXPECT_NEAR(readField<float>(copy, offsets::Actor::AnimFrame), 0.1f, 1e-6f);
    EXPECT_EQ(readField<float>(copy, offsets::Actor::CollisionRadius), 33.0f);
    EXPECT_FALSE(readBoolField(copy, offsets::Actor::bCollideActors));
    EXPECT_EQ(readField<UObject*>(copy, offsets::Actor::Base), base);

    // A mover's interpolation state.
    UClass* moverType = cls("EngineTest.MoveTestMover");
    UObject* mover = copyOf(32, "EngineTest.MoveTestMover");
    ASSERT_NE(mover, nullptr);
    Bytes mm = head(32, 0);
    // Progress and rate are sent in hundredths: 50 gives 0.5 and 20 gives 0.2. The third number
    // packs two keys, 258 = 1 * 256 + 2: from key 1 to key 2.
    record(mm, connection(1), moverType, "SimInterpolate", Vector{50, 20, 258});
    receive(mm);
    EXPECT_NEAR(readField<float>(mover, offsets::Actor::PhysAlpha), 0.5f, 1e-6f);
    EXPECT_NEAR(readField<float>(mover, offsets::Actor::PhysRate), 0.2f, 1e-6f);
    EXPECT_EQ(readField<uint8_t>(mover, offsets::Mover::KeyNum), 2);
    EXPECT_EQ(readField<uint8_t>(mover, offsets::Mover::PrevKeyNum), 1);
    EXPECT_EQ(readField<uint8_t>(mover, offsets::Actor::Physics), 9);
    EXPECT_TRUE(readBoolField(mover, offsets::Actor::bInterpolating));
}

TEST_F(ClientReplication, OwnPawnIsPossessedAndCopiesGoOnlyByClose) {
    UClass* type = cls("EngineTest.NetCallPawn");
    auto ownedPawn = [&](uint32_t id) {
        Bytes m = spawnMessage(id, type, {}, {});
        // bNetOwner is how the server tells a client that this pawn is its own.
        record(m, connection(1), type, "bNetOwner", uint32_t(1));
        receive(m);
        return driver->actorOfNetId.at(id);
    };
    UObject* first = ownedPawn(40);
    EXPECT_EQ(world->localPlayer, first);
    UObject* second = ownedPawn(41);
    // The client already has a player, so a second owned pawn does not take its place.
    EXPECT_EQ(world->localPlayer, first);
    EXPECT_NE(second, first);

    // Scripts cannot destroy a proxy; the close message does, but not a map actor.
    ASSERT_EQ(readField<uint8_t>(second, offsets::Actor::Role), ActorRole::SimulatedProxy);
    EXPECT_FALSE(world->destroyActor(second));
    EXPECT_FALSE(second->pendingKill);
    // Builds the message a server sends and hands it over without its kind byte, which the
    // receiver does not expect.
    auto close = [&](uint32_t id) {
        Bytes m{uint8_t(MessageKind::ActorClose)};
        writePacked(m, id);
        MessageReader r(m.data() + 1, m.size() - 1);
        driver->receiveActorClose(r);
    };
    close(41);
    EXPECT_TRUE(second->pendingKill);
    EXPECT_FALSE(driver->actorOfNetId.count(41));
    UObject* fixed = spawn("EngineTest.NetCallPawn");
    writeBoolField(fixed, offsets::Actor::bNoDelete, true);
    // Gives the map actor the role the copies have, so that its role cannot be what saves it from
    // the close.
    writeField<uint8_t>(fixed, offsets::Actor::Role, ActorRole::SimulatedProxy);
    Bytes byReference = head(42, 3);
    byReference.push_back(1);
    writePacked(byReference, named(fixed));
    receive(byReference);
    close(42);
    EXPECT_FALSE(fixed->pendingKill);
    // The id is forgotten even though the actor stays, so it can be named again later.
    EXPECT_FALSE(driver->actorOfNetId.count(42));
}

// A server may name any object for a copy to adopt; only an actor that this
// client's level keeps for good is taken, so the close that follows destroys
// nothing the client needs (a class's defaults above all).
TEST_F(ClientReplication, ByReferenceAdoptsOnlyLastingActorsOfTheOwnLevel) {
    UClass* type = cls("EngineTest.NetCallPawn");
    UObject* defaults = type->defaultObject.get();
    // The row for the defaults would prove nothing with a null object.
    ASSERT_NE(defaults, nullptr);
    UObject* spawned = spawn("EngineTest.NetCallPawn");
    UObject* lasting = spawn("EngineTest.NetCallPawn");
    writeBoolField(lasting, offsets::Actor::bNoDelete, true);
    UObject* stat = spawn("EngineTest.NetCallPawn");
    writeBoolField(stat, offsets::Actor::bStatic, true);
    // An actor of no world: made like the level's, but never entered in it.
    UObject* elsewhere = objects::constructObject(type, objects::findOrCreatePackage(Name("Transient")), Name(), 0);
    // Carries the flag that makes a level's actor acceptable, so the missing world is the one
    // reason to turn it down.
    writeBoolField(elsewhere, offsets::Actor::bNoDelete, true);
    struct Row {
        // The two flags qualify an actor separately; the first three rows each lack one
        // requirement.
        const char* what;
        UObject* named;
        bool adopted;
    } rows[] = {
        {"defaults", defaults, false},   {"spawned", spawned, false}, {"other level", elsewhere, false},
        {"bNoDelete", lasting, true},    {"bStatic", stat, true},
    };
    uint32_t id = 60;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes byReference = head(id, 3);
        byReference.push_back(1);
        writePacked(byReference, named(row.named));
        receive(byReference);
        EXPECT_EQ(driver->actorOfNetId.count(id), row.adopted ? 1u : 0u);
        // A refused id is noted as ignored, so later updates for it are dropped quietly. Each id
        // must be in exactly one of the two places.
        EXPECT_EQ(connection(1).ignoredNetIds.count(id), row.adopted ? 0u : 1u);
        Bytes close{uint8_t(MessageKind::ActorClose)};
        writePacked(close, id);
        MessageReader r(close.data() + 1, close.size() - 1);
        // The close comes for refused ids too, and neither kind of object may be destroyed by it.
        driver->receiveActorClose(r);
        EXPECT_FALSE(row.named->pendingKill);
        ++id;
    }
    // Spawning reads the class's defaults, so this still works only if they survived the closes
    // above.
    EXPECT_NE(spawn("EngineTest.NetCallPawn"), nullptr);
}

// The ids a client ignores stop growing at their limit; a close still
// forgets one, which makes room again.
TEST_F(ClientReplication, IgnoredNetIdsStayBounded) {
    std::unordered_set<uint32_t>& ignored = connection(1).ignoredNetIds;
    // Stops one short of the limit and uses ids from 1000 up, so the small ids below are new to
    // the set.
    for (uint32_t id = 1000; ignored.size() < NetDriver::kMaxIgnoredNetIds - 1; ++id)
        ignored.insert(id);
    struct Row {
        uint32_t id;
        size_t size;
    } rows[] = {{1, NetDriver::kMaxIgnoredNetIds}, {2, NetDriver::kMaxIgnoredNetIds}};
    // Id 1 takes the last place; id 2 finds the set full and is not remembered, so the size stays
    // the same.
    for (const Row& row : rows) {
        // Canvas is not an actor class, which makes the client ignore the id.
        receive(spawnMessage(row.id, cls("Engine.Canvas"), {}, {}));
        EXPECT_EQ(ignored.size(), row.size) << row.id;
    }
    EXPECT_TRUE(ignored.count(1));
    EXPECT_FALSE(ignored.count(2));
    Bytes close{uint8_t(MessageKind::ActorClose)};
    writePacked(close, 1u);
    MessageReader r(close.data() + 1, close.size() - 1);
    driver->receiveActorClose(r);
    receive(spawnMessage(3, cls("Engine.Canvas"), {}, {}));
    EXPECT_TRUE(ignored.count(3));
    // Closing 1 freed one place and 3 took it, so the set is full again and not larger.
    EXPECT_EQ(ignored.size(), NetDriver::kMaxIgnoredNetIds);
}

TEST_F(Replication, ServerTakesOnlyAllowedValuesOfTheClientsOwnPawn) {
    UObject* pawn = serverWithPlayer();
    UClass* type = pawn->objectClass;
    Connection& c = connection(1);
    // Has an open channel on this connection but does not belong to the player.
    UObject* stranger = spawn("EngineTest.NetCallPawn");
    ActorChannel& own = driver->openActorChannel(c, pawn);
    // As though the first message had gone out, so that the channel's state is no reason to refuse
    // the values.
    own.initial = false;
    driver->openActorChannel(c, stranger).initial = false;
    UObject* unseen = spawn("EngineTest.NetCallPawn");
    driver->openActorChannel(connection(1), unseen);
    const uint32_t unseenId = driver->netIdOfActor.at(unseen);
    // The driver still knows the id, but this connection has no channel for it, so the two checks
    // can be told apart.
    c.actorChannels.erase(unseen);

    auto send = [&](UObject* actor, uint32_t id, uint8_t flags) {
        Bytes m{uint8_t(MessageKind::Actor)};
        writePacked(m, id);
        m.push_back(flags);
        // One value the server alone decides and one that the client may set, in a single message,
        // so that skipping the first must not lose the second.
        record(m, c, type, "ServerValue", int32_t(5));
        record(m, c, type, "ClientValue", int32_t(6));
        writePacked(m, 0);
        MessageReader r(m.data() + 1, m.size() - 1);
        driver->receiveActor(c, r);
        return std::pair{value<int32_t>(actor, "ServerValue"), value<int32_t>(actor, "ClientValue")};
    };
    // The pair is ServerValue and ClientValue: just the 6 arrives, and the 5 before it is read and
    // dropped.
    EXPECT_EQ(send(pawn, own.netId, 0), std::pair(0, 6));
    EXPECT_EQ(send(stranger, driver->netIdOfActor.at(stranger), 0), std::pair(0, 0));
    // Back to 0, or the 6 from the accepted message would hide that the next one is refused.
    value<int32_t>(pawn, "ClientValue") = 0;
    // Flags 1 announce a first message, which a server does not take from a client, even for the
    // client's own pawn.
    EXPECT_EQ(send(pawn, own.netId, 1), std::pair(0, 0));
    EXPECT_EQ(send(unseen, unseenId, 0), std::pair(0, 0));
}

TEST_F(Replication, RemoteCallsGoWhereTheirRolesAndConditionsSay) {
    UObject* pawn = serverWithPlayer();
    UClass* type = pawn->objectClass;
    Connection& c = connection(1);
    UFunction* twice = type->findFunction(Name("Twice"));
    UFunction* hear = type->findFunction(Name("ClientHear"));
    ASSERT_TRUE(twice && hear);
    // Static, non-actor and deleted: always here.
    EXPECT_FALSE(driver->processRemoteCall(pawn, twice, nullptr));
    EXPECT_FALSE(driver->processRemoteCall(cls("Engine.Actor"), hear, nullptr));
    writeBoolField(pawn, offsets::Actor::bDeleteMe, true);
    EXPECT_FALSE(driver->processRemoteCall(pawn, hear, nullptr));
    // Taken back, because the calls below need a live pawn.
    writeBoolField(pawn, offsets::Actor::bDeleteMe, false);

    // A server's call for a pawn whose client has no channel: the actor first.
    queued(c);
    ScriptCall call = ScriptCall::forFunction(pawn, hear);
    call.addString("hello").invoke();
    // The call went out instead of running here.
    EXPECT_TRUE(test::recordedNamesOn(pawn).empty());
    std::vector<Bytes> messages = queued(c);
    std::vector<uint8_t> kinds;
    for (const Bytes& m : messages)
        if (m[0] != uint8_t(MessageKind::ObjectName)) kinds.push_back(m[0]);
    // The actor's message must come before the call, or the client could not resolve the net id in
    // it. Names of objects are left out of the comparison.
    EXPECT_EQ(kinds, (std::vector<uint8_t>{6, 8}));
    Bytes expected{uint8_t(MessageKind::RemoteCall)};
    // A call is its kind, the actor's id, the function's position in the sorted list and then the
    // arguments, with no end mark.
    writePacked(expected, c.actorChannels.at(pawn)->netId);
    const ClassNetInfo& info = driver->classNetInfo(type);
    writePacked(expected, uint32_t(std::find(info.functions.begin(), info.functions.end(), Name("ClientHear")) -
                                   info.functions.begin()));
    writeString(expected, "hello");
    EXPECT_EQ(messages.back(), expected);

    // Below authority on a server a holding condition finds no client: nothing
    // is sent and the call runs here.
    writeField<uint8_t>(pawn, offsets::Actor::Role, ActorRole::AutonomousProxy);
    EXPECT_FALSE(driver->processRemoteCall(pawn, type->findFunction(Name("ServerNudge")), nullptr));
    // False alone could hide a message that was sent as well, so the queue is checked too.
    EXPECT_TRUE(queued(c).empty());
}

TEST_F(ClientReplication, ClientCallsAreSentOrRunByRoleAndCondition) {
    UClass* type = cls("EngineTest.NetCallPawn");
    UObject* own = copyOf(50, "EngineTest.NetCallPawn");
    ASSERT_NE(own, nullptr);
    // The copy arrives as a simulated proxy; a player's own pawn has this role, and the direction
    // of a call depends on it.
    writeField<uint8_t>(own, offsets::Actor::Role, ActorRole::AutonomousProxy);
    world->localPlayer = own;
    test::recordedEvents().clear();
    // Drops what the setup queued, so the calls counted below are those of this test.
    queued(connection(1));
    ScriptCall say = ScriptCall::forFunction(own, type->findFunction(Name("ServerSay")));
    say.addString("hi").addVector({1, 2, 3}).addObject(own).invoke();
    ScriptCall hear = ScriptCall::forFunction(own, type->findFunction(Name("ClientHear")));
    hear.addString("x").invoke();
    // ServerSay was sent and not run, ClientHear ran here and was not sent; the single message
    // below is the other half of this.
    EXPECT_EQ(test::recordedNamesOn(own), std::vector<std::string>{"ClientHear"});
    std::vector<Bytes> calls = ofKind(queued(connection(1)), MessageKind::RemoteCall);
    ASSERT_EQ(calls.size(), 1u);
    MessageReader r(calls[0].data() + 1, calls[0].size() - 1);
    // A client names its pawn by the id the server gave it.
    EXPECT_EQ(r.readPacked(), 50u);

    // A simulated proxy runs simulated functions only.
    UObject* proxy = copyOf(51, "EngineTest.NetCallPawn");
    test::recordedEvents().clear();
    ScriptCall::forFunction(proxy, type->findFunction(Name("LocalPlain"))).invoke();
    ScriptCall::forFunction(proxy, type->findFunction(Name("LocalSim"))).invoke();
    // LocalPlain is skipped without a message: a simulated proxy leaves such code to the server.
    EXPECT_EQ(test::recordedNamesOn(proxy), std::vector<std::string>{"LocalSim"});
}

TEST_F(Replication, ReceivedCallsAreCheckedBeforeTheyRun) {
    UObject* pawn = serverWithPlayer();
    UClass* type = pawn->objectClass;
    Connection& c = connection(1);
    ActorChannel& own = driver->openActorChannel(c, pawn);
    UObject* stranger = spawn("EngineTest.NetCallPawn");
    // Has the role a player's pawn has, so that ownership is what must stop the call to it.
    writeField<uint8_t>(stranger, offsets::Actor::RemoteRole, ActorRole::AutonomousProxy);
    ActorChannel& other = driver->openActorChannel(c, stranger);
    const ClassNetInfo& info = driver->classNetInfo(type);
    auto indexOf = [&](const char* name) {
        return uint32_t(std::find(info.functions.begin(), info.functions.end(), Name(name)) - info.functions.begin());
    };
    // Without a kind byte, as receiveCall expects it. With full false the message stops after the
    // text, two arguments short.
    auto callMessage = [&](uint32_t id, uint32_t index, bool full) {
        Bytes m;
        writePacked(m, id);
        writePacked(m, index);
        writeString(m, "words");
        if (full) {
            const std::vector<UProperty*>& parameters = type->findFunction(Name("ServerSay"))->parameters;
            const Vector where{4, 5, 6};
            driver->writeProperty(m, c, parameters.at(1), &where);
            driver->writeProperty(m, c, parameters.at(2), &stranger);
        }
        return m;
    };
    auto deliver = [&](const Bytes& m) {
        test::recordedEvents().clear();
        MessageReader r(m);
        driver->receiveCall(c, r);
        // Counts events on both pawns, so a call that ran on the wrong one is noticed too.
        return test::recordedNamesOn(pawn).size() + test::recordedNamesOn(stranger).size();
    };
    // One past the last function: an index equal to the size must be refused before the list is
    // read.
    EXPECT_EQ(deliver(callMessage(own.netId, uint32_t(info.functions.size()), true)), 0u);
    EXPECT_EQ(deliver(callMessage(other.netId, indexOf("ServerSay"), true)), 0u);
    // ClientHear goes from server to client, so a client may not call it even on its own pawn.
    EXPECT_EQ(deliver(callMessage(own.netId, indexOf("ClientHear"), false)), 0u);
    // The arguments are read in full before the function runs, so a message cut short has no
    // effect.
    EXPECT_EQ(deliver(callMessage(own.netId, indexOf("ServerSay"), false)), 0u);
    // The same call with all its arguments runs once, which shows that the refusals above had the
    // reasons named there.
    EXPECT_EQ(deliver(callMessage(own.netId, indexOf("ServerSay"), true)), 1u);
    EXPECT_EQ(value<std::string>(pawn, "HeardText"), "words");
    const test::RecordedEvent& said = test::recordedEvents().back();
    // The object argument was sent as a reference and resolves on the server to the actor itself.
    EXPECT_EQ(said.other, stranger);
}

TEST_F(ClientReplication, UnknownCallTargetsAreUnresolved) {
    Bytes m;
    // No actor has this id on the client, so the driver must report it as unresolved and not drop
    // the call as handled.
    writePacked(m, 77);
    writePacked(m, 0);
    // Cleared first, so that the check sees what this message did.
    driver->unresolvedReference = false;
    MessageReader r(m);
    driver->receiveCall(connection(1), r);
    EXPECT_TRUE(driver->unresolvedReference);
}

} // namespace
} // namespace vc::net
