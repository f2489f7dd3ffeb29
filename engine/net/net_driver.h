#pragma once

// The network driver of one running game, server or client: one connection
// per peer over a transport it is given, the tick that moves datagrams
// between the transport and each connection's reliable channel, the routing
// of the messages inside them and the login that turns a peer into a player.

#include "engine/core/pointer_map.h"
#include "engine/net/actor_channel.h"
#include "engine/net/message.h"
#include "engine/net/reliable_channel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vc {
class UClass;
class UFunction;
class UObject;
class UProperty;
class World;
} // namespace vc

namespace vc::net {

class Transport;

// Forgets the held keys and zeroes the pawn's input values when a client
// takes its pawn over. The input bindings install it at start-up; while it is
// empty no key can be held.
std::function<void(UObject* pawn)>& possessedPawnInputReset();

// The protocol version a hello carries; any other is refused.
inline constexpr uint32_t kProtocolVersion = 2;

// One peer: every client on a server, the server on a client.
struct Connection {
    uint32_t handle = 0;
    // The player object made at login (server), or null.
    UObject* netConnection = nullptr;
    // The player's pawn on a server; always null on a client.
    UObject* pawn = nullptr;
    bool helloReceived = false;
    bool mapSent = false;
    // Server: the login was accepted; client: the login was sent.
    bool loggedIn = false;
    // A refused reliable message or an invalid datagram: dropped by the next tick.
    bool failed = false;
    double connectTime = 0.0;
    double receiveBudget = 65536.0;
    uint64_t bytesReceived = 0;
    // Datagrams a server ignored for want of receive budget.
    uint64_t packetsDropped = 0;
    ReliableChannel channel;
    PointerMap<UObject*, std::unique_ptr<ActorChannel>> actorChannels;
    PointerMap<UObject*, uint32_t> sentNames;
    std::vector<UObject*> receivedNames;
    std::unordered_set<UObject*> tornOffActors;
    // At most kMaxIgnoredNetIds: a server naming ever new ids it never closes holds no more.
    std::unordered_set<uint32_t> ignoredNetIds;
    // When each actor without a channel was first ranked; NaN once it was
    // found irrelevant, until it is ranked again.
    PointerMap<UObject*, double> firstConsidered;
    // The ranking's channel for each place of the world's actor list, with
    // the actor that was there (null channel for none), good while
    // actorChannels stays at rankedVersion: a pass finds its channels without
    // looking each actor up.
    std::vector<std::pair<UObject*, ActorChannel*>> rankedChannels;
    uint64_t rankedVersion = UINT64_MAX;
    // The value serial that was next when the pass last saw actorChannels at
    // a new version: a channel settled at a serial from then on settled after
    // the last channel came or went, so what the connection may be sent is as it was then.
    uint64_t channelsSeenVersion = UINT64_MAX;
    uint64_t channelsChangedAtSerial = UINT64_MAX;
    std::unordered_map<uint16_t, std::vector<std::pair<uint32_t, uint32_t>>> unreliableUpdates;
    // Lists of removed records, kept for the next packets' records: a pass
    // records a list per packet, each grown to the packet's dozens of pairs.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> spareUpdateLists;
    // The record of the packet the last message went into, which the next
    // messages mostly go into too; unset when that record is removed.
    std::vector<std::pair<uint32_t, uint32_t>>* openUpdates = nullptr;
    uint16_t openUpdatesSequence = 0;

    // Queues a copy on the channel; a refusal marks the connection failed.
    void sendReliable(const Bytes& message);
    void sendFailure(const std::string& text);
};

struct ConnectionStats {
    uint32_t handle = 0;
    UObject* pawn = nullptr;
    uint64_t bytesSent = 0;
    uint64_t packetsSent = 0;
    uint64_t packetsLost = 0;
    uint64_t reliableResends = 0;
    uint64_t bytesReceived = 0;
    uint64_t packetsDropped = 0;
    size_t actorChannels = 0;
    size_t queuedReliable = 0;
};

class NetDriver {
public:
    // The most connections a server keeps; the next one is closed at once.
    static constexpr size_t kMaxConnections = 128;
    // How long a server waits for a connection's login.
    static constexpr double kLoginTimeout = 30.0;
    static constexpr double kMaxReceiveBudget = 65536.0;
    // More net ids than a level holds actors: enough for every actor a server
    // may name that this client does not keep.
    static constexpr size_t kMaxIgnoredNetIds = 65536;
    // The name table keeps every name for good, so a client adds at most this
    // many for the servers of one host address, however often it connects to
    // them, each no longer than kMaxAddedNameLength bytes (script identifiers
    // are far shorter); others read as None unless known.
    static constexpr uint32_t kMaxAddedNames = 4096;
    static constexpr size_t kMaxAddedNameLength = 64;
    // The names added so far for the servers at a host address (the address
    // without its port; "" for a connection without a transport), kept for
    // the life of the process as the names are.
    static uint32_t& namesAddedFor(const std::string& host);

