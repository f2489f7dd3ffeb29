/*
 * Packs outgoing messages into numbered datagrams and turns arriving datagrams back into messages,
 * tracking what each side has acknowledged. On a tick, update refills the byte credit and expires
 * old packets, the send methods fill one open packet, and takePackets closes it and hands over the
 * finished datagrams. On arrival, receive settles the acknowledgements in the header, which frees
 * queued messages or makes them due again, then releases reliable messages in id order. A packet
 * is acknowledged to the peer only once recordReceived has its sequence, and that call relies on
 * the refusal mark receive leaves, so it must come afterwards.
 */
#include "engine/net/reliable_channel.h"

#include <algorithm>
#include <utility>

namespace vc::net {

namespace {

constexpr uint8_t kReliableTag = 1;
constexpr uint8_t kUnreliableTag = 2;
// Header, tag and id in front of a reliable message; header and tag in front of an unreliable one.
constexpr size_t kReliableOverhead = ReliableChannel::kHeaderSize + 3;
constexpr size_t kUnreliableOverhead = ReliableChannel::kHeaderSize + 1;

} // namespace

ReliableChannel::ReliableChannel() {
    // Sequences run from 0 to 65535, so -1 matches none of them. Filling with 0 would make
    // sequence 0 look received, and refused, before it ever arrived.
    history_.fill(-1);
    refused_.fill(-1);
}

void ReliableChannel::beginPacket() {
    open_ = true;
    openSequence_ = nextSequence_++;
    openPayload_.clear();
    openReliableIds_.clear();
}

uint32_t ReliableChannel::ackMask() const {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < 32; ++i) {
        // Bit i stands for the packet i + 1 before ack_, wrapping at zero: with ack_ 2, bit 2
        // means sequence 65535. The full sequence is compared because packets 256 apart share a
        // history slot.
        const uint16_t sequence = uint16_t(ack_ - 1 - i);
        if (history_[sequence % 256] == sequence) mask |= 1u << i;
    }
    return mask;
}

void ReliableChannel::finishPacket() {
    if (!open_) return;
    Bytes datagram;
    datagram.reserve(kHeaderSize + openPayload_.size());
    // The field order and widths must match the reads in receive, and their sum, 2 + 2 + 4 + 2 +
    // 1, must equal kHeaderSize.
    writeUInt16(datagram, openSequence_);
    writeUInt16(datagram, ackValid_ ? ack_ : 0);
    writeInt32(datagram, int32_t(ackValid_ ? ackMask() : 0));
    writeUInt16(datagram, receiveBase_);
    datagram.push_back(ackValid_ ? 1 : 0);
    datagram.insert(datagram.end(), openPayload_.begin(), openPayload_.end());

    SentPacket& slot = sent_[openSequence_ % 256];
    // A slot still in use belongs to a packet 256 sequences back or more. It is given up as lost
    // before reuse, so its messages become due again and inFlight_ stays right.
    if (slot.inUse) packetLost(slot);
    // A packet without messages takes no slot, so it is never reported as acknowledged or lost and
    // gives no round trip sample.
    if (!openPayload_.empty()) {
        slot.inUse = true;
        ++inFlight_;
        slot.sequence = openSequence_;
        slot.sendTime = now_;
        slot.reliableIds.assign(openReliableIds_.begin(), openReliableIds_.end());
    }

    const size_t cost = datagram.size() + kDatagramOverhead;
    // Credit may go below zero: with 1200 left, a full 1200-byte datagram costs 1228 and leaves
    // -28, which later updates must pay back before sending resumes.
    credit_ -= double(cost);
    bytesSent += cost;
    ++packetsSent;
    ++packetsThisTick_;
    ackPending_ = false;
    open_ = false;
    outgoing_.push_back(std::move(datagram));
}

