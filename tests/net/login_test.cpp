#include "engine/core/class.h"
#include "engine/core/erasure.h"
#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/name_table.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/core/struct.h"
#include "engine/natives/input_bindings.h"
#include "engine/net/net_driver.h"
#include "engine/net/reliable_channel.h"
#include "engine/vm/native_args.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "engine/world/actor_role.h"
#include "tests/net/net_test_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vc::net {
namespace {

using test::PeerLink;
using test::recordedEvents;
using test::runUntil;

// Spawns as the map game does, then makes the pawn a dumb proxy, so that the
// roles the login sets are told apart from the class's own.
void spawnDumbProxy(UObject* self, Frame& frame, void* result) {
    test::spawnActorOfNative(self, frame, result);
    if (UObject* spawned = *static_cast<UObject**>(result))
        writeField<uint8_t>(spawned, offsets::Actor::RemoteRole, ActorRole::DumbProxy);
}

// A game's Login that returns a pawn of no player class, with an Error text.
void loginReturningAPawn(UObject*, Frame& frame, void* result) {
    frame.endParms();
    const UFunction* login = vm::registry().currentNative;
    *reinterpret_cast<std::string*>(frame.locals + login->parameters[2]->offset) = "not a player";
    UObject* pawn = currentWorld()->spawnActor(objects::findClass("EngineTest.ReachTestPawn"), nullptr, Name(), {},
                                               {}, nullptr, true, nullptr, false);
    vm::writeResult(result, pawn);
}

// A game's Login that returns its player class's default object: a PlayerPawn
// that is in no world's actor list.
void loginReturningADefault(UObject*, Frame& frame, void* result) {
    frame.endParms();
    const UFunction* login = vm::registry().currentNative;
    *reinterpret_cast<std::string*>(frame.locals + login->parameters[2]->offset) = "no pawn here";
    vm::writeResult(result, objects::findClass("EngineTest.MapTestPlayer")->defaultObject.get());
}

// Queues the events a test gives and answers fixed link figures.
class LoginTransport final : public Transport {
public:
    void send(uint32_t, const Bytes&) override { ++sends; }
    void disconnect(uint32_t) override { ++disconnects; }
    std::vector<TransportEvent> poll() override { return std::exchange(events, {}); }
    std::string remoteAddress(uint32_t) override { return "10.0.0.1:1"; }
    int ping(uint32_t) override { return 7; }
    int packetLossPercent(uint32_t) override { return 3; }

