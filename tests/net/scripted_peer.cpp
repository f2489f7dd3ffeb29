/*
 * Plays the remote side of a connection in network tests, with the test deciding what is sent and
 * when. Transports opened by listening or connecting yield events in poll, which turns them into
 * links, feeds arriving datagrams through each link's channel and stores the decoded messages for
 * the test to inspect. Sends run the other way, through the channel or raw past it. The run
 * helpers alternate driver ticks with peer polls, since links and messages appear only while poll
 * is being called.
 */
#include "tests/net/scripted_peer.h"

#include "game/net_transport.h"
#include "tests/support/transport_checks.h"

#include <chrono>
#include <thread>

namespace vc::test {

namespace {
// The peer sends as fast as the test asks.
constexpr int kPeerRate = 10'000'000;
// Added to the peer's clock on every poll whatever the real time elapsed, so 100 polls advance it
// by 1.0.
constexpr double kPeerStep = 0.01;
} // namespace

std::vector<net::Bytes> PeerLink::messagesOf(net::MessageKind kind) const {
    std::vector<net::Bytes> found;
    for (const net::Bytes& message : messages)
        if (!message.empty() && message[0] == uint8_t(kind)) found.push_back(message);
    return found;
}

bool ScriptedPeer::listen() {
    port = freePort();
    auto transport = net::listenTransport(port);
    if (!transport) return false;
    transports.push_back(std::move(transport));
    return true;
}

// True means only that the transport was created; the link appears in a later poll, once the
// Connected event arrives.
bool ScriptedPeer::connect(int toPort) {
    auto transport = net::connectTransport("127.0.0.1:" + std::to_string(toPort));
    if (!transport) return false;
    transports.push_back(std::move(transport));
    return true;
}

// Matches on both transport and handle, so equal handles on two transports stay separate links.
PeerLink* ScriptedPeer::linkOf(net::Transport* transport, uint32_t handle) {
    for (auto& link : links)
        if (link->transport == transport && link->handle == handle) return link.get();
    return nullptr;
}

void ScriptedPeer::poll() {
    clock_ += kPeerStep;
    for (auto& owned : transports) {
        net::Transport* transport = owned.get();
        for (net::TransportEvent& event : transport->poll()) {
            PeerLink* link = linkOf(transport, event.connection);
            if (event.kind == net::TransportEvent::Connected) {
                // A repeated Connected event for a known link must not add a second entry.
                if (link) continue;
                links.push_back(std::make_unique<PeerLink>());
                links.back()->transport = transport;
                links.back()->handle = event.connection;
            } else if (event.kind == net::TransportEvent::Closed) {
                if (link) link->closed = true;
            } else if (link) {
                net::ReceivedPacket packet;
                // Datagrams the channel does not accept are dropped without trace.
                if (!link->channel.receive(event.bytes.data(), event.bytes.size(), packet)) continue;
                for (net::Bytes& message : packet.reliable)
                    link->messages.push_back(std::move(message));
                // Reliable messages are stored ahead of unreliable ones from the same packet, so
                // the list does not show how the two were interleaved.
                for (net::Bytes& message : packet.unreliable)
                    link->messages.push_back(std::move(message));
                if (packet.isNewest) link->channel.recordReceived(packet.sequence);
            }
        }
    }
    for (auto& link : links)
        if (!link->closed) flush(*link);
}

void ScriptedPeer::flush(PeerLink& link) {
    link.channel.update(kPeerRate, clock_, kPeerStep);
    for (const net::Bytes& datagram : link.channel.takePackets())
        link.transport->send(link.handle, datagram);
}

void ScriptedPeer::sendReliable(PeerLink& link, net::Bytes message) {
    link.channel.queueReliable(std::move(message));
    flush(link);
}

void ScriptedPeer::sendUnreliable(PeerLink& link, const net::Bytes& message) {
    uint16_t sequence = 0;
    link.channel.update(kPeerRate, clock_, kPeerStep);
    link.channel.sendUnreliable(message, sequence);
    flush(link);
}

void ScriptedPeer::sendRaw(PeerLink& link, const net::Bytes& datagram) {
    link.transport->send(link.handle, datagram);
}

// Builds the datagram without sending it; sendRaw can do that. The size must exceed the framing
// overhead, and a message longer than half the size is cut. If size is 1000 and the 500-byte probe
// leaves as 512 bytes, the overhead is 12 and the real message becomes 988 bytes.
net::Bytes ScriptedPeer::paddedDatagram(PeerLink& link, const net::Bytes& message, size_t size) {
    // The channel's framing grows by a byte or two with the length; measure
    // it once on a copy and size the message to fit. An acknowledgement the
    // channel owes may leave in a datagram of its own: the largest is ours.
    const auto largest = [](std::vector<net::Bytes> datagrams) {
        net::Bytes found;
        for (net::Bytes& datagram : datagrams)
            if (datagram.size() > found.size()) found = std::move(datagram);
        return found;
    };
    net::ReliableChannel probe = link.channel;
    net::Bytes padded = message;
    padded.resize(size / 2);
    probe.update(kPeerRate, clock_, 1.0);
    probe.queueReliable(padded);
    const size_t overhead = largest(probe.takePackets()).size() - padded.size();
    padded.resize(size - overhead);
    link.channel.update(kPeerRate, clock_, 1.0);
    link.channel.queueReliable(padded);
    return largest(link.channel.takePackets());
}

// Stops at the round limit or after ten real seconds, whichever comes first. The driver ticks
// before the peer polls, so its output can be seen in the same round.
bool runUntil(net::NetDriver& driver, ScriptedPeer& peer, const std::function<bool()>& done, float dt, int rounds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int round = 0; round < rounds && std::chrono::steady_clock::now() < deadline; ++round) {
        driver.tick(dt);
        peer.poll();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Checks once more after the loop, which also gives an answer when rounds is zero.
    return done();
}

void runRounds(net::NetDriver& driver, ScriptedPeer& peer, int rounds, float dt) {
    runUntil(driver, peer, [] { return false; }, dt, rounds);
}

net::Bytes textMessage(net::MessageKind kind, std::string_view text) {
    net::Bytes message{uint8_t(kind)};
    net::writeString(message, text);
    return message;
}

net::Bytes helloMessage(uint32_t version) {
    net::Bytes message{uint8_t(net::MessageKind::Hello)};
    net::writePacked(message, version);
    return message;
}

// Skips the leading kind byte. An empty result can mean an empty message, a failed read or an
// empty text.
std::string messageText(const net::Bytes& message) {
    if (message.empty()) return {};
    net::MessageReader reader(message.data() + 1, message.size() - 1);
    std::string text = reader.readString();
    return reader.failed ? std::string() : text;
}

} // namespace vc::test
