#pragma once

// The packet layer of one connection: messages packed into numbered datagrams
// of at most 1200 bytes, acknowledgements in every header, reliable messages
// delivered once and in order, unreliable ones only when current, and sending
// paced by a byte credit. It has no clock and no socket: the driver tells it
// the time and moves its datagrams.

#include "engine/net/message.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace vc::net {

// True when sequence a is newer than b, with both wrapping at 65536.
inline bool compareSequence(uint16_t a, uint16_t b) {
    return a != b && uint16_t(a - b) < 32768;
}

struct ReliableMessage {
    uint16_t id = 0;
    Bytes bytes;
    double lastSendTime = -1.0; // -1: due now (never sent, or its packet was lost)
    int32_t sendCount = 0;
    bool acked = false;
};

// One sent packet that carried messages, kept until it is acknowledged or lost.
struct SentPacket {
    bool inUse = false;
    uint16_t sequence = 0;
    double sendTime = 0.0;
    std::vector<uint16_t> reliableIds;
};

struct ReceivedPacket {
    uint16_t sequence = 0;
    bool isNewest = false;
    std::vector<Bytes> reliable;   // released for delivery, in id order
    std::vector<Bytes> unreliable; // this packet's, only when it is the newest
};

class ReliableChannel {
public:
    static constexpr size_t kMaxPacket = 1200;
    static constexpr size_t kHeaderSize = 11;
    static constexpr size_t kMaxMessage = 65536;
    static constexpr size_t kMaxQueued = 4096;
    static constexpr uint16_t kWindow = 1024;
    static constexpr size_t kDatagramOverhead = 28;
    // The most message bytes the receive window holds ahead of the one it
    // waits for; past it a peer could pin about 64 MiB per connection.
    static constexpr size_t kMaxHeldBytes = 4u << 20;

    ReliableChannel();

    // Sequences of own packets acknowledged and lost since the driver last emptied these.
    std::vector<uint16_t> ackedSequences;
    std::vector<uint16_t> lostSequences;

    uint64_t bytesSent = 0;
    uint64_t packetsSent = 0;
    uint64_t packetsLost = 0;
    uint64_t reliableResends = 0;

    void update(int rate, double now, double dt);
    bool queueReliable(Bytes message);
    bool sendUnreliable(std::span<const uint8_t> message, uint16_t& sequence);
    bool hasCredit() const { return credit_ > 0.0; }
    std::vector<Bytes> takePackets();
    bool receive(const uint8_t* data, size_t size, ReceivedPacket& out);
    void recordReceived(uint16_t sequence);
    size_t queuedCount() const { return queue_.size(); }
    double roundTripTime() const { return roundTripTime_; }

    double credit() const { return credit_; }
    // Bytes of reliable messages held in the receive window, waiting for a gap to close.
    size_t heldBytes() const { return heldBytes_; }

private:
    struct WindowSlot {
        bool present = false;
        uint16_t id = 0;
        Bytes bytes;
    };

    void beginPacket();
    void finishPacket();
    void writeReliable(ReliableMessage& message);
    void sendPending();
    void packetAcked(SentPacket& slot);
    void packetLost(SentPacket& slot);
    void markAcked(uint16_t id);
    ReliableMessage* queuedMessage(uint16_t id);
    void popAckedHead();
    bool storeReliable(uint16_t id, const uint8_t* bytes, size_t size, ReceivedPacket& out);
    uint32_t ackMask() const;

    double now_ = 0.0;
    double credit_ = double(kMaxPacket);
    double roundTripTime_ = 0.25;
    bool hasRoundTripSample_ = false;
    uint16_t nextSequence_ = 0;
    uint16_t nextReliableId_ = 0;
    uint16_t receiveBase_ = 0;
    uint16_t newestReceived_ = 0;
    bool hasNewest_ = false;
    uint16_t ack_ = 0;
    bool ackValid_ = false;
    bool ackPending_ = false;
    uint64_t packetsThisTick_ = 0;
    uint64_t unsentReliable_ = 0;

    bool open_ = false;
    uint16_t openSequence_ = 0;
    Bytes openPayload_;
    std::vector<uint16_t> openReliableIds_;

    std::vector<Bytes> outgoing_;
    std::deque<ReliableMessage> queue_;
    std::array<SentPacket, 256> sent_;
    // The slots of sent_ in use: the scans for lost packets stop when none is
    // left, which on a quiet connection is before they start.
    uint32_t inFlight_ = 0;
    std::array<int32_t, 256> history_;
    std::array<WindowSlot, kWindow> window_;
    size_t heldBytes_ = 0;
    // Packets that carried a message the window had no room for: recording
    // them would let the sender forget a message this side never stored.
    std::array<int32_t, 256> refused_;
};

} // namespace vc::net