void ReliableChannel::writeReliable(ReliableMessage& message) {
    const size_t lengthSize = packedSize(uint32_t(message.bytes.size()));
    if (!open_) {
        beginPacket();
    } else if (!openPayload_.empty() &&
               openPayload_.size() + message.bytes.size() + lengthSize + kReliableOverhead > kMaxPacket) {
        finishPacket();
        beginPacket();
    }
    openPayload_.push_back(kReliableTag);
    writeUInt16(openPayload_, message.id);
    writePacked(openPayload_, uint32_t(message.bytes.size()));
    openPayload_.insert(openPayload_.end(), message.bytes.begin(), message.bytes.end());
    openReliableIds_.push_back(message.id);

    // unsentReliable_ counts queued messages that were never written, so only the first write
    // lowers it.
    if (message.sendCount > 0)
        ++reliableResends;
    else
        --unsentReliable_;
    ++message.sendCount;
    message.lastSendTime = now_;
}

void ReliableChannel::sendPending() {
    if (queue_.empty()) return;
    // An unacknowledged message is repeated after two round trips, but no sooner than 0.1 seconds:
    // at the initial 0.25 estimate it waits 0.5 seconds.
    const double resendWait = std::max(2.0 * roundTripTime_, 0.1);
    const uint16_t head = queue_.front().id;
    for (ReliableMessage& message : queue_) {
        // The receiver ignores ids kWindow or more past its base, so nothing that far beyond the
        // oldest queued message is sent. The subtraction is cut to 16 bits to survive the wrap: id
        // 1 with head 65535 is 2 ahead.
        if (uint16_t(message.id - head) >= kWindow) break;
        if (message.acked) continue;
        if (message.lastSendTime >= 0.0 && now_ - message.lastSendTime < resendWait) continue;
        // Credit is charged when a packet is finished, not per message, so this check changes its
        // answer only after writeReliable has closed a packet.
        if (credit_ <= 0.0) break;
        writeReliable(message);
    }
}

bool ReliableChannel::queueReliable(Bytes message) {
    if (message.size() > kMaxMessage || queue_.size() >= kMaxQueued) return false;
    ReliableMessage& queued = queue_.emplace_back();
    queued.id = nextReliableId_++;
    queued.bytes = std::move(message);
    ++unsentReliable_;
    return true;
}

// On success, sequence names the packet carrying the message, which the caller can later look for
// in ackedSequences or lostSequences. Credit is not checked here; hasCredit lets the caller do so
// first.
bool ReliableChannel::sendUnreliable(std::span<const uint8_t> message, uint16_t& sequence) {
    if (message.size() > kMaxMessage) return false;
    sendPending();
    // No unreliable message may overtake a reliable one queued before it.
    if (unsentReliable_ != 0) return false;
    const size_t lengthSize = packedSize(uint32_t(message.size()));
    if (!open_) {
        beginPacket();
    } else if (!openPayload_.empty() &&
               openPayload_.size() + message.size() + lengthSize + kUnreliableOverhead > kMaxPacket) {
        finishPacket();
        beginPacket();
    }
    openPayload_.push_back(kUnreliableTag);
    writePacked(openPayload_, uint32_t(message.size()));
    openPayload_.insert(openPayload_.end(), message.begin(), message.end());
    sequence = openSequence_;
    return true;
}

std::vector<Bytes> ReliableChannel::takePackets() {
    sendPending();
    if (open_) {
        finishPacket();
    } else if (ackPending_ && packetsThisTick_ == 0) {
        // Nothing else went out this tick to carry the acknowledgement.
        beginPacket();
        finishPacket();
    }
    // Leaves outgoing_ empty, so each datagram is handed over once.
    return std::exchange(outgoing_, {});
}

void ReliableChannel::update(int rate, double now, double dt) {
    now_ = now;
    packetsThisTick_ = 0;
    const double allowance = dt * double(rate);
    // Unused credit is capped at two updates' allowance or one full packet, whichever is larger.
    // At rate 10000 and dt 0.05 the allowance is 500, so the cap is 1200. This limits the burst
    // after a quiet spell.
    credit_ = std::min(std::max(double(kMaxPacket), 2.0 * allowance), credit_ + allowance);
    const double lossAge = std::max(3.0 * roundTripTime_, 1.0);
    for (SentPacket& slot : sent_) {
        if (inFlight_ == 0) break;
        if (slot.inUse && now_ - slot.sendTime > lossAge) packetLost(slot);
    }
}

