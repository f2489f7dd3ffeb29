#include "engine/net/net_driver.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/config_store.h"
#include "engine/core/erasure.h"
#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/net/message_route.h"
#include "engine/net/transport.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_relations.h"
#include "engine/world/actor_role.h"
#include "engine/world/world.h"
#include "engine/world/world_services.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vc::net {

NetDriver* activeDriver = nullptr;

namespace {

constexpr char kConfigSection[] = "ViRev.TcpNetDriver";

// Text that is not a number gives 0; the value is held to 32 bits.
int32_t integerSetting(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return int32_t(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

void raiseEvent(UObject* target, const char* event) {
    if (target && !target->pendingKill) target->processEvent(Name(event));
}

// The text of a string parameter, or empty text when the function declares
// the parameter as something else (a game's own signature) or not at all.
std::string stringParam(const ScriptCall& call, size_t index) {
    return call.paramAs<std::string>(index).value_or(std::string());
}

// The object a call returned, when its return value is an object reference.
UObject* returnedObject(const ScriptCall& call) {
    return call.returnAs<UObject*>().value_or(nullptr);
}

bool isLivePlayerPawn(const UObject* object) {
    const UClass* playerPawn = actorClasses().playerPawn;
    return object && !object->pendingKill && playerPawn && object->isA(playerPawn);
}

// The world reaches its driver through these; a world can only hold a driver
// that was made, so the first one made puts them in place.
void installWorldServices() {
    static const bool installed = [] {
        WorldServices& services = worldServices();
        services.mayDestroyLocally = [](NetDriver& driver, UObject* actor) {
            return driver.mayDestroyLocally(actor);
        };
        services.destroyAsDriver = [](NetDriver& driver, const std::function<void()>& destroy) {
            const bool wasDestroying = driver.destroyingActor;
            driver.destroyingActor = true;
            destroy();
            driver.destroyingActor = wasDestroying;
        };
        services.actorDestroyed = [](NetDriver& driver, UObject* actor) { driver.actorDestroyed(actor); };
        return true;
    }();
    static_cast<void>(installed);
}

// The login made the player object for its connection alone; kept, every
// login would leave one behind for the life of the process. Erased with
// others, as its name and registry slot serve a later one.
void erasePlayerObject(UObject* player) {
    if (player && !player->pendingKill) objects::eraseInBatch(player);
}

std::vector<NetDriver*>& liveDrivers() {
    static std::vector<NetDriver*> drivers;
    return drivers;
}

template <typename Map, typename Gone> void eraseGoneKeys(Map& map, Gone gone) {
    using Key = std::remove_cvref_t<decltype(map.begin()->first)>;
    std::vector<Key> keys;
    for (const auto& entry : map)
        if (gone(entry.first)) keys.push_back(entry.first);
    for (Key key : keys)
        map.erase(key);
}

// Objects are erased while a map runs (destroyed spawned actors, the player
// objects of logins gone, script objects no one reaches): a driver must not
// hand one out again, nor take one made later at its address for it.
void forgetErasedInLiveDrivers(const std::unordered_set<UObject*>& erased) {
    auto gone = [&erased](const UObject* object) {
        return object && erased.count(const_cast<UObject*>(object)) != 0;
    };
    for (NetDriver* driver : liveDrivers())
        driver->forgetErased(gone);
}

} // namespace

void NetDriver::forgetErased(const std::function<bool(const UObject*)>& gone) {
    for (auto& [handle, connection] : connections) {
        eraseGoneKeys(connection->actorChannels, gone);
        eraseGoneKeys(connection->sentNames, gone);
        for (UObject*& object : connection->receivedNames)
            if (gone(object)) object = nullptr;
        std::erase_if(connection->tornOffActors, gone);
        eraseGoneKeys(connection->firstConsidered, gone);
        if (gone(connection->pawn)) connection->pawn = nullptr;
        if (gone(connection->netConnection)) connection->netConnection = nullptr;
    }
    std::erase_if(actorOfNetId, [&](const auto& entry) { return gone(entry.second); });
    eraseGoneKeys(netIdOfActor, gone);
    eraseGoneKeys(snapshots_, gone);
    eraseGoneKeys(sharedWalks_, gone);
    eraseGoneKeys(classInfos, gone);
    lastInfoClass_ = nullptr;
    lastInfo_ = nullptr;
}

std::function<void(UObject* pawn)>& possessedPawnInputReset() {
    static std::function<void(UObject*)> hook;
    return hook;
}

void Connection::sendReliable(const Bytes& message) {
    if (!channel.queueReliable(message)) failed = true;
}

void Connection::sendFailure(const std::string& text) {
    sendReliable(failureMessage(text));
}

NetDriver::NetDriver(Transport* transport_, bool isServer_) : isServer(isServer_), transport(transport_) {
    installWorldServices();
    static const bool listening = [] {
        objects::addEraseListener(forgetErasedInLiveDrivers);
        return true;
    }();
    static_cast<void>(listening);
    liveDrivers().push_back(this);
    const ConfigFile& ini = config::gameIni();
    if (auto rate = ini.get(kConfigSection, "MaxClientRate")) maxClientRate = std::max(integerSetting(*rate), 1000);
    if (auto tickRate = ini.get(kConfigSection, "NetServerMaxTickRate")) {
        const float value = float(std::strtod(tickRate->c_str(), nullptr));
        netServerMaxTickRate = value >= 1.0f ? value : 1.0f;
    }
}

NetDriver::~NetDriver() {
    std::erase(liveDrivers(), this);
    setWorld(nullptr);
    classInfos.clear();
    lastInfo_ = nullptr;
    netIdOfActor.clear();
    actorOfNetId.clear();
    connections.clear();
    pawnHandles_.clear();
}

void NetDriver::resetForWorld(Connection& connection) {
    // The next login makes a new one.
    erasePlayerObject(std::exchange(connection.netConnection, nullptr));
    connection.actorChannels.clear();
    connection.tornOffActors.clear();
    connection.firstConsidered.clear();
    connection.sentNames.clear();
    connection.receivedNames.clear();
    connection.mapSent = false;
    connection.loggedIn = false;
    connection.pawn = nullptr;
}

void NetDriver::setWorld(World* world) {
    for (auto& [handle, connection] : connections)
        resetForWorld(*connection);
    netIdOfActor.clear();
    actorOfNetId.clear();
    snapshots_.clear();
    sharedWalks_.clear();
    classInfos.clear();
    lastInfo_ = nullptr;
    if (world_ && world_->netDriver == this) world_->netDriver = nullptr;
    world_ = world;
    if (world_) {
        world_->netDriver = this;
        activeDriver = this;
        vm::networkCallHook = remoteCallHook;
    } else if (activeDriver == this) {
        activeDriver = nullptr;
        vm::networkCallHook = nullptr;
    }
}

Connection* NetDriver::connectionOf(uint32_t handle) {
    auto it = connections.find(handle);
    return it == connections.end() ? nullptr : it->second.get();
}

void NetDriver::tick(float dt) {
    clock += dt;
    if (!transport) return;
    for (auto& [handle, connection] : connections) {
        connection->channel.update(maxClientRate, clock, dt);
        connection->receiveBudget = std::min(kMaxReceiveBudget, connection->receiveBudget + kMaxReceiveBudget * dt);
    }

    for (const TransportEvent& event : transport->poll()) {
        if (event.kind == TransportEvent::Connected) {
            handleConnected(event.connection);
        } else if (event.kind == TransportEvent::Closed) {
            handleClosed(event.connection);
        } else if (event.kind == TransportEvent::Data) {
            if (Connection* connection = connectionOf(event.connection)) receivePacket(*connection, event.bytes);
        }
    }

    std::vector<uint32_t> dropped;
    for (auto& [handle, connection] : connections) {
        const bool silent =
            isServer && !connection->loggedIn && clock - connection->connectTime > kLoginTimeout;
        if (connection->failed || silent) dropped.push_back(handle);
    }
    for (uint32_t handle : dropped) {
        dropConnection(handle);
        if (!isServer) {
            disconnected = true;
            if (failureText.empty()) failureText = "Connection to the server failed";
        }
    }

    for (auto& [handle, connection] : connections)
        processAcks(*connection);
    if (world_ && !disconnected) replicate();
    for (auto& [handle, connection] : connections)
        flushConnection(*connection);
}

void NetDriver::handleConnected(uint32_t handle) {
    Connection* connection = connectionOf(handle);
    if (!connection) {
        // Only new records count against the limit: a known handle said
        // connected again and keeps its place.
        if (isServer && connections.size() >= kMaxConnections) {
            transport->disconnect(handle);
            return;
        }
        connection = connections.emplace(handle, std::make_unique<Connection>()).first->second.get();
        pawnHandles_.clear();
    }
    connection->handle = handle;
    connection->connectTime = clock;
    connection->channel.update(maxClientRate, clock, 0.0);
    if (!isServer) {
        Bytes hello{uint8_t(MessageKind::Hello)};
        writePacked(hello, kProtocolVersion);
        connection->sendReliable(hello);
    }
}

void NetDriver::handleClosed(uint32_t handle) {
    if (isServer) {
        if (connectionOf(handle)) removeConnection(handle, false);
        return;
    }
    // A client's one connection, also when it closes before it ever opened
    // (a server that never answered): without this the client waits forever.
    disconnected = true;
    if (failureText.empty()) failureText = "Connection to the server was lost";
}

void NetDriver::receivePacket(Connection& connection, const Bytes& datagram) {
    const size_t n = datagram.size();
    if (isServer && double(n) > connection.receiveBudget) {
        ++connection.packetsDropped;
        return;
    }
    connection.receiveBudget -= double(n);
    connection.bytesReceived += n;
    ReceivedPacket packet;
    if (!connection.channel.receive(datagram.data(), n, packet)) {
        connection.failed = true;
        return;
    }
    // A handler may run script code; the connection is found again by its
    // handle after each message rather than trusted to outlive it.
    const uint32_t handle = connection.handle;
    for (const Bytes& message : packet.reliable) {
        Connection* current = connectionOf(handle);
        if (!current) return;
        dispatchMessage(*current, message);
    }
    if (!packet.isNewest) return;
    unresolvedReference = false;
    for (const Bytes& message : packet.unreliable) {
        Connection* current = connectionOf(handle);
        if (!current) return;
        dispatchMessage(*current, message);
    }
    Connection* current = connectionOf(handle);
    if (!current) return;
    if (packet.unreliable.empty() || isServer || !unresolvedReference)
        current->channel.recordReceived(packet.sequence);
}

void NetDriver::dispatchMessage(Connection& connection, const Bytes& message) {
    if (message.empty()) return;
    const MessageRoute route = routeMessage(isServer, message[0], connection.helloReceived, connection.loggedIn,
                                            world_ != nullptr);
    MessageReader reader(message.data() + 1, message.size() - 1);
    switch (route) {
    case MessageRoute::Hello:
        receiveHello(connection, reader);
        break;
    case MessageRoute::Login:
        receiveLogin(connection, reader);
        break;
    case MessageRoute::MapURL:
        receiveMapURL(reader);
        break;
    case MessageRoute::Failure: {
        std::string text = reader.readString();
        if (reader.failed) break;
        failureText = std::move(text);
        disconnected = true;
        break;
    }
    case MessageRoute::ObjectName:
        receiveObjectName(connection, reader);
        break;
    case MessageRoute::Actor:
        receiveActor(connection, reader);
        break;
    case MessageRoute::ActorClose:
        receiveActorClose(reader);
        break;
    case MessageRoute::RemoteCall:
        receiveCall(connection, reader);
        break;
    case MessageRoute::Ignored:
        break;
    }
}

void NetDriver::dropConnection(uint32_t handle) {
    removeConnection(handle, true);
}

void NetDriver::removeConnection(uint32_t handle, bool close) {
    auto it = connections.find(handle);
    if (it == connections.end()) return;
    if (close) transport->disconnect(handle);
    UObject* pawn = it->second->pawn;
    UObject* player = it->second->netConnection;
    it->second->pawn = nullptr;
    it->second->actorChannels.clear();
    connections.erase(it);
    pawnHandles_.clear();
    if (pawn && !pawn->pendingKill && world_) world_->destroyActor(pawn);
    erasePlayerObject(player);
}

void NetDriver::flushConnection(Connection& connection) {
    for (const Bytes& datagram : connection.channel.takePackets())
        transport->send(connection.handle, datagram);
}

Connection* NetDriver::connectionForFigures(UObject* pawn) {
    if (isServer) return connectionOfPawn(pawn);
    // A client has the one server connection; it answers for its own pawn only.
    if (!pawn || !world_ || pawn != world_->localPlayer || connections.empty()) return nullptr;
    return connections.begin()->second.get();
}

int32_t NetDriver::pingOf(UObject* pawn) {
    Connection* connection = connectionForFigures(pawn);
    return connection && transport ? transport->ping(connection->handle) : 0;
}

int32_t NetDriver::packetLossOf(UObject* pawn) {
    Connection* connection = connectionForFigures(pawn);
    return connection && transport ? transport->packetLossPercent(connection->handle) : 0;
}

std::string NetDriver::remoteAddressOf(UObject* pawn) {
    Connection* connection = connectionOfPawn(pawn);
    return connection && transport ? transport->remoteAddress(connection->handle) : std::string();
}

std::string NetDriver::peerHost(const Connection& connection) {
    std::string address = transport ? transport->remoteAddress(connection.handle) : std::string();
    address.resize(std::min(address.size(), address.rfind(':')));
    return address;
}

uint32_t& NetDriver::namesAddedFor(const std::string& host) {
    static std::unordered_map<std::string, uint32_t> added;
    return added[host];
}

Connection* NetDriver::connectionOfPawn(UObject* pawn) {
    if (!pawn) return nullptr;
    if (auto hint = pawnHandles_.find(pawn); hint != pawnHandles_.end()) {
        auto found = connections.find(hint->second);
        if (found != connections.end() && found->second->pawn == pawn) return found->second.get();
        pawnHandles_.erase(hint);
    }
    for (auto& [handle, connection] : connections)
        if (connection->pawn == pawn) {
            // Hints of pawns gone stay until they fail; past a bound they all go.
            if (pawnHandles_.size() > 2 * connections.size() + 16) pawnHandles_.clear();
            pawnHandles_[pawn] = handle;
            return connection.get();
        }
    return nullptr;
}

std::vector<UObject*> NetDriver::playerPawns() const {
    std::vector<UObject*> pawns;
    for (const auto& [handle, connection] : connections)
        if (connection->pawn && !connection->pawn->pendingKill) pawns.push_back(connection->pawn);
    return pawns;
}

std::vector<ConnectionStats> NetDriver::connectionStats() const {
    std::vector<ConnectionStats> stats;
    stats.reserve(connections.size());
    for (const auto& [handle, connection] : connections) {
        const ReliableChannel& channel = connection->channel;
        stats.push_back({handle, connection->pawn, channel.bytesSent, channel.packetsSent, channel.packetsLost,
                         channel.reliableResends, connection->bytesReceived, connection->packetsDropped,
                         connection->actorChannels.size(), channel.queuedCount()});
    }
    return stats;
}

// The login messages.

void NetDriver::receiveHello(Connection& connection, MessageReader& reader) {
    const uint32_t version = reader.readPacked();
    if (!reader.failed && version == kProtocolVersion) {
        connection.helloReceived = true;
        return;
    }
    // Kept until the login timeout: the client ends on the failure first.
    connection.sendFailure("Incompatible game version");
}

void NetDriver::sendMapURL(Connection& connection) {
    std::string url = world_->url.substr(0, world_->url.find('?'));
    const std::string speed = world_->urlOption("Speed");
    if (!speed.empty()) url += "?Speed=" + speed;
    Bytes message{uint8_t(MessageKind::MapURL)};
    writeString(message, url);
    connection.sendReliable(message);
}

void NetDriver::receiveMapURL(MessageReader& reader) {
    std::string url = reader.readString();
    if (reader.failed) return;
    serverMapURL = std::move(url);
    for (auto& [handle, connection] : connections)
        connection->loggedIn = false;
}

void NetDriver::sendLogin(const std::string& loginURL) {
    Bytes message{uint8_t(MessageKind::Login)};
    writeString(message, loginURL);
    for (auto& [handle, connection] : connections) {
        connection->sendReliable(message);
        connection->loggedIn = true;
    }
}

UClass* loginPlayerClass(std::string_view loginURL) {
    for (size_t at = loginURL.find('?'); at != std::string_view::npos;) {
        const size_t next = loginURL.find('?', at + 1);
        const std::string_view option = loginURL.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
        at = next;
        const size_t equals = option.find('=');
        if (equals == std::string_view::npos || !equalsIgnoreCase(option.substr(0, equals), "Class")) continue;
        // Only the first Class option counts, whatever it names.
        const std::string_view path = option.substr(equals + 1);
        const size_t dot = path.find('.');
        if (path.empty() || dot == std::string_view::npos) return nullptr;
        // A peer names the class: only packages already open are searched,
        // so a login never opens a package or adds a name.
        const Name package = findName(path.substr(0, dot));
        if (package.isNone() || !objects::findLinker(package)) return nullptr;
        UClass* cls = nullptr;
        try {
            cls = objects::findClass(path);
        } catch (const std::exception&) {
            return nullptr;
        }
        const UClass* playerPawn = actorClasses().playerPawn;
        return cls && playerPawn && cls->isChildOf(playerPawn) ? cls : nullptr;
    }
    return nullptr;
}

void NetDriver::receiveLogin(Connection& connection, MessageReader& reader) {
    const std::string loginURL = reader.readString();
    UObject* game = world_->game;
    if (reader.failed || !game || game->pendingKill) return;
    const uint32_t handle = connection.handle;

    ScriptCall preLogin = ScriptCall::forEvent(game, Name("PreLogin"));
    if (preLogin.valid()) {
        preLogin.addString(loginURL).addString(transport ? transport->remoteAddress(handle) : std::string());
        preLogin.addString("").addString("").invoke();
        const std::string error = stringParam(preLogin, 2);
        if (!error.empty()) {
            if (Connection* current = connectionOf(handle)) current->sendFailure(error);
            return;
        }
    }

    UClass* playerClass = loginPlayerClass(loginURL);
    if (!playerClass) playerClass = dynamic_cast<UClass*>(readField<UObject*>(game, offsets::GameInfo::DefaultPlayerClass));
    objects::flushLoadQueue();

    // An event only declared, without a body, is no Login: it would answer
    // None without a word.
    ScriptCall login = ScriptCall::forEvent(game, Name("Login"));
    const uint32_t bodies = FunctionFlags::Defined | FunctionFlags::Native;
    if (!login.valid() || !(login.function()->functionFlags & bodies) || !playerClass) {
        if (Connection* current = connectionOf(handle)) current->sendFailure("Login failed");
        return;
    }
    login.addString("").addString(loginURL).addString("").addObject(playerClass).invoke();
    UObject* pawn = returnedObject(login);
    Connection* current = connectionOf(handle);
    if (!current) return;
    // Whatever the game returns, only a live PlayerPawn of this world has the
    // fields the login writes and is replicated; anything else (a class
    // default, an actor of another world) counts as no pawn.
    if (!isLivePlayerPawn(pawn) || !world_ ||
        std::find(world_->actors.begin(), world_->actors.end(), pawn) == world_->actors.end()) {
        current->sendFailure(stringParam(login, 2));
        return;
    }

    UObject* transient = objects::findOrCreatePackage(Name("Transient"));
    UObject* player = objects::constructObject(objects::findOrCreateIntrinsicClass(Name("NetConnection")), transient,
                                               Name(), 0, true);
    // In an erased object's slot, it is not among the slots the purge scans
    // for objects made since the map loaded: it is named to the purge itself.
    if (player && player->index < world_->scannedObjectCount) world_->newObjects.push_back(player);
    current->netConnection = player;
    current->pawn = pawn;
    pawnHandles_.clear();
    current->loggedIn = true;
    writeField(pawn, offsets::PlayerPawn::Player, player);
    writeField(player, offsets::Player::Actor, pawn);
    writeField(player, offsets::Player::CurrentNetSpeed, maxClientRate);
    raiseEvent(pawn, "Possess");
    // A pawn its own events destroyed shares its class's zeroed block, which
    // must stay untouched.
    if (pawn->pendingKill) return;
    writeField(pawn, offsets::Actor::Role, ActorRole::Authority);
    writeField(pawn, offsets::Actor::RemoteRole, ActorRole::AutonomousProxy);
    raiseEvent(pawn, "TravelPreAccept");
    raiseActorEvent(game, "AcceptInventory", pawn);
    raiseEvent(pawn, "TravelPostAccept");
    raiseActorEvent(game, "PostLogin", pawn);
}

void NetDriver::possessLocalPawn(UObject* pawn) {
    if (!world_ || !isLivePlayerPawn(pawn)) return;
    // A headless client has no viewport: the pawn is then nobody's player
    // object, and the rest runs as for any client.
    UObject* viewport = world_->viewport;
    writeField(pawn, offsets::PlayerPawn::Player, viewport);
    if (viewport) {
        writeField(viewport, offsets::Player::Actor, pawn);
        writeField(viewport, offsets::Player::CurrentNetSpeed, maxClientRate);
    }
    writeField(pawn, offsets::Actor::Role, ActorRole::AutonomousProxy);
    world_->localPlayer = pawn;
    raiseEvent(pawn, "Possess");
    if (!pawn->pendingKill && possessedPawnInputReset()) possessedPawnInputReset()(pawn);
}

} // namespace vc::net
