/*
 * Joins transports within one process by direct pointers. A message passes the sender's fault
 * simulation, is handed to the peer object, passes the peer's own simulation and comes out of the
 * peer's poll. Both ends of a connection keep a Link to each other and drop it together, whichever
 * side closes. All transports share one State, which holds the clock, the next seed and the
 * current listener.
 */
#include "engine/net/loopback_network.h"

#include "engine/net/fault_sim.h"

#include <algorithm>
#include <unordered_map>

namespace vc::net {

namespace {

class LoopbackTransport;

struct Link {
    LoopbackTransport* peer = nullptr;
    uint32_t peerHandle = 0;
};

} // namespace

// Held by shared_ptr in every transport, so the clock outlives the network object while a
// transport remains.
struct LoopbackNetwork::State {
    double nowMs = 0.0;
    uint64_t seed;
    LoopbackTransport* server = nullptr;
};

namespace {

class LoopbackTransport final : public Transport {
public:
    // Each transport uses up two seeds, so creation order decides its faults: from seed 1 the
    // first transport gets 1 and 2, the next 3 and 4.
    LoopbackTransport(std::shared_ptr<LoopbackNetwork::State> state, const char* address)
        : state_(std::move(state)), address_(address), sendSim_(state_->seed++, clock()),
          receiveSim_(state_->seed++, clock()) {}

    // Peers hold raw pointers to this object, so each must drop its link here. peerClosed edits
    // only the peer's lists, which leaves this loop over open_ undisturbed.
    ~LoopbackTransport() override {
        for (uint32_t handle : open_) {
            const Link& link = links_[handle];
            link.peer->peerClosed(link.peerHandle);
        }
        if (state_->server == this) state_->server = nullptr;
    }

    uint32_t addLink(LoopbackTransport* peer, uint32_t peerHandle) {
        const uint32_t handle = nextHandle_++;
        links_[handle] = {peer, peerHandle};
        open_.push_back(handle);
        events_.connected(handle);
        return handle;
    }
    void setPeerHandle(uint32_t handle, uint32_t peerHandle) { links_[handle].peerHandle = peerHandle; }

    void send(uint32_t connection, const Bytes& bytes) override {
        if (!isOpen(connection)) return;
        sendSim_.submit(connection, bytes);
        flushSends();
    }

    void disconnect(uint32_t connection) override {
        if (!isOpen(connection)) return;
        // A copy, because close erases the map entry before the peer is told.
        const Link link = links_[connection];
        close(connection);
        link.peer->peerClosed(link.peerHandle);
    }

    std::vector<TransportEvent> poll() override {
        flushSends();
        receiveSim_.release(events_);
        return events_.take(open_);
    }

    std::string remoteAddress(uint32_t connection) override {
        if (!isOpen(connection)) return {};
        return links_[connection].peer->address_ + ":" + std::to_string(connection);
    }
    int ping(uint32_t) override { return 0; }
    int packetLossPercent(uint32_t) override { return 0; }

private:
    FaultSim::Clock clock() const {
        // The raw pointer stays valid because state_ is declared before the simulations and so is
        // destroyed after them.
        return [state = state_.get()] { return state->nowMs; };
    }
    bool isOpen(uint32_t connection) const {
        return std::find(open_.begin(), open_.end(), connection) != open_.end();
    }
    void close(uint32_t connection) {
        open_.erase(std::remove(open_.begin(), open_.end(), connection), open_.end());
        links_.erase(connection);
        sendSim_.dropConnection(connection);
        receiveSim_.dropConnection(connection);
    }
    void peerClosed(uint32_t connection) {
        if (!isOpen(connection)) return;
        close(connection);
        events_.closed(connection);
    }
    void arrive(uint32_t connection, Bytes bytes) {
        if (isOpen(connection)) receiveSim_.submit(connection, std::move(bytes));
    }
    // Runs only on this side's send and poll, so a message the send simulation holds back waits
    // for one of those; the peer's poll does not fetch it.
    void flushSends() {
        released_.clear();
        sendSim_.release(released_);
        for (auto& [connection, bytes] : released_) {
            auto it = links_.find(connection);
            if (it != links_.end()) it->second.peer->arrive(it->second.peerHandle, std::move(bytes));
        }
    }

    std::shared_ptr<LoopbackNetwork::State> state_;
    std::string address_;
    FaultSim sendSim_;
    FaultSim receiveSim_;
    uint32_t nextHandle_ = 1;
    std::vector<uint32_t> open_;
    std::unordered_map<uint32_t, Link> links_;
    TransportEventQueue events_;
    std::vector<std::pair<uint32_t, Bytes>> released_;
};

} // namespace

LoopbackNetwork::LoopbackNetwork(uint64_t seed) : state_(std::make_shared<State>()) {
    state_->seed = seed;
}
LoopbackNetwork::~LoopbackNetwork() = default;

double LoopbackNetwork::nowMs() const {
    return state_->nowMs;
}
void LoopbackNetwork::advance(double ms) {
    state_->nowMs += ms;
}

std::unique_ptr<Transport> LoopbackNetwork::listen() {
    if (state_->server) return nullptr;
    auto server = std::make_unique<LoopbackTransport>(state_, "127.0.0.1");
    state_->server = server.get();
    return server;
}

std::unique_ptr<Transport> LoopbackNetwork::connect() {
    if (!state_->server) return nullptr;
    auto client = std::make_unique<LoopbackTransport>(state_, "127.0.0.2");
    // Each side numbers its handles from 1, so the two may differ. The client's link starts with
    // peer handle 0 and gets the real one once the server's end exists.
    const uint32_t clientHandle = client->addLink(state_->server, 0);
    const uint32_t serverHandle = state_->server->addLink(client.get(), clientHandle);
    client->setPeerHandle(clientHandle, serverHandle);
    return client;
}

} // namespace vc::net