// Ids in the queue are consecutive, because messages join at the back and leave only from the
// front, so the distance from the front is the index. An id already removed wraps to a large
// offset: front 10 and id 8 give 65534, beyond any queue size, hence null.
ReliableMessage* ReliableChannel::queuedMessage(uint16_t id) {
    if (queue_.empty()) return nullptr;
    const uint16_t offset = uint16_t(id - queue_.front().id);
    return offset < queue_.size() ? &queue_[offset] : nullptr;
}

void ReliableChannel::popAckedHead() {
    while (!queue_.empty() && queue_.front().acked)
        queue_.pop_front();
}

void ReliableChannel::markAcked(uint16_t id) {
    if (ReliableMessage* message = queuedMessage(id)) message->acked = true;
    // A message acknowledged out of order stays queued until those before it are acknowledged too;
    // removing it from the middle would break the lookup by offset.
    popAckedHead();
}

void ReliableChannel::packetAcked(SentPacket& slot) {
    slot.inUse = false;
    --inFlight_;
    for (uint16_t id : slot.reliableIds)
        markAcked(id);
    const double sample = now_ - slot.sendTime;
    // The first sample replaces the initial guess; later ones move the estimate a tenth of the
    // way, so 0.2 with a sample of 0.3 becomes 0.21.
    if (!hasRoundTripSample_) {
        roundTripTime_ = sample;
        hasRoundTripSample_ = true;
    } else {
        roundTripTime_ += 0.1 * (sample - roundTripTime_);
    }
    ackedSequences.push_back(slot.sequence);
}

void ReliableChannel::packetLost(SentPacket& slot) {
    slot.inUse = false;
    --inFlight_;
    for (uint16_t id : slot.reliableIds) {
        ReliableMessage* message = queuedMessage(id);
        // A negative time makes the message due at the next sendPending without waiting out the
        // resend delay. Copies acknowledged through another packet are left alone.
        if (message && !message->acked) message->lastSendTime = -1.0;
    }
    ++packetsLost;
    lostSequences.push_back(slot.sequence);
}

