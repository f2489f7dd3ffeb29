#include "game/net_transport.h"

#include "engine/net/fault_sim.h"
#include "engine/net/reliable_channel.h"

#include <enet/enet.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <unordered_map>
#include <vector>

namespace vc::net {

namespace {

std::optional<uint32_t> systemResolveIPv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 || !results) return std::nullopt;
    const uint32_t address = reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(results);
    return address;
}

int instanceCount = 0;
bool libraryStarted = false;

constexpr size_t kMaxPeers = 129; // the driver must see the 129th connection to refuse it
constexpr int kSocketBuffer = 8 << 20;
constexpr uint32_t kTimeoutLimit = 32, kTimeoutMinimum = 15000, kTimeoutMaximum = 30000;
// The largest datagram the channel makes: header, tag, id, packed length and
// one message of the largest size. ENet sizes a fragmented packet's buffer from its first
// fragment, so its own 32 MiB limit would let any peer pin that much per packet.
constexpr size_t kMaxDatagram = ReliableChannel::kHeaderSize + 3 + 3 + ReliableChannel::kMaxMessage;

class EnetTransport final : public Transport {
public:
    EnetTransport() : sendSim_(std::random_device{}(), {}), receiveSim_(std::random_device{}(), {}) {
        if (instanceCount++ == 0) {
            libraryStarted = detail::startNetworkLibrary() == 0;
            if (!libraryStarted)
                std::fprintf(stderr, "network library failed to start: %s\n", "enet_initialize failed");
        }
    }

    ~EnetTransport() override {
        if (host_) {
            for (size_t i = 0; i < host_->peerCount; ++i) {
                ENetPeer* peer = &host_->peers[i];
                if (peer->state != ENET_PEER_STATE_DISCONNECTED) enet_peer_disconnect_now(peer, 0);
            }
            enet_host_flush(host_);
            enet_host_destroy(host_);
        }
        if (--instanceCount == 0 && libraryStarted) {
            enet_deinitialize();
            libraryStarted = false;
        }
    }

    bool listen(uint16_t port) {
        if (!libraryStarted) return false;
        ENetAddress address{};
        address.host = ENET_HOST_ANY;
        address.port = port;
        host_ = enet_host_create(&address, kMaxPeers, 1, 0, 0);
        if (!host_) return false;
        configureHost();
        return true;
    }

    bool connect(uint32_t ipv4, uint16_t port) {
        if (!libraryStarted) return false;
        host_ = enet_host_create(nullptr, 1, 1, 0, 0);
        if (!host_) return false;
        configureHost();
        ENetAddress address{};
        address.host = ipv4;
        address.port = port;
        ENetPeer* peer = enet_host_connect(host_, &address, 1, 0);
        if (!peer) return false;
        enet_peer_timeout(peer, kTimeoutLimit, kTimeoutMinimum, kTimeoutMaximum);
        open(peer); // open at once, so poll reads it from the start
        enet_host_flush(host_);
        return true;
    }

    void send(uint32_t connection, const Bytes& bytes) override {
        if (!peers_.count(connection)) return;
        sendSim_.submit(connection, bytes);
        flushSends();
        enet_host_flush(host_);
    }

    void disconnect(uint32_t connection) override {
        auto it = peers_.find(connection);
        if (it == peers_.end()) return;
        ENetPeer* peer = it->second;
        // Whatever ENet reports for this peer from now on is no longer ours.
        peer->data = nullptr;
        enet_peer_disconnect_later(peer, 0);
        close(connection);
        enet_host_flush(host_);
    }

    std::vector<TransportEvent> poll() override {
        flushSends();
        ENetEvent event;
        // Each packet costs a poll's work whether or not it is kept, so the
        // count stops the loop even when a dropped peer's packets are still queued.
        for (size_t taken = 0; taken < detail::pollEventLimit && enet_host_service(host_, &event, 0) > 0;
             ++taken) {
            switch (event.type) {
            case ENET_EVENT_TYPE_CONNECT:
                configurePeer(event.peer);
                if (event.peer->data == nullptr) open(event.peer);
                events_.connected(handleOf(event.peer));
                break;
            case ENET_EVENT_TYPE_DISCONNECT: {
                const uint32_t handle = handleOf(event.peer);
                if (handle == 0) break; // this side let it go already
                event.peer->data = nullptr;
                close(handle);
                events_.closed(handle);
                break;
            }
            case ENET_EVENT_TYPE_RECEIVE: {
                const uint32_t handle = handleOf(event.peer);
                if (handle != 0) {
                    // Everything received is kept until the poll returns it: a peer that
                    // sends faster than this loop drains would otherwise grow it without end.
                    Received& received = received_[handle];
                    received.bytes += detail::kPacketOverhead + event.packet->dataLength;
                    ++received.packets;
                    if (received.bytes > detail::peerQueueBudget) {
                        dropFlooding(event.peer, handle, detail::peerQueueBudget, "bytes");
                    } else if (received.packets > detail::peerEventLimit) {
                        dropFlooding(event.peer, handle, detail::peerEventLimit, "packets");
                    } else {
                        const uint8_t* data = event.packet->data;
                        receiveSim_.submit(handle, Bytes(data, data + event.packet->dataLength));
                    }
                }
                enet_packet_destroy(event.packet);
                break;
            }
            case ENET_EVENT_TYPE_NONE:
                break;
            }
        }
        recountWaitingData();
        receiveSim_.release(events_);
        received_.clear();
        return events_.take(open_);
    }