    // Reads [ViRev.TcpNetDriver] of the game configuration. The transport must
    // outlive the driver. Without a transport (the world's test doubles) the
    // tick does nothing.
    NetDriver(Transport* transport, bool isServer);
    NetDriver() : NetDriver(nullptr, false) {}
    NetDriver(const NetDriver&) = delete;
    NetDriver& operator=(const NetDriver&) = delete;
    // Detaches the world; sends nothing and closes no transport connection.
    virtual ~NetDriver();

    // Whether this side may destroy the actor: on a server, while the driver
    // itself removes actors, for authority actors and for temporary net
    // actors.
    virtual bool mayDestroyLocally(UObject* actor);
    // Closes the actor's channels and forgets its net id.
    virtual void actorDestroyed(UObject* actor);
    // The ping of the connection whose pawn it is (on a client, the server
    // connection's, for the local player's pawn only); 0 when there is none.
    virtual int32_t pingOf(UObject* pawn);
    // The packet-loss percent of that connection; 0 when there is none.
    virtual int32_t packetLossOf(UObject* pawn);

    // Detaches the current world (none before a map change) and attaches the
    // new one; connections go back to "said hello" with their queues kept.
    void setWorld(World* world);
    // One step of dt seconds: credit and budgets, the transport's events,
    // dropping failed and silent connections, replication, and the flush.
    void tick(float dt);
    // Client: queues the login on every connection and counts it as sent.
    void sendLogin(const std::string& loginURL);

    std::string remoteAddressOf(UObject* pawn);
    // Pawns of the connections whose pawn is live; empty on a client.
    std::vector<UObject*> playerPawns() const;
    size_t connectionCount() const { return connections.size(); }
    Connection* connectionOfPawn(UObject* pawn);
    Connection* connectionOf(uint32_t handle);
    std::vector<ConnectionStats> connectionStats() const;

    // Replication (replication.cpp): the per-tick pass of both sides, a
    // server's pass for one player and its ranked candidates (each actor with
    // its priority, highest first), and the bookkeeping of lost packets.
    void replicate();
    void replicateToConnection(Connection& connection);
    std::vector<std::pair<UObject*, float>> replicationCandidates(Connection& connection, UObject* viewer);
    void processAcks(Connection& connection);
    // The handlers of actor, actor close and remote call messages.
    void receiveActor(Connection& connection, MessageReader& reader);
    void receiveActorClose(MessageReader& reader);
    void receiveCall(Connection& connection, MessageReader& reader);
    // Builds and sends one actor message on the channel.
    void replicateActor(Connection& connection, ActorChannel& channel);
    // Whether the actor matters to the connection's player viewing from the
    // viewer at the view location.
    bool isRelevant(Connection& connection, UObject* actor, UObject* viewer, const Vector& viewLocation);
    // True when the VM must not run the call here: it was sent to the peer or
    // is not meant to run on this side (remote_call.cpp).
    bool processRemoteCall(UObject* object, UFunction* function, void* parameters);

    // Client: takes over the first pawn of its own the server sent.
    void possessLocalPawn(UObject* pawn);

    World* attachedWorld() const { return world_; }
    // Drops every object the test names from the driver's maps and lists.
    void forgetErased(const std::function<bool(const UObject*)>& gone);

    // Replication layouts and actor channels.

    // The class's layout, built on first use and kept until the next setWorld.
    const ClassNetInfo& classNetInfo(UClass* cls);
    // Whether the condition holds for the actor as it stands now.
    bool evalReplicationCondition(UObject* actor, const ClassNetInfo::Condition& condition);
    // The condition's code run on the actor; false when it fails.
    bool runCondition(UObject* actor, const ClassNetInfo::Condition& condition);
    ActorChannel& openActorChannel(Connection& connection, UObject* actor);
    // With sendClose, the peer is told with an actor close message.
    void closeActorChannel(Connection& connection, UObject* actor, bool sendClose);
    // Server: the actor's top owner is the connection's pawn; client: the
    // world's local player pawn.
    bool isOwnedByConnection(const Connection& connection, UObject* actor) const;

    // Object references and property values on the wire.

