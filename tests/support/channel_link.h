#pragma once

// Two reliable channels joined by an in-memory link with a manual clock. Each
// datagram may be lost, duplicated or delayed (which reorders), all drawn from
// a seeded generator, and each side is stepped as the net driver's tick steps
// its connections: update, receive and record what arrived, queue, take packets.

#include "engine/net/reliable_channel.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vc::test {

struct LinkFaults {
    double loss = 0.0;      // chance, 0 to 1
    double duplicate = 0.0; // chance, 0 to 1
    double minDelay = 0.0;  // seconds
    double maxDelay = 0.0;  // seconds
};

class ChannelLink {
public:
    struct Side {
        net::ReliableChannel channel;
        std::vector<net::Bytes> reliable;   // delivered, in order
        std::vector<net::Bytes> unreliable; // delivered, in order
        std::vector<uint16_t> acked;        // drained from the channel every tick
        std::vector<uint16_t> lost;
        uint64_t rejected = 0;   // datagrams the channel refused as malformed
        size_t maxHeldBytes = 0; // the most the receive window ever held
        // A fault of the bookkeeping seen by the link (a packet acked or lost
        // twice, or a sequence reused while still outstanding); empty when none.
        std::string fault;
        // Sent datagrams with messages that have not been acked or lost yet, by sequence.
        std::array<uint8_t, 65536> outstanding{};
        uint64_t outstandingCount = 0;
    };

    explicit ChannelLink(LinkFaults faults = {}, uint32_t seed = 1, int rate = 20000);

    Side a, b;
    double now = 0.0;
    int rate;
    // When set, a datagram for which it returns true is dropped; given the
    // sending side (0 for a, 1 for b) and the datagram.
    std::function<bool(int from, const net::Bytes& datagram)> drop;

    // The first half of a tick: both channels learn the time, then each takes
    // the datagrams due by now. Queue messages after it, then call endTick.
    void beginTick(double dt);
    // Takes both channels' packets and puts them on the wire.
    void endTick();
    void tick(double dt) {
        beginTick(dt);
        endTick();
    }
    size_t inFlight() const { return wire_.size(); }

private:
    struct Datagram {
        double due;
        uint64_t order;
        int to;
        net::Bytes bytes;
    };

    double uniform();
    void send(int from, net::Bytes datagram);
    void deliver(Side& side, const net::Bytes& datagram);
    static void drain(Side& side);

    LinkFaults faults_;
    std::mt19937_64 random_;
    uint64_t order_ = 0;
    std::vector<Datagram> wire_;
    net::ReceivedPacket scratch_;
};

} // namespace vc::test