    std::string remoteAddress(uint32_t connection) override {
        auto it = peers_.find(connection);
        if (it == peers_.end()) return {};
        char text[INET_ADDRSTRLEN] = {};
        in_addr address{};
        address.s_addr = it->second->address.host;
        inet_ntop(AF_INET, &address, text, sizeof text);
        return std::string(text) + ":" + std::to_string(it->second->address.port);
    }

    int ping(uint32_t connection) override {
        auto it = peers_.find(connection);
        return it == peers_.end() ? 0 : int(it->second->roundTripTime);
    }

    int packetLossPercent(uint32_t connection) override {
        auto it = peers_.find(connection);
        if (it == peers_.end()) return 0;
        return int(uint64_t(it->second->packetLoss) * 100 / ENET_PEER_PACKET_LOSS_SCALE);
    }

private:
    static uint32_t handleOf(const ENetPeer* peer) {
        return uint32_t(reinterpret_cast<uintptr_t>(peer->data));
    }

    void configureHost() {
        host_->maximumPacketSize = kMaxDatagram;
        // The library refuses a peer's further packets once what it holds for
        // that peer (fragments of unfinished packets too) reaches this, so no
        // peer pins more than three datagrams; its default is 32 MiB a peer.
        // Two: the largest datagram may arrive with another right behind it.
        host_->maximumWaitingData = 2 * kMaxDatagram;
        enet_socket_set_option(host_->socket, ENET_SOCKOPT_RCVBUF, kSocketBuffer);
        enet_socket_set_option(host_->socket, ENET_SOCKOPT_SNDBUF, kSocketBuffer);
    }

    // Once connected: a throttle command sent during the handshake would stall it.
    static void configurePeer(ENetPeer* peer) {
        // Long timeouts: ENet only advances in poll and send, and a peer
        // loading a map may not poll for several seconds.
        enet_peer_timeout(peer, kTimeoutLimit, kTimeoutMinimum, kTimeoutMaximum);
        // Never throttle: dropping datagrams is the fault simulation's job, pacing the channel's.
        enet_peer_throttle_configure(peer, 5000, 2, 0);
    }

    void open(ENetPeer* peer) {
        uint32_t handle = nextHandle_++;
        if (handle == 0) handle = nextHandle_++;
        peer->data = reinterpret_cast<void*>(uintptr_t(handle));
        peers_[handle] = peer;
        open_.push_back(handle);
    }

    void close(uint32_t connection) {
        peers_.erase(connection);
        open_.erase(std::remove(open_.begin(), open_.end(), connection), open_.end());
        sendSim_.dropConnection(connection);
        receiveSim_.dropConnection(connection);
    }

    // Its data of this poll is dropped with it, so a flood holds at most the budget.
    void dropFlooding(ENetPeer* peer, uint32_t handle, size_t limit, const char* what) {
        std::fprintf(stderr, "connection %s dropped: more than %zu %s received in one poll\n",
                     remoteAddress(handle).c_str(), limit, what);
        peer->data = nullptr;
        enet_peer_disconnect_now(peer, 0);
        close(handle);
        events_.closed(handle);
    }

    // The library adds a packet's size to its peer's waiting data when it
    // arrives and takes it off only when the packet is handed over, never when
    // it throws away an unfinished fragmented packet; with the tight limit a
    // peer that lost one fragment twice would have everything refused from
    // then on. So the count is set to what the peer's queues really hold.
    void recountWaitingData() {
        for (size_t i = 0; i < host_->peerCount; ++i) {
            ENetPeer* peer = &host_->peers[i];
            if (peer->state == ENET_PEER_STATE_DISCONNECTED) continue;
            size_t held = waitingIn(peer->dispatchedCommands);
            for (size_t c = 0; c < peer->channelCount; ++c)
                held += waitingIn(peer->channels[c].incomingReliableCommands) +
                        waitingIn(peer->channels[c].incomingUnreliableCommands);
            peer->totalWaitingData = held;
        }
    }

