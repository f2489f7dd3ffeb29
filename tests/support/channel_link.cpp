/*
 * Carries packets between two channels under a manual clock and checks their bookkeeping on the
 * way. A tick's first half advances the clock, delivers what is due and collects the channels' ack
 * and loss reports; its second half takes new packets and puts them on the wire with random
 * faults. Since sending comes after delivery, even a datagram without delay arrives in the next
 * tick at the earliest. Each side's outstanding table links the halves: sending marks a sequence,
 * and an ack or a loss clears it.
 */
#include "tests/support/channel_link.h"

#include <algorithm>
#include <utility>

namespace vc::test {

ChannelLink::ChannelLink(LinkFaults faults, uint32_t seed, int rate)
    : rate(rate), faults_(faults), random_(seed) {}

// Takes the top 53 bits of the draw and scales them into 0 up to but not including 1. A chance of
// 0 therefore never hits and a chance of 1 always does.
double ChannelLink::uniform() {
    return double(random_() >> 11) * 0x1.0p-53;
}

void ChannelLink::drain(Side& side) {
    for (uint16_t sequence : side.channel.ackedSequences) {
        if (!side.outstanding[sequence]) side.fault = "packet acked that was not outstanding";
        side.outstanding[sequence] = 0;
        side.acked.push_back(sequence);
    }
    for (uint16_t sequence : side.channel.lostSequences) {
        if (!side.outstanding[sequence]) side.fault = "packet lost that was not outstanding";
        side.outstanding[sequence] = 0;
        side.lost.push_back(sequence);
    }
    side.outstandingCount -= side.channel.ackedSequences.size() + side.channel.lostSequences.size();
    // Emptied so that the next drain does not take the same reports for a second ack or loss.
    side.channel.ackedSequences.clear();
    side.channel.lostSequences.clear();
}

void ChannelLink::deliver(Side& side, const net::Bytes& datagram) {
    if (!side.channel.receive(datagram.data(), datagram.size(), scratch_)) {
        ++side.rejected;
        return;
    }
    // Unreliable messages count only when they come from the newest packet, so any from an older
    // one are recorded as a fault.
    if (!scratch_.isNewest && !scratch_.unreliable.empty())
        side.fault = "unreliable message from a stale packet";
    for (net::Bytes& message : scratch_.reliable)
        side.reliable.push_back(std::move(message));
    for (net::Bytes& message : scratch_.unreliable)
        side.unreliable.push_back(std::move(message));
    // Only the newest packet is acknowledged, as the driver does.
    if (scratch_.isNewest) side.channel.recordReceived(scratch_.sequence);
    side.maxHeldBytes = std::max(side.maxHeldBytes, side.channel.heldBytes());
}

void ChannelLink::beginTick(double dt) {
    now += dt;
    a.channel.update(rate, now, dt);
    b.channel.update(rate, now, dt);
    // Due datagrams in the order they are due; equal times keep sending order.
    std::stable_sort(wire_.begin(), wire_.end(), [](const Datagram& x, const Datagram& y) {
        return x.due < y.due || (x.due == y.due && x.order < y.order);
    });
    size_t due = 0;
    // After the sort the due datagrams form the front of the list, and the count finds where they
    // end.
    while (due < wire_.size() && wire_[due].due <= now)
        ++due;
    std::vector<Datagram> arriving(std::make_move_iterator(wire_.begin()),
                                   std::make_move_iterator(wire_.begin() + ptrdiff_t(due)));
    wire_.erase(wire_.begin(), wire_.begin() + ptrdiff_t(due));
    for (const Datagram& datagram : arriving)
        deliver(datagram.to == 0 ? a : b, datagram.bytes);
    drain(a);
    drain(b);
}

void ChannelLink::send(int from, net::Bytes datagram) {
    Side& side = from == 0 ? a : b;
    // A datagram of header size carries no messages, so it is not tracked as outstanding.
    if (datagram.size() > net::ReliableChannel::kHeaderSize) {
        // The sequence is stored low byte first: 0x34, 0x12 reads as 0x1234.
        const uint16_t sequence = uint16_t(datagram[0] | datagram[1] << 8);
        if (side.outstanding[sequence]) side.fault = "sequence reused while outstanding";
        side.outstanding[sequence] = 1;
        ++side.outstandingCount;
    }
    // Tested after the marking above, so a dropped datagram stays outstanding until its channel
    // reports it lost.
    if (drop && drop(from, datagram)) return;
    if (uniform() < faults_.loss) return;
    const int copies = uniform() < faults_.duplicate ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
        // Each copy draws its own delay, so a duplicate can arrive apart from its twin. With
        // delays from 0.05 to 0.15, a draw of 0.5 gives 0.1 seconds.
        const double delay = faults_.minDelay + (faults_.maxDelay - faults_.minDelay) * uniform();
        wire_.push_back({now + delay, order_++, 1 - from, datagram});
    }
}

void ChannelLink::endTick() {
    for (net::Bytes& datagram : a.channel.takePackets())
        send(0, std::move(datagram));
    for (net::Bytes& datagram : b.channel.takePackets())
        send(1, std::move(datagram));
    // Packets finished while queueing (a full packet) can be lost at once when
    // their slot is reused, so both lists are drained here too.
    drain(a);
    drain(b);
}

} // namespace vc::test
