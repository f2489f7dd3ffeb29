/*
 * One byte per loop turn, modulo 4, picks an operation, which takes its arguments from the same
 * script. The channel, the clock and the output packet last for the whole run, so later steps meet
 * state left by earlier ones. The first rejected datagram ends the run, because comparing the
 * channel with its copy changes both.
 */
#include "engine/net/reliable_channel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Drives one channel with a script of operations taken from the input:
// datagrams from the peer, queued messages, packet takes and clock steps.
// A rejected datagram must leave the channel exactly as it was (checked
// against a copy), and the receive window must stay within its byte cap.
namespace {

struct Script {
    const uint8_t* at;
    const uint8_t* end;
    // Gives 0 once the input is spent, so an operation cut short still runs.
    uint8_t byte() { return at < end ? *at++ : 0; }
    size_t left() const { return size_t(end - at); }
};

// Compares the visible state first, then steps both channels to the same time and drains them, so
// a difference the counters miss can still show up in the packets.
bool sameOutput(vc::net::ReliableChannel& x, vc::net::ReliableChannel& y) {
    if (x.queuedCount() != y.queuedCount() || x.ackedSequences != y.ackedSequences ||
        x.lostSequences != y.lostSequences || x.heldBytes() != y.heldBytes())
        return false;
    x.update(20000, 100.0, 1.0);
    y.update(20000, 100.0, 1.0);
    return x.takePackets() == y.takePackets() && x.lostSequences == y.lostSequences;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto channel = std::make_unique<vc::net::ReliableChannel>();
    Script script{data, data + size};
    vc::net::ReceivedPacket out;
    double now = 0.0;
    while (script.left() > 0) {
        switch (script.byte() % 4) {
        case 0: {
            const size_t length = std::min<size_t>(script.byte() | script.byte() << 8, script.left());
            const uint8_t* datagram = script.at;
            script.at += length;
            auto before = std::make_unique<vc::net::ReliableChannel>(*channel);
            if (channel->receive(datagram, length, out)) {
                for (const vc::net::Bytes& message : out.reliable)
                    if (message.size() > vc::net::ReliableChannel::kMaxMessage) __builtin_trap();
                if (!out.isNewest && !out.unreliable.empty()) __builtin_trap();
                if (out.isNewest) channel->recordReceived(out.sequence);
            } else {
                if (!out.reliable.empty() || !out.unreliable.empty()) __builtin_trap();
                if (!sameOutput(*channel, *before)) __builtin_trap();
                return 0;
            }
            if (channel->heldBytes() > vc::net::ReliableChannel::kMaxHeldBytes) __builtin_trap();
            break;
        }
        case 1:
            // Sizes run from 1 to 4081 bytes (255 * 16 + 1), so the message is never empty.
            channel->queueReliable(vc::net::Bytes(size_t(script.byte()) * 16 + 1, 0x5A));
            break;
        case 2:
            channel->takePackets();
            break;
        default: {
            // A byte of 255 steps the clock by 2.55, and 0 leaves it where it is.
            const double dt = script.byte() / 100.0;
            now += dt;
            channel->update(20000, now, dt);
            channel->ackedSequences.clear();
            channel->lostSequences.clear();
            break;
        }
        }
    }
    return 0;
}