    // Whether a reference to the object can be written on this connection now.
    bool canReference(const Connection& connection, UObject* object) const;
    // False when an actor that cannot be named here yet was written as none.
    // May queue an object name message on the connection first.
    bool writeObjectRef(Bytes& message, Connection& connection, UObject* object);
    UObject* readObjectRef(MessageReader& reader, Connection& connection);
    // The handler of an object name message.
    void receiveObjectName(Connection& connection, MessageReader& reader);
    // One element of the property at `value`; false as writeObjectRef.
    bool writeProperty(Bytes& message, Connection& connection, UProperty* property, const void* value);
    // One element of the property into `value`, which must hold a value of its type.
    void readProperty(MessageReader& reader, Connection& connection, UProperty* property, void* value);

    bool isServer = false;
    // Set while the driver removes actors a server dropped.
    bool removingActors = false;
    // Client: the server's map URL, until the game program takes it over.
    std::string serverMapURL;
    // Client: why the server was lost.
    std::string failureText;
    // Client: the server is lost; never cleared.
    bool disconnected = false;
    int32_t maxClientRate = 20000;
    float netServerMaxTickRate = 20.0f;
    Transport* transport = nullptr;
    // By the transport's handle; each connection stays where it was made.
    std::unordered_map<uint32_t, std::unique_ptr<Connection>> connections;
    PointerMap<UClass*, std::unique_ptr<ClassNetInfo>> classInfos;
    PointerMap<UObject*, uint32_t> netIdOfActor;
    std::unordered_map<uint32_t, UObject*> actorOfNetId;
    // Counts as unsigned (the ids' own type): past INT32_MAX it reads negative.
    int32_t nextNetId = 1;
    double clock = 0.0;
    // Test seam: false gives every player a message walk of its own (SharedWalk).
    bool shareWalks = true;
    double lastReplicationTime = -1.0;
    bool destroyingActor = false;
    bool unresolvedReference = false;

private:
    void handleConnected(uint32_t handle);
    void handleClosed(uint32_t handle);
    void receivePacket(Connection& connection, const Bytes& datagram);
    void dispatchMessage(Connection& connection, const Bytes& message);
    void dropConnection(uint32_t handle);
    void removeConnection(uint32_t handle, bool close);
    void flushConnection(Connection& connection);
    void resetForWorld(Connection& connection);
    // The connection whose ping and loss stand for the pawn's, or null.
    Connection* connectionForFigures(UObject* pawn);
    // The host address of the connection's peer, without its port; "" when
    // there is no transport or it knows none.
    std::string peerHost(const Connection& connection);

    void receiveHello(Connection& connection, MessageReader& reader);
    void sendMapURL(Connection& connection);
    void receiveMapURL(MessageReader& reader);
    void receiveLogin(Connection& connection, MessageReader& reader);