    std::vector<TransportEvent> events;
    int sends = 0, disconnects = 0;
};

class LoginTest : public test::NetDriverTest {};

TEST_F(LoginTest, ServerLoginRaisesTheGamesEventsInOrder) {
    vm::registerNamedNative("MapTestGame", "SpawnActorOf", "Actor(class<Actor>)", spawnDumbProxy);
    World& w = serverWorld();
    NetDriver& server = startServer();
    PeerLink& link = loggedIn("NetMap?Name=P");
    Connection* connection = connectionOf(link);
    ASSERT_NE(connection, nullptr);
    UObject* pawn = connection->pawn;
    ASSERT_NE(pawn, nullptr);
    EXPECT_TRUE(connection->loggedIn);

    std::vector<std::pair<std::string, float>> calls;
    for (const test::RecordedEvent& event : recordedEvents())
        calls.emplace_back(event.name, event.on == pawn ? event.value : -1.0f);
    // Roles 4 and 3 (value Role * 10 + RemoteRole) from TravelPreAccept on.
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, float>>{{"PreLogin", -1},
                                                                 {"Login", -1},
                                                                 {"Possess", 41},
                                                                 {"TravelPreAccept", 43},
                                                                 {"AcceptInventory", -1},
                                                                 {"TravelPostAccept", 43},
                                                                 {"PostLogin", -1}}));
    const std::string address = transport->remoteAddress(serverHandle[&link]);
    EXPECT_EQ(address.rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(value<std::string>(w.game, "PreLoginAddress"), address);
    EXPECT_EQ(value<std::string>(w.game, "PreLoginOptions"), "NetMap?Name=P");
    EXPECT_EQ(pawn->objectClass, cls("EngineTest.MapTestPlayer"));

    UObject* player = connection->netConnection;
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->objectClass->name.toString(), "NetConnection");
    EXPECT_EQ(player->outer, objects::findOrCreatePackage(Name("Transient")));
    EXPECT_EQ(readField<UObject*>(pawn, offsets::PlayerPawn::Player), player);
    EXPECT_EQ(readField<UObject*>(player, offsets::Player::Actor), pawn);
    EXPECT_EQ(readField<int32_t>(player, offsets::Player::CurrentNetSpeed), server.maxClientRate);

    // A second player: its own object under its own name; the queries see both.
    PeerLink& second = loggedIn("NetMap?Name=Q");
    Connection* secondConnection = connectionOf(second);
    ASSERT_TRUE(secondConnection && secondConnection->pawn);
    EXPECT_NE(secondConnection->netConnection->name, player->name);
    EXPECT_EQ(server.playerPawns().size(), 2u);
    EXPECT_EQ(server.connectionStats().size(), 2u);
    EXPECT_EQ(server.connectionOfPawn(pawn), connection);
    EXPECT_EQ(server.remoteAddressOf(pawn), address);
    EXPECT_EQ(server.pingOf(pawn), transport->ping(serverHandle[&link]));
    EXPECT_EQ(server.remoteAddressOf(nullptr), "");
    EXPECT_EQ(server.pingOf(nullptr), 0);
    ASSERT_TRUE(w.destroyActor(secondConnection->pawn));
    EXPECT_EQ(server.playerPawns(), std::vector<UObject*>{pawn});
}

