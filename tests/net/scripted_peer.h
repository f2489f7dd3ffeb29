#pragma once

// The other side of a net driver under test: transports of its own (a
// listening one when the driver is a client, one connecting transport per
// player when it is a server), one reliable channel per connection, messages
// built by hand or raw datagrams out, and whatever arrives decoded. Every wait
// is bounded by rounds and a wall-clock deadline; the driver's clock is the
// sum of the dt the test passes.

#include "engine/net/message.h"
#include "engine/net/net_driver.h"
#include "engine/net/reliable_channel.h"
#include "engine/net/transport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vc::test {

// One connection as the peer sees it.
struct PeerLink {
    net::Transport* transport = nullptr;
    uint32_t handle = 0;
    net::ReliableChannel channel;
    // Every message that arrived, reliable ones first within a datagram.
    std::vector<net::Bytes> messages;
    bool closed = false;

    // The messages of that kind, in arrival order.
    std::vector<net::Bytes> messagesOf(net::MessageKind kind) const;
};

class ScriptedPeer {
public:
    // A listening transport on a free port; false when none opens.
    bool listen();
    // One more transport connecting to the port on 127.0.0.1.
    bool connect(int toPort);
    // Polls every transport: connected events make links, closed ones mark
    // them, datagrams are received on the link's channel (and acknowledged).
    void poll();

    void sendReliable(PeerLink& link, net::Bytes message);
    void sendUnreliable(PeerLink& link, const net::Bytes& message);
    void sendRaw(PeerLink& link, const net::Bytes& datagram);
    // A datagram of exactly `size` bytes made by the link's channel: one
    // reliable message, padded with zeros.
    net::Bytes paddedDatagram(PeerLink& link, const net::Bytes& message, size_t size);

    std::vector<std::unique_ptr<net::Transport>> transports;
    std::vector<std::unique_ptr<PeerLink>> links;
    int port = 0;

private:
    void flush(PeerLink& link);
    PeerLink* linkOf(net::Transport* transport, uint32_t handle);
    double clock_ = 0.0;
};

// Ticks the driver by dt and polls the peer until done() holds; at most
// `rounds` rounds and ten seconds. Returns done().
bool runUntil(net::NetDriver& driver, ScriptedPeer& peer, const std::function<bool()>& done, float dt = 0.01f,
              int rounds = 2000);
// A few rounds, for what must not happen.
void runRounds(net::NetDriver& driver, ScriptedPeer& peer, int rounds, float dt = 0.01f);

net::Bytes textMessage(net::MessageKind kind, std::string_view text);
net::Bytes helloMessage(uint32_t version);
// The text of a message of kind + string; empty when unreadable.
std::string messageText(const net::Bytes& message);

} // namespace vc::test