    // One ranked candidate; `order` is its place in the world's actor list,
    // which breaks ties as a stable sort would. `shadow` is its channel's
    // shadow when ranked: only a hint of which memory to fetch, as script
    // code run between ranking and sending may close the channel.
    struct Candidate {
        UObject* actor = nullptr;
        float priority = 0.0f;
        uint32_t order = 0;
        // What the walk reads first of the actor's channel, fetched ahead:
        // its shadow, or the channel itself while settled; null without a channel.
        const void* fetch = nullptr;
        // Good while the connection's actorChannels stays at its rankedVersion.
        ActorChannel* channel = nullptr;
    };
    void rankCandidates(Connection& connection, UObject* viewer, std::vector<Candidate>& candidates);
    // Highest priority first, ties in list order; for candidates listed in
    // order whose priorities are numbers.
    void sortByPriority(std::vector<Candidate>& candidates);
    // The serial of the actor's replicated values as they are now (see ValueSnapshot).
    uint64_t valueSerial(UObject* actor, const ClassNetInfo& info);
    // Whether the actor's values still are those of `serial`; compares them
    // only when the snapshot is still at it, and within a pass at most once.
    // Answers the snapshot when they are, else null.
    const ValueSnapshot* valuesStillAt(UObject* actor, const ClassNetInfo& info, uint64_t serial);
    // Whether the elements whose comparison depends on the connection (objects
    // and the values the pass sets per connection) equal the settled channel's
    // shadow; `snapshot` is the actor's, still at the channel's settled serial.
    bool connectionValuesUnchanged(const Connection& connection, const ActorChannel& channel,
                                   const ClassNetInfo& info, const ValueSnapshot& snapshot) const;
    // Keeps in a channel that has just settled what connectionValuesUnchanged reads of its shadow.
    static void keepSettledSummary(ActorChannel& channel, const ClassNetInfo& info);
    // An actor's last message walk of the running pass, given to the players
    // after the first: a walk depends only on the channel's shadow, the
    // actor's values and the conditions, so a channel whose shadow holds the
    // same bytes, while the actor's values are the same, gets the same
    // message and the same shadow after it. Kept only for plain elements, no
    // reference set, and no condition run that could do more than read.
    struct SharedWalk {
        uint64_t pass = 0;
        // The actor's value serial when the walk began: the values stand for
        // the players after while the snapshot holds them (valuesStillAt).
        uint64_t serial = 0;
        uint32_t messageSize = 0;
        uint32_t conditionCount = 0;
        bool settled = false;
        // In one block, as it is read for every player (see takeSharedWalk).
        std::vector<uint8_t> bytes;
        // The indices of the elements sent.
        std::vector<uint32_t> sent;
        // The message, sent as it stands to the players who take the walk.
        std::span<const uint8_t> message() const;
    };
    // The condition's answer for the actor's values now when its memo, checked
    // in this pass, holds it; nothing runs. Nullopt otherwise.
    std::optional<bool> knownConditionAnswer(UObject* actor, const ClassNetInfo::Condition& condition);
    // Whether the memo was found to hold for the actor's class in the running pass.
    bool checkedThisPass(const ConditionMemo& memo, const UObject* actor) const;
    // Gives the channel the walk's shadow when it starts where the walk did,
    // its message and elements sent then standing for the channel's; false,
    // changing nothing, otherwise.
    bool takeSharedWalk(const SharedWalk& walk, ActorChannel& channel, const ClassNetInfo& info);
    // Notes where a walk starts; false when it may not be shared.
    bool beginSharedWalk(SharedWalk& walk, const ActorChannel& channel, const ClassNetInfo& info);
    // Keeps the finished walk for the players after this one.
    void keepSharedWalk(SharedWalk& walk, const ActorChannel& channel, const Bytes& message,
                        const std::vector<uint32_t>& sent, bool settled, const std::vector<uint8_t>& conditionState);
    // Whether an object element's value, as the connection would be sent it,
    // is the pointer the shadow holds.
    bool sameReference(const Connection& connection, const uint8_t* value, const uint8_t* shadow) const;
    // An object element's value as the connection would be sent it: none for
    // what it cannot be sent.
    UObject* referenceAsSent(const Connection& connection, const uint8_t* value) const;

    World* world_ = nullptr;
    // Reused by each player's pass, which would otherwise allocate a list of every actor.
    std::vector<Candidate> scratchCandidates_;
    // Reused by sortByPriority, which runs no script code.
    std::vector<uint64_t> scratchItems_, scratchNext_;
    std::vector<Candidate> scratchSorted_;
    // Reused by replicateActor.
    Bytes scratchMessage_;
    std::vector<uint8_t> scratchConditions_;
    std::vector<uint32_t> scratchSent_;
    bool scratchBusy_ = false;
    // The class classNetInfo answered last and its layout: most of a pass's
    // lookups are for the class of the actor before. Unset by setWorld.
    UClass* lastInfoClass_ = nullptr;
    const ClassNetInfo* lastInfo_ = nullptr;
    PointerMap<UObject*, std::unique_ptr<ValueSnapshot>> snapshots_;
    uint64_t nextSerial_ = 1;
    // The handle connectionOfPawn found each pawn's connection under last, as
    // a server asks for every sound each player hears: checked against the
    // connection before it is taken, and dropped whenever a connection comes
    // or goes or gets a pawn, so that it is always the first connection in
    // the map's order with that pawn, as a search would find.
    PointerMap<UObject*, uint32_t> pawnHandles_;
    PointerMap<UObject*, SharedWalk> sharedWalks_;
    // Conditions run as code rather than answered by their memo, which may
    // do more than read values.
    uint64_t unmemoizedConditionRuns_ = 0;
    // The running pass's number while replicate() runs, 0 otherwise; passes
    // are numbered from 1.
    uint64_t currentPass_ = 0, passCount_ = 0;
};

// The player class of a login URL's first Class option ("Package.Class"),
// when its package is open already and it is a PlayerPawn class; null
// otherwise. Never opens a package.
UClass* loginPlayerClass(std::string_view loginURL);

// The last actor reached by following Owner from the actor, at most 64 steps
// (the actor itself when it has no owner).
UObject* topOwner(UObject* actor);

// The declaration a function overrides, followed to its start (each step loaded).
UFunction* firstDeclaration(UFunction* function);

// The driver attached to a world, or null; what the VM's remote-call hook asks.
extern NetDriver* activeDriver;

// The VM's remote-call hook while a driver is attached: true when the call
// is sent to the peer instead of running here.
bool remoteCallHook(UObject* object, UFunction* function, void* parameters);

} // namespace vc::net