bool ReliableChannel::receive(const uint8_t* data, size_t size, ReceivedPacket& out) {
    out.sequence = 0;
    out.isNewest = false;
    out.reliable.clear();
    out.unreliable.clear();
    if (size < kHeaderSize) return false;

    MessageReader header(data, kHeaderSize);
    const uint16_t sequence = header.readUInt16();
    const uint16_t ack = header.readUInt16();
    const uint32_t mask = header.readUInt32();
    const uint16_t peerReceiveBase = header.readUInt16();
    const uint8_t ackValid = header.readByte();
    if (ackValid > 1) return false;
    // The peer cannot have delivered a message this side never numbered.
    if (compareSequence(peerReceiveBase, nextReliableId_)) return false;

    // Check every message before acting on any, so a bad datagram changes nothing.
    bool carriesMessages = false;
    {
        MessageReader body(data + kHeaderSize, size - kHeaderSize);
        while (!body.atEnd()) {
            const uint8_t tag = body.readByte();
            if (tag == kReliableTag) {
                if (body.remaining() < 2) return false;
                body.readUInt16();
            } else if (tag != kUnreliableTag) {
                return false;
            }
            uint32_t length = 0;
            if (!body.readCounted(&length) || length > kMaxMessage) return false;
            carriesMessages = true;
        }
    }

    if (ackValid) {
        auto acknowledge = [this](uint16_t s) {
            SentPacket& slot = sent_[s % 256];
            if (slot.inUse && slot.sequence == s) packetAcked(slot);
        };
        // Acknowledged packets must be settled first, since the scan below treats whatever is
        // still in use at or before ack as a candidate for loss.
        acknowledge(ack);
        for (uint32_t i = 0; i < 32; ++i) {
            if (mask & (1u << i)) acknowledge(uint16_t(ack - 1 - i));
        }
        for (SentPacket& slot : sent_) {
            if (inFlight_ == 0) break;
            if (!slot.inUse || compareSequence(slot.sequence, ack)) continue;
            const uint16_t distance = uint16_t(ack - slot.sequence);
            // With ack 100, packet 97 is at distance 3 and looks at bit 2. A packet more than 32
            // back no longer fits the mask and counts as lost.
            const bool covered = distance >= 1 && distance <= 32 && (mask & (1u << (distance - 1)));
            if (!covered) packetLost(slot);
        }
    }

    // Messages before the peer's receive base were delivered, whatever became of their packets.
    while (!queue_.empty() && compareSequence(peerReceiveBase, queue_.front().id)) {
        // A message dropped unsent must leave the count too, or sendUnreliable would refuse for
        // good.
        if (queue_.front().sendCount == 0) --unsentReliable_;
        queue_.pop_front();
    }
    popAckedHead();

    // A duplicate of the newest packet compares as not newer, so its unreliable messages are not
    // delivered twice.
    const bool newest = !hasNewest_ || compareSequence(sequence, newestReceived_);
    if (newest) {
        newestReceived_ = sequence;
        hasNewest_ = true;
    }
    // Packets without messages ask for no reply; otherwise two idle sides would keep acknowledging
    // each other's acknowledgements.
    if (carriesMessages) ackPending_ = true;

    bool refused = false;
    MessageReader body(data + kHeaderSize, size - kHeaderSize);
    while (!body.atEnd()) {
        const uint8_t tag = body.readByte();
        const uint16_t id = tag == kReliableTag ? body.readUInt16() : 0;
        uint32_t length = 0;
        const uint8_t* bytes = body.readCounted(&length);
        if (tag == kReliableTag) {
            // An id behind the base wraps to a large distance and is skipped as already delivered:
            // base 10 and id 9 give 65535. That is not a refusal, so the packet can still be
            // acknowledged and the peer stops resending.
            if (uint16_t(id - receiveBase_) < kWindow && !storeReliable(id, bytes, length, out))
                refused = true;
        } else if (newest) {
            out.unreliable.emplace_back(bytes, bytes + length);
        }
    }
    // A repeated datagram may find room the first copy did not, so the mark is cleared once
    // nothing in it is refused.
    if (refused)
        refused_[sequence % 256] = sequence;
    else if (refused_[sequence % 256] == sequence)
        refused_[sequence % 256] = -1;

    out.sequence = sequence;
    out.isNewest = newest;
    return true;
}

bool ReliableChannel::storeReliable(uint16_t id, const uint8_t* bytes, size_t size, ReceivedPacket& out) {
    // The caller admits only ids less than kWindow past the base, so no two of them share a slot,
    // and a slot already present holds a duplicate that counts as stored.
    WindowSlot& slot = window_[id % kWindow];
    if (!slot.present) {
        if (id == receiveBase_) {
            out.reliable.emplace_back(bytes, bytes + size);
            ++receiveBase_;
        } else {
            // The message the window waits for is always taken, so delivery
            // goes on however much is held.
            if (heldBytes_ + size > kMaxHeldBytes) return false;
            slot.present = true;
            slot.id = id;
            slot.bytes.assign(bytes, bytes + size);
            heldBytes_ += size;
        }
    }
    // Releases the run that follows the base: with 6 and 7 held, the arrival of 5 delivers 5, 6
    // and 7 and leaves the base at 8.
    for (;;) {
        WindowSlot& next = window_[receiveBase_ % kWindow];
        if (!next.present || next.id != receiveBase_) break;
        // The size is taken off before the move empties the buffer.
        heldBytes_ -= next.bytes.size();
        out.reliable.push_back(std::move(next.bytes));
        next.bytes = Bytes();
        next.present = false;
        ++receiveBase_;
    }
    return true;
}

void ReliableChannel::recordReceived(uint16_t sequence) {
    // A packet whose message found no room must be sent again, so it is never acknowledged.
    if (refused_[sequence % 256] == sequence) return;
    history_[sequence % 256] = sequence;
    // A late packet enters the history, where the mask can report it, but never moves ack_
    // backwards.
    if (!ackValid_ || compareSequence(sequence, ack_)) ack_ = sequence;
    ackValid_ = true;
}

} // namespace vc::net