TEST_F(LoginTest, RefusedLoginsSendTheirTextAndMakeNoPawn) {
    World& w = serverWorld();
    startServer();
    UObject* game = w.game;
    UFunction* login = game->objectClass->findFunction(Name("Login"));
    ASSERT_NE(login, nullptr);
    struct Row {
        const char* what;
        std::function<void()> arrange;
        const char* text;
        bool loginCalled;
    } rows[] = {
        {"PreLogin error",
         [&] {
             setText(w.game, "bRefusePreLogin", "True");
             setText(w.game, "RefusalText", "\"Go away\"");
         },
         "Go away", false},
        {"Login returns None",
         [&] {
             setText(w.game, "bRefuseLogin", "True");
             setText(w.game, "RefusalText", "\"Server full\"");
         },
         "Server full", true},
        {"no class", [&] { writeField<UObject*>(w.game, offsets::GameInfo::DefaultPlayerClass, nullptr); },
         "Login failed", false},
        // The base game only declares the event.
        {"no Login function",
         [&] {
             w.game = w.spawnActor(cls("Engine.GameInfo"), nullptr, Name(), {}, {}, nullptr, true, nullptr, false);
             writeField<UObject*>(w.game, offsets::GameInfo::DefaultPlayerClass, cls("EngineTest.MapTestPlayer"));
         },
         "Login failed", false},
        // A returned pawn of no player class counts as none.
        {"not a PlayerPawn",
         [&] {
             writeField<UObject*>(w.game, offsets::GameInfo::DefaultPlayerClass, cls("EngineTest.ReachTestPawn"));
             login->hook = loginReturningAPawn;
         },
         "not a player", false},
        // A pawn outside the world's actor list counts as none.
        {"not in the world", [&] { login->hook = loginReturningADefault; }, "no pawn here", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.arrange();
        recordedEvents().clear();
        PeerLink& link = loggedIn("NetMap?Name=P");
        EXPECT_EQ(link.messagesOf(MessageKind::Failure), std::vector<Bytes>{failureMessage(row.text)});
        Connection* connection = connectionOf(link);
        ASSERT_NE(connection, nullptr);
        EXPECT_FALSE(connection->loggedIn);
        EXPECT_EQ(connection->pawn, nullptr);
        EXPECT_EQ(connection->netConnection, nullptr);
        bool loginRecorded = false;
        for (const test::RecordedEvent& event : recordedEvents())
            loginRecorded = loginRecorded || event.name == "Login";
        EXPECT_EQ(loginRecorded, row.loginCalled);
        w.game = game;
        setText(w.game, "bRefusePreLogin", "False");
        setText(w.game, "bRefuseLogin", "False");
        login->hook = nullptr;
        writeField<UObject*>(w.game, offsets::GameInfo::DefaultPlayerClass, cls("EngineTest.MapTestPlayer"));
    }
}

TEST_F(LoginTest, ClassOptionNamesAnOpenPlayerClass) {
    objects::Registry& registry = objects::registry();
    ASSERT_EQ(objects::findLinker(Name("Gorvane")), nullptr);
    const size_t linkers = registry.linkers.size();
    // A package that is not open is not opened for a peer.
    EXPECT_EQ(loginPlayerClass("Map?Class=Gorvane.TMale1"), nullptr);
    EXPECT_EQ(registry.linkers.size(), linkers);
    EXPECT_EQ(objects::findLinker(Name("Gorvane")), nullptr);

    ASSERT_NE(objects::loadPackageLinker(Name("Gorvane")), nullptr);
    UClass* male = cls("Gorvane.TMale1");
    ASSERT_NE(male, nullptr);
    const std::pair<const char*, UClass*> rows[] = {
        {"Map?Name=P?class=Gorvane.TMale1", male},
        {"Map?Class=TMale1", nullptr},
        {"Map?Class=Engine.Pawn?Class=Gorvane.TMale1", nullptr}, // only the first counts
        {"Map?Class=Gorvane.TMale1?Class=Engine.Pawn", male},
        {"Map?Class?Class=Gorvane.TMale1", male}, // an option without "=" is passed over
        {"Map?Class=EngineTest.MapTestActor", nullptr},
        {"Map?Class=Gorvane.NoSuchClass", nullptr},
        {"Map?Class=", nullptr},
        {"Map?Name=Class.TMale1", nullptr},
        {"Map", nullptr},
    };
    for (const auto& [url, expected] : rows)
        EXPECT_EQ(loginPlayerClass(url), expected) << url;
}

// The player object of a login goes with its connection, so logins that come
// and go leave no objects behind, and its name serves the next one.
TEST_F(LoginTest, PlayerObjectsGoWithTheirConnections) {
    serverWorld();
    NetDriver& server = startServer();
    const auto players = [] {
        size_t count = 0;
        for (const UObject* object : objects::registry().objects)
            if (object && !object->pendingKill && object->objectClass &&
                object->objectClass->name == Name("NetConnection") &&
                object->objectClass->defaultObject.get() != object)
                ++count;
        return count;
    };
    const size_t before = players();
    uint32_t namesBefore = 0;
    for (int i = 0; i < 12; ++i) {
        PeerLink& link = loggedIn("NetMap?Name=P" + std::to_string(i));
        Connection* connection = connectionOf(link);
        ASSERT_TRUE(connection && connection->netConnection);
        EXPECT_EQ(players(), before + 1);
        link.transport->disconnect(link.handle);
        ASSERT_TRUE(test::runUntil(server, peer, [&] { return connectionOf(link) == nullptr; }));
        EXPECT_EQ(players(), before);
        if (i == 0) {
            namesBefore = nameTable().size();
            continue;
        }
        // No more than a name each for the pawn and the player object, which
        // wait for their batch's erasure to give theirs back (see below).
        EXPECT_LE(nameTable().size(), namesBefore + 2 * uint32_t(i));
    }
    // A connection that stays while the driver leaves its world (a map change,
    // the driver's end) starts over, and its player object goes too.
    PeerLink& staying = loggedIn("NetMap?Name=Q");
    Connection* connection = connectionOf(staying);
    ASSERT_TRUE(connection && connection->netConnection);
    EXPECT_EQ(players(), before + 1);
    server.setWorld(nullptr);
    EXPECT_EQ(connection->netConnection, nullptr);
    EXPECT_EQ(players(), before);
}

// However many players come and go, the names and registry slots of their
// player objects and pawns serve later ones: the pawns the purge killed and
// the player objects are erased in batches, and their slots and names are
// taken again. Logins go through queued datagrams that each player frames
// with a reliable channel of its own, so that many are quick.
TEST_F(LoginTest, PlayersWhoComeAndGoLeaveNamesAndSlotsBounded) {
    World& w = serverWorld();
    LoginTransport queued;
    NetDriver server(&queued, true);
    server.setWorld(&w);
    uint32_t nextHandle = 1;
    double clock = 0.0;
    const auto comeAndGo = [&] {
        const uint32_t handle = nextHandle++;
        ReliableChannel peer;
        queued.events.push_back({TransportEvent::Connected, handle, {}});
        server.tick(0.01f);
        for (const Bytes& message : {test::helloMessage(2), test::textMessage(MessageKind::Login, "NetMap?Name=P")}) {
            clock += 0.01;
            peer.update(1'000'000, clock, 0.01);
            peer.queueReliable(message);
            for (Bytes& datagram : peer.takePackets())
                queued.events.push_back({TransportEvent::Data, handle, std::move(datagram)});
            server.tick(0.01f);
        }
        const Connection* connection = server.connectionOf(handle);
        const bool playing = connection && connection->loggedIn && connection->pawn && connection->netConnection;
        queued.events.push_back({TransportEvent::Closed, handle, {}});
        server.tick(0.01f);
        // The world's step purges the pawn the drop destroyed.
        w.tick(0.01f);
        return playing && server.connectionCount() == 0;
    };
    // Enough for a few batches, after which there are free slots and spare
    // names to take.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(comeAndGo()) << i;
    const size_t slots = objects::allObjects().size();
    const uint32_t names = nameTable().size();
    for (int logins : {100, 300}) {
        SCOPED_TRACE(logins);
        // An erasure walks every object: a batch of at least 64 objects, not
        // each logout, pays for one.
        const uint32_t erasures = objectEraseCount;
        for (int i = 0; i < logins; ++i)
            ASSERT_TRUE(comeAndGo()) << i;
        EXPECT_LE(objects::allObjects().size(), slots);
        EXPECT_LE(nameTable().size(), names);
        EXPECT_LE(objectEraseCount - erasures, uint32_t(2 * logins / 64 + 1));
    }
    server.setWorld(nullptr);
}

TEST_F(LoginTest, SetWorldStartsEveryConnectionOverAndKeepsItsQueue) {
    World& first = serverWorld();
    NetDriver& server = startServer();
    PeerLink& link = loggedIn();
    Connection* connection = connectionOf(link);
    ASSERT_TRUE(connection && connection->loggedIn);
    connection->actorChannels[first.game] = std::make_unique<ActorChannel>();
    connection->channel.queueReliable(Bytes{9});
    const size_t queued = connection->channel.queuedCount();
    server.nextNetId = 5;
    EXPECT_EQ(activeDriver, &server);
    EXPECT_EQ(vm::networkCallHook, &remoteCallHook);

    server.setWorld(nullptr);
    EXPECT_EQ(first.netDriver, nullptr);
    EXPECT_EQ(activeDriver, nullptr);
    EXPECT_EQ(vm::networkCallHook, nullptr);
    World second;
    server.setWorld(&second);
    EXPECT_EQ(second.netDriver, &server);
    EXPECT_EQ(activeDriver, &server);
    EXPECT_EQ(vm::networkCallHook, &remoteCallHook);
    EXPECT_TRUE(connection->actorChannels.empty());
    EXPECT_FALSE(connection->mapSent);
    EXPECT_FALSE(connection->loggedIn);
    EXPECT_EQ(connection->pawn, nullptr);
    EXPECT_EQ(connection->netConnection, nullptr);
    EXPECT_TRUE(connection->helloReceived);
    EXPECT_EQ(connection->channel.queuedCount(), queued);
    EXPECT_EQ(server.nextNetId, 5);

    // Detaching another driver leaves the active one alone.
    {
        LoginTransport other;
        NetDriver idle(&other, true);
        idle.setWorld(nullptr);
        EXPECT_EQ(activeDriver, &server);
    }
    EXPECT_EQ(activeDriver, &server);

    // The destructor detaches and sends nothing.
    LoginTransport queuedTransport;
    auto doomed = std::make_unique<NetDriver>(&queuedTransport, true);
    queuedTransport.events = {{TransportEvent::Connected, 4, {}}};
    doomed->tick(0.1f);
    doomed->connectionOf(4)->channel.queueReliable(Bytes{1, 2});
    World third;
    doomed->setWorld(&third);
    const int sends = queuedTransport.sends;
    doomed.reset();
    EXPECT_EQ(third.netDriver, nullptr);
    EXPECT_EQ(activeDriver, nullptr);
    EXPECT_EQ(vm::networkCallHook, nullptr);
    EXPECT_EQ(queuedTransport.sends, sends);
    EXPECT_EQ(queuedTransport.disconnects, 0);
    server.setWorld(nullptr);
}

TEST_F(LoginTest, ClientPossessesItsPawnWithOrWithoutAViewport) {
    World& w = loadWorld(NetMode::Client);
    // As a headless client loads its maps: no viewport.
    UObject* viewport = std::exchange(w.viewport, nullptr);
    ASSERT_NE(viewport, nullptr);
    LoginTransport queuedTransport;
    NetDriver client(&queuedTransport, false);
    client.setWorld(&w);
    queuedTransport.events = {{TransportEvent::Connected, 3, {}}};
    client.tick(0.1f);
    const auto spawnPlayer = [&] {
        return w.spawnActor(cls("EngineTest.MapTestPlayer"), nullptr, Name(), {}, {}, nullptr, true, nullptr, false);
    };

    // A headless client: the pawn is nobody's player object.
    UObject* pawn = spawnPlayer();
    ASSERT_NE(pawn, nullptr);
    writeField<UObject*>(pawn, offsets::PlayerPawn::Player, pawn);
    recordedEvents().clear();
    // A key held before the take-over is forgotten (through the input bindings' slot).
    inputState().keyDown['W'] = 1;
    client.possessLocalPawn(pawn);
    EXPECT_EQ(inputState().keyDown['W'], 0);
    EXPECT_EQ(readField<UObject*>(pawn, offsets::PlayerPawn::Player), nullptr);
    EXPECT_EQ(readField<uint8_t>(pawn, offsets::Actor::Role), ActorRole::AutonomousProxy);
    EXPECT_EQ(w.localPlayer, pawn);
    EXPECT_EQ(test::recordedNamesOn(pawn), std::vector<std::string>{"Possess"});

    // The queries of a client: the server's figures for its own pawn only.
    UObject* other = spawnPlayer();
    EXPECT_EQ(client.pingOf(pawn), 7);
    EXPECT_EQ(client.packetLossOf(pawn), 3);
    EXPECT_EQ(client.pingOf(other), 0);
    EXPECT_EQ(client.remoteAddressOf(pawn), "");
    EXPECT_TRUE(client.playerPawns().empty());
    EXPECT_EQ(client.connectionStats().size(), 1u);

    // With a viewport, the viewport becomes the pawn's player.
    w.viewport = viewport;
    client.possessLocalPawn(other);
    EXPECT_EQ(readField<UObject*>(other, offsets::PlayerPawn::Player), w.viewport);
    EXPECT_EQ(readField<UObject*>(w.viewport, offsets::Player::Actor), other);
    EXPECT_EQ(readField<int32_t>(w.viewport, offsets::Player::CurrentNetSpeed), client.maxClientRate);
    EXPECT_EQ(w.localPlayer, other);
    client.setWorld(nullptr);
}


} // namespace
} // namespace vc::net