    static size_t waitingIn(ENetList& commands) {
        size_t bytes = 0;
        for (ENetListIterator it = enet_list_begin(&commands); it != enet_list_end(&commands);
             it = enet_list_next(it)) {
            const ENetPacket* packet = reinterpret_cast<const ENetIncomingCommand*>(it)->packet;
            if (packet) bytes += packet->dataLength;
        }
        return bytes;
    }

    void flushSends() {
        released_.clear();
        sendSim_.release(released_);
        for (auto& [connection, bytes] : released_) {
            auto it = peers_.find(connection);
            if (it == peers_.end()) continue;
            ENetPacket* packet =
                enet_packet_create(bytes.data(), bytes.size(),
                                   ENET_PACKET_FLAG_UNSEQUENCED | ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT);
            if (packet && enet_peer_send(it->second, 0, packet) < 0) enet_packet_destroy(packet);
        }
    }

    ENetHost* host_ = nullptr;
    uint32_t nextHandle_ = 1;
    std::vector<uint32_t> open_;
    std::unordered_map<uint32_t, ENetPeer*> peers_;
    TransportEventQueue events_;
    FaultSim sendSim_;
    FaultSim receiveSim_;
    std::vector<std::pair<uint32_t, Bytes>> released_;
    // What each connection sent in the poll under way.
    struct Received {
        size_t bytes = 0; // charged: payload plus kPacketOverhead per packet
        size_t packets = 0;
    };
    std::unordered_map<uint32_t, Received> received_;
};

int enetStart() {
    return enet_initialize();
}

} // namespace

int (*detail::startNetworkLibrary)() = enetStart;
std::optional<uint32_t> (*detail::resolveIPv4)(const std::string& host) = systemResolveIPv4;
size_t detail::peerQueueBudget = size_t(4) << 20;
// A client sends a few datagrams a tick and a server's rate cap keeps its
// clients far below this even over a stall of seconds; one flooding peer
// costs the poll a few milliseconds before it goes.
size_t detail::peerEventLimit = 4096;
// Room for every one of 128 peers' ordinary traffic over a long stall, and a
// bound of tens of milliseconds on one poll when floods come from all of them.
size_t detail::pollEventLimit = 16384;

std::optional<HostAndPort> splitHostPort(std::string_view address) {
    const size_t colons = size_t(std::count(address.begin(), address.end(), ':'));
    if (colons > 1) return std::nullopt;
    HostAndPort out;
    if (colons == 1) {
        const size_t colon = address.find(':');
        const std::string_view port = address.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        uint32_t value = 0;
        for (char c : port)
            value = value * 10 + uint32_t(c - '0');
        if (value < 1 || value > 65535) return std::nullopt;
        out.port = uint16_t(value);
        address = address.substr(0, colon);
    }
    // The host goes on as a C string, which a NUL would cut short.
    if (address.empty() || address.find('\0') != std::string_view::npos) return std::nullopt;
    out.host = std::string(address);
    return out;
}

std::optional<ConnectTarget> connectTarget(std::string_view address) {
    const std::optional<HostAndPort> target = splitHostPort(address);
    if (!target) return std::nullopt;
    in_addr parsed{};
    std::optional<uint32_t> ipv4;
    if (inet_pton(AF_INET, target->host.c_str(), &parsed) == 1)
        ipv4 = parsed.s_addr;
    else
        ipv4 = detail::resolveIPv4(target->host);
    if (!ipv4) return std::nullopt;
    return ConnectTarget{*ipv4, target->port};
}

std::unique_ptr<Transport> listenTransport(int32_t port) {
    if (port < 1 || port > 65535) return nullptr;
    auto transport = std::make_unique<EnetTransport>();
    if (!transport->listen(uint16_t(port))) return nullptr;
    return transport;
}

std::unique_ptr<Transport> connectTransport(std::string_view address) {
    const std::optional<ConnectTarget> target = connectTarget(address);
    if (!target) return nullptr;
    auto transport = std::make_unique<EnetTransport>();
    if (!transport->connect(target->ipv4, target->port)) return nullptr;
    return transport;
}

} // namespace vc::net
