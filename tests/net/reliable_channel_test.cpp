/*
 * Checks the wire format, acknowledgement, re-send and credit rules of ReliableChannel, first on
 * single channels, then on two channels that exchange packets. The early tests feed handmade or
 * captured datagrams straight into receive and read the results from the ReceivedPacket and the
 * channel's counters. Time moves only through update, which also refills the credit that
 * takePackets spends, so each test sets the clock before the step it measures. Receiving does not
 * by itself make an acknowledgement due; the tests pass the sequence to recordReceived for that.
 * The last tests run a seeded ChannelLink in both directions and use numbered messages to prove
 * order and uniqueness.
 */
#include "engine/net/reliable_channel.h"
#include "tests/support/channel_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

namespace vc::net {
namespace {

using test::ChannelLink;
using test::LinkFaults;

Bytes filled(size_t size, uint8_t value = 0xAB) {
    return Bytes(size, value);
}

// A datagram made by hand: the header fields, then the body as given.
Bytes datagram(uint16_t sequence, uint16_t ack, uint32_t mask, uint16_t receiveBase, uint8_t ackValid,
               const Bytes& body = {}) {
    // The fields add up to 2 + 2 + 4 + 2 + 1 = 11 bytes, the size that the packet tests below add
    // to each body. Nothing is validated here, so a test can write values that the channel must
    // refuse, such as an ackValid of 2.
    Bytes out;
    writeUInt16(out, sequence);
    writeUInt16(out, ack);
    writeInt32(out, int32_t(mask));
    writeUInt16(out, receiveBase);
    out.push_back(ackValid);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes reliableBody(uint16_t id, const Bytes& message) {
    // The leading 1 marks a reliable message; a 16-bit id and a packed length come before the
    // payload. For 10 bytes that gives 1 + 2 + 1 + 10 = 14, and for 500 bytes the length takes two
    // bytes, giving 505.
    Bytes out = {1};
    writeUInt16(out, id);
    writePacked(out, uint32_t(message.size()));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

Bytes unreliableBody(const Bytes& message) {
    // Kind 2 is an unreliable message. It has no id, because it is neither re-sent nor put in
    // order.
    Bytes out = {2};
    writePacked(out, uint32_t(message.size()));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

uint16_t sequenceOf(const Bytes& d) {
    // The low byte comes first. The datagram must hold at least two bytes, since nothing is
    // checked here.
    return uint16_t(d[0] | d[1] << 8);
}

// The reliable ids a well-formed datagram carries.
std::vector<uint16_t> reliableIds(const Bytes& d) {
    std::vector<uint16_t> ids;
    // Starts behind the header, so the datagram must be at least kHeaderSize long or the
    // subtraction wraps around.
    MessageReader reader(d.data() + ReliableChannel::kHeaderSize, d.size() - ReliableChannel::kHeaderSize);
    while (!reader.atEnd() && !reader.failed) {
        const uint8_t tag = reader.readByte();
        if (tag == 1) ids.push_back(reader.readUInt16());
        // Both kinds end in a counted payload. It has to be consumed even though it is not used,
        // or the next pass would take payload bytes for a message kind.
        reader.readCounted();
    }
    return ids;
}

bool receive(ReliableChannel& channel, const Bytes& d, ReceivedPacket& out) {
    return channel.receive(d.data(), d.size(), out);
}

TEST(ReliableChannelTest, ShortAndEmptyDatagrams) {
    ReliableChannel channel;
    // These get ids 0, 1 and 2. The receive base of 2 below says that 0 and 1 have arrived, which
    // leaves only id 2 in the queue.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(channel.queueReliable(filled(10)));
    ReceivedPacket out;
    // Ten bytes is one short of the 11-byte header.
    EXPECT_FALSE(receive(channel, Bytes(10, 0), out));

    // Header only: accepted, acknowledges nothing, but its receive base still trims the queue.
    ASSERT_TRUE(receive(channel, datagram(7, 0, 0, 2, 0), out));
    EXPECT_EQ(out.sequence, 7);
    EXPECT_TRUE(out.isNewest);
    EXPECT_EQ(channel.queuedCount(), 1u);
    EXPECT_TRUE(channel.ackedSequences.empty());
    // No ack pending: only the one queued message goes out, in one datagram.
    auto packets = channel.takePackets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(reliableIds(packets[0]), std::vector<uint16_t>{2});

    // A channel that has nothing queued and was not told to record the packet has no reason to
    // send, so it yields no datagram at all.
    ReliableChannel quiet;
    ASSERT_TRUE(receive(quiet, datagram(0, 0, 0, 0, 0), out));
    EXPECT_TRUE(quiet.takePackets().empty());
}

TEST(ReliableChannelTest, MalformedDatagramsChangeNothing) {
    // All 65537 payload bytes really follow the length, so the row can fail only on the size limit
    // and not on running past the end.
    Bytes lengthTooLarge = {2};
    writePacked(lengthTooLarge, 65537);
    lengthTooLarge.resize(lengthTooLarge.size() + 65537);
    // Announces five bytes but supplies four.
    Bytes pastEnd = {2};
    writePacked(pastEnd, 5);
    pastEnd.insert(pastEnd.end(), {1, 2, 3, 4});
    Bytes fifthLengthByte = {2, 0x80, 0x80, 0x80, 0x80, 0x80};
    struct Row {
        const char* what;
        uint16_t receiveBase;
        uint8_t ackValid;
        Bytes body;
    } rows[] = {
        {"ack valid 2", 0, 2, unreliableBody(filled(3))},
        {"receive base past the next id", 2, 1, {}},
        {"message kind 3", 0, 1, {3, 1, 0}},
        {"one byte left for a reliable id", 0, 1, {1, 0}},
        {"length above 65536", 0, 1, lengthTooLarge},
        {"length past the end", 0, 1, pastEnd},
        {"malformed length", 0, 1, fifthLengthByte},
        {"good message then kind 0", 0, 1,
         [] {
             // The first message is complete and would be deliverable alone. The row shows that a
             // datagram is taken whole or not at all: a bad kind at its end also discards what
             // came before it.
             Bytes b = reliableBody(0, filled(4));
             b.push_back(0);
             return b;
         }()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ReliableChannel channel;
        ASSERT_TRUE(channel.queueReliable(filled(10)));
        // One message is queued, so the next id is 1 and a receive base of 2 claims a message that
        // was never queued.
        ASSERT_EQ(channel.takePackets().size(), 1u); // packet 0 in flight

        // It would acknowledge packet 0 and is sequence 100.
        ReceivedPacket out;
        // Were any part of it applied, packet 0 would be acknowledged, the queue trimmed or the
        // newest sequence raised to 100. The checks that follow look for each of these traces.
        EXPECT_FALSE(receive(channel, datagram(100, 0, 0, row.receiveBase, row.ackValid, row.body), out));
        EXPECT_TRUE(out.reliable.empty() && out.unreliable.empty());
        EXPECT_TRUE(channel.ackedSequences.empty());
        EXPECT_EQ(channel.queuedCount(), 1u);
        // The newest sequence did not move: an older one is still the newest.
        ASSERT_TRUE(receive(channel, datagram(50, 0, 0, 0, 0), out));
        EXPECT_TRUE(out.isNewest);
        // No message was taken: the window still waits for id 0.
        ASSERT_TRUE(receive(channel, datagram(51, 0, 0, 0, 0, reliableBody(0, filled(4, 9))), out));
        ASSERT_EQ(out.reliable.size(), 1u);
        EXPECT_EQ(out.reliable[0], filled(4, 9));
    }
}

TEST(ReliableChannelTest, QueueAndMessageLimits) {
    ReliableChannel channel;
    // The limit is inclusive: 65536 bytes pass and 65537 do not. The refused message takes no
    // place in the queue, which is why the loop below starts at 1 and still fills it exactly.
    EXPECT_FALSE(channel.queueReliable(filled(65537)));
    EXPECT_TRUE(channel.queueReliable(filled(65536)));
    for (size_t i = 1; i < ReliableChannel::kMaxQueued; ++i)
        ASSERT_TRUE(channel.queueReliable(filled(1)));
    EXPECT_FALSE(channel.queueReliable(filled(1)));
    EXPECT_EQ(channel.queuedCount(), 4096u);

    ReliableChannel unreliable;
    uint16_t sequence = 999;
    EXPECT_FALSE(unreliable.sendUnreliable(filled(65537), sequence));
    // A refused send leaves the caller's variable alone and uses up no sequence number, so the
    // next accepted one gets 0.
    EXPECT_EQ(sequence, 999);
    ASSERT_TRUE(unreliable.sendUnreliable(filled(65536), sequence));
    EXPECT_EQ(sequence, 0);
    auto packets = unreliable.takePackets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(sequenceOf(packets[0]), 0);
    // The 65536-byte message has pushed the credit far below zero, yet this send is accepted. Lack
    // of credit alone does not stop an unreliable message; it does so only while a reliable one is
    // still unsent, as the blocked channel below shows.
    ASSERT_TRUE(unreliable.sendUnreliable(filled(5), sequence));
    EXPECT_EQ(sequenceOf(unreliable.takePackets().at(0)), sequence);

    // Credit used up: the second reliable message stays unsent, so nothing unreliable may pass it.
    ReliableChannel blocked;
    // The packet costs 5044, which takes the starting credit of 1200 down to -3844.
    ASSERT_TRUE(blocked.queueReliable(filled(5000)));
    ASSERT_EQ(blocked.takePackets().size(), 1u);
    EXPECT_FALSE(blocked.hasCredit());
    ASSERT_TRUE(blocked.queueReliable(filled(10)));
    EXPECT_FALSE(blocked.sendUnreliable(filled(10), sequence));
    // One second at 20000 bytes per second lifts the credit from -3844 to 16156, so the waiting
    // reliable message can go and no longer holds back the unreliable one.
    blocked.update(20000, 1.0, 1.0);
    EXPECT_TRUE(blocked.sendUnreliable(filled(10), sequence));
}

TEST(ReliableChannelTest, PacksMessagesUpTo1200Bytes) {
    struct Row {
        size_t second;
        std::vector<size_t> sizes;
    } rows[] = {{679, {1200}}, {680, {505 + 11, 685 + 11}}};
    for (const Row& row : rows) {
        ReliableChannel channel;
        ASSERT_TRUE(channel.queueReliable(filled(500)));
        ASSERT_TRUE(channel.queueReliable(filled(row.second)));
        const auto packets = channel.takePackets();
        ASSERT_EQ(packets.size(), row.sizes.size()) << row.second;
        size_t total = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].size(), row.sizes[i]) << row.second;
            // The channel counts 28 bytes per datagram on top of its length, both in bytesSent and
            // in the credit. The split row therefore costs 516 + 28 + 696 + 28 = 1268 and leaves
            // the credit at -68.
            total += packets[i].size() + 28;
        }
        EXPECT_EQ(channel.bytesSent, total);
        EXPECT_EQ(channel.packetsSent, packets.size());
        EXPECT_DOUBLE_EQ(channel.credit(), 1200.0 - double(total));
    }
    ReliableChannel big;
    // A message above 1200 bytes is not cut up; it travels alone in an oversized datagram of 11 +
    // 5 + 5000 bytes.
    ASSERT_TRUE(big.queueReliable(filled(5000)));
    ASSERT_TRUE(big.queueReliable(filled(10)));
    const auto packets = big.takePackets();
    // Credit is charged when a packet is finished, so the second message still goes, in a packet of its own.
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].size(), 5016u);
    EXPECT_DOUBLE_EQ(big.credit(), 1200.0 - 5044.0 - (11 + 14 + 28));
    // The credit is now 1200 - 5044 - 53 = -3897, so a message queued after that call has to wait
    // for a refill.
    ASSERT_TRUE(big.queueReliable(filled(10)));
    EXPECT_TRUE(big.takePackets().empty());
}

TEST(ReliableChannelTest, AckMaskAndHistory) {
    auto headerOf = [](ReliableChannel& channel) {
        // Queues a message so that takePackets has something to send even when no acknowledgement
        // is due. The two bare reads below skip the sequence and the receive base.
        EXPECT_TRUE(channel.queueReliable(filled(1)));
        Bytes d = channel.takePackets().at(0);
        MessageReader reader(d);
        reader.readUInt16();
        const uint16_t ack = reader.readUInt16();
        const uint32_t mask = reader.readUInt32();
        reader.readUInt16();
        return std::tuple(ack, mask, reader.readByte());
    };
    ReliableChannel fresh;
    // The last byte is what separates "nothing received yet" from an acknowledgement of sequence
    // 0, since ack and mask are zero in both cases.
    EXPECT_EQ(headerOf(fresh), std::tuple(uint16_t(0), 0u, uint8_t(0)));

    ReliableChannel channel;
    for (uint16_t s : {10, 9, 7})
        channel.recordReceived(s);
    // Bit n of the mask stands for the sequence n + 1 before the ack. With 10 as the ack, 9 sets
    // bit 0 and 7 sets bit 2, while the missing 8 leaves bit 1 clear.
    EXPECT_EQ(headerOf(channel), std::tuple(uint16_t(10), 0b101u, uint8_t(1)));

    // The entry for 9 holds a sequence from 256 packets earlier: it is not 9.
    ReliableChannel stale;
    // The history has 256 entries, so 65289 and 9 share one. The stored sequence must be compared
    // as a whole, or the peer would be told that 9 had arrived.
    stale.recordReceived(uint16_t(9 - 256));
    stale.recordReceived(10);
    EXPECT_EQ(headerOf(stale), std::tuple(uint16_t(10), 0u, uint8_t(1)));

    // Sequences wrap: 65535 is just before 0.
    ReliableChannel wrapped;
    wrapped.recordReceived(65535);
    wrapped.recordReceived(0);
    EXPECT_EQ(headerOf(wrapped), std::tuple(uint16_t(0), 1u, uint8_t(1)));
}

TEST(ReliableChannelTest, AcknowledgementOnlyPackets) {
    ReliableChannel a, b;
    ReceivedPacket out;
    ASSERT_TRUE(a.queueReliable(filled(3)));
    const Bytes fromA = a.takePackets().at(0);

    // b sends first in this tick, then hears from a: the packet it sent this
    // tick already went, so no acknowledgement-only packet follows yet.
    ASSERT_TRUE(b.queueReliable(filled(3)));
    const Bytes fromB = b.takePackets().at(0);
    ASSERT_TRUE(receive(b, fromA, out));
    b.recordReceived(out.sequence);
    EXPECT_TRUE(b.takePackets().empty());

    b.update(20000, 0.05, 0.05);
    auto acks = b.takePackets();
    ASSERT_EQ(acks.size(), 1u);
    // Just the header, with no message behind it.
    EXPECT_EQ(acks[0].size(), 11u);
    b.update(20000, 0.10, 0.05);
    EXPECT_TRUE(b.takePackets().empty()); // sent once

    // a takes the acknowledgement (and b's own packet); b's ack-only packet is never tracked.
    a.update(20000, 0.1, 0.1);
    ASSERT_TRUE(receive(a, acks[0], out));
    EXPECT_EQ(a.ackedSequences, std::vector<uint16_t>{0});
    EXPECT_EQ(a.queuedCount(), 0u);
    // Both of b's packets are recorded, so a's reply covers them both. Still, b reports only
    // packet 0 as acknowledged, because the other carried no message and is not tracked.
    a.recordReceived(out.sequence);
    ASSERT_TRUE(receive(a, fromB, out));
    a.recordReceived(out.sequence);
    const auto reply = a.takePackets();
    ASSERT_EQ(reply.size(), 1u);
    b.update(20000, 0.15, 0.05);
    ASSERT_TRUE(receive(b, reply[0], out));
    EXPECT_EQ(b.ackedSequences, std::vector<uint16_t>{0});
    // Far beyond the loss age, so any packet still tracked as unanswered would show up as lost
    // here.
    b.update(20000, 10.0, 0.05);
    EXPECT_TRUE(b.lostSequences.empty());
    EXPECT_EQ(b.packetsLost, 0u);
}

TEST(ReliableChannelTest, DeliversOnceAndInOrder) {
    ReliableChannel a, b;
    ReceivedPacket out;
    // Each message is large enough to travel in its own datagram.
    for (uint8_t i = 0; i < 3; ++i)
        ASSERT_TRUE(a.queueReliable(filled(700, i)));
    // Each datagram costs 716 + 28 = 744. The starting credit of 1200 would run out after two of
    // them, so it is raised first to let all three go in one call.
    a.update(1000000, 0.0, 1.0);
    const auto packets = a.takePackets();
    ASSERT_EQ(packets.size(), 3u);

    ASSERT_TRUE(receive(b, packets[2], out));
    EXPECT_TRUE(out.reliable.empty());
    ASSERT_TRUE(receive(b, packets[2], out)); // duplicate
    EXPECT_TRUE(out.reliable.empty());
    ASSERT_TRUE(receive(b, packets[1], out));
    EXPECT_TRUE(out.reliable.empty());
    EXPECT_FALSE(out.isNewest);
    // Id 0 closes the gap, and the held ids 1 and 2 are released with it in the same call, in
    // order of id and not of arrival.
    ASSERT_TRUE(receive(b, packets[0], out));
    ASSERT_EQ(out.reliable.size(), 3u);
    for (uint8_t i = 0; i < 3; ++i)
        EXPECT_EQ(out.reliable[i], filled(700, i));
    for (const Bytes& d : packets) {
        ASSERT_TRUE(receive(b, d, out));
        EXPECT_TRUE(out.reliable.empty());
    }

    // Ids 1024 past the receive base are dropped; 1023 past it is held.
    ReliableChannel c;
    ASSERT_TRUE(receive(c, datagram(0, 0, 0, 0, 0, reliableBody(1024, filled(1, 1))), out));
    ASSERT_TRUE(receive(c, datagram(1, 0, 0, 0, 0, reliableBody(1023, filled(1, 2))), out));
    // The window covers ids 0 to 1023 while the base is 0, so only the one byte of id 1023 is
    // held. Id 0 below releases nothing else, since id 1 is still missing.
    EXPECT_EQ(c.heldBytes(), 1u);
    ASSERT_TRUE(receive(c, datagram(2, 0, 0, 0, 0, reliableBody(0, filled(1, 3))), out));
    ASSERT_EQ(out.reliable.size(), 1u);
    EXPECT_EQ(out.reliable[0], filled(1, 3));
}

TEST(ReliableChannelTest, StaleUnreliableMessagesAreDropped) {
    ReliableChannel channel;
    ReceivedPacket out;
    ASSERT_TRUE(receive(channel, datagram(5, 0, 0, 0, 0, unreliableBody(filled(2, 5))), out));
    EXPECT_TRUE(out.isNewest);
    ASSERT_EQ(out.unreliable.size(), 1u);
    // Packet 4 was never seen before, but its unreliable message is dropped because packet 5 has
    // already arrived.
    ASSERT_TRUE(receive(channel, datagram(4, 0, 0, 0, 0, unreliableBody(filled(2, 4))), out));
    EXPECT_FALSE(out.isNewest);
    EXPECT_TRUE(out.unreliable.empty());
    // 65535 comes before 0: a packet numbered 0 after 65535 is the newest.
    ASSERT_TRUE(receive(channel, datagram(65535, 0, 0, 0, 0), out));
    EXPECT_FALSE(out.isNewest); // 5 is newer than 65535
    ReliableChannel wrap;
    ASSERT_TRUE(receive(wrap, datagram(65535, 0, 0, 0, 0), out));
    ASSERT_TRUE(receive(wrap, datagram(0, 0, 0, 0, 0, unreliableBody(filled(1))), out));
    EXPECT_TRUE(out.isNewest);
    EXPECT_EQ(out.unreliable.size(), 1u);
}

TEST(ReliableChannelTest, CreditRefill) {
    ReliableChannel channel;
    channel.update(20000, 0.05, 0.05);
    // 1200 + 20000 x 0.05 would be 2200; the cap of 2 x 1000 cuts it to 2000.
    EXPECT_DOUBLE_EQ(channel.credit(), 2000.0);
    channel.update(20000, 0.10, 0.05);
    EXPECT_DOUBLE_EQ(channel.credit(), 2000.0); // the cap: twice one tick's allowance
    channel.update(20000, 0.11, 0.01);
    // The cap follows the latest tick, so a short tick also takes away saved credit: 2 x 200 is
    // raised to the minimum of 1200, and the 2000 held before drops to that.
    EXPECT_DOUBLE_EQ(channel.credit(), 1200.0); // the cap never falls below one packet

    ASSERT_TRUE(channel.queueReliable(filled(5000)));
    channel.takePackets();
    EXPECT_DOUBLE_EQ(channel.credit(), 1200.0 - 5044.0);
    channel.update(20000, 0.16, 0.05);
    // A debt is paid off at the normal rate and is not forgiven by the next tick: 1000 is added
    // here and 200 below.
    EXPECT_DOUBLE_EQ(channel.credit(), 1200.0 - 5044.0 + 1000.0);
    channel.update(20000, 0.17, 0.01);
    EXPECT_DOUBLE_EQ(channel.credit(), 1200.0 - 5044.0 + 1200.0);
}

// Sends one small reliable message from a at time t, and has b acknowledge it at t + delay.
void roundTrip(ReliableChannel& a, ReliableChannel& b, double t, double delay) {
    ReceivedPacket out;
    a.update(20000, t, 0.05);
    ASSERT_TRUE(a.queueReliable(filled(4)));
    const auto sent = a.takePackets();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(receive(b, sent[0], out));
    b.recordReceived(out.sequence);
    b.update(20000, t, 0.05);
    const auto reply = b.takePackets();
    ASSERT_EQ(reply.size(), 1u);
    // The channel reads time only from update, so moving a's clock before the receive is what
    // makes the sample equal to delay.
    a.update(20000, t + delay, delay);
    ASSERT_TRUE(receive(a, reply[0], out));
}

TEST(ReliableChannelTest, RoundTripTimeAndResendWait) {
    // Without a sample the re-send wait is 0.5 s.
    ReliableChannel lone;
    ASSERT_TRUE(lone.queueReliable(filled(4)));
    ASSERT_EQ(lone.takePackets().size(), 1u);
    lone.update(20000, 0.49, 0.49);
    EXPECT_TRUE(lone.takePackets().empty());
    lone.update(20000, 0.5, 0.01);
    const auto resent = lone.takePackets();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(reliableIds(resent[0]), std::vector<uint16_t>{0});
    EXPECT_EQ(lone.reliableResends, 1u);

    ReliableChannel a, b;
    roundTrip(a, b, 0.0, 0.05);
    EXPECT_DOUBLE_EQ(a.roundTripTime(), 0.05);
    roundTrip(a, b, 1.0, 0.25);
    // The first sample is taken as it is; later ones move the average by a tenth of the
    // difference, here from 0.05 to 0.07.
    EXPECT_DOUBLE_EQ(a.roundTripTime(), 0.05 + 0.1 * (0.25 - 0.05));

    // A first sample of 0.05 s: the re-send wait is 0.1 s, the loss age stays 1 s.
    ReliableChannel c, d;
    roundTrip(c, d, 0.0, 0.05);
    c.update(20000, 2.0, 0.05);
    ASSERT_TRUE(c.queueReliable(filled(4)));
    ASSERT_EQ(c.takePackets().size(), 1u);
    c.update(20000, 2.09, 0.09);
    EXPECT_TRUE(c.takePackets().empty());
    // The re-send travels in a new packet sent at 2.1. At 3.01 that one is only 0.91 s old, so the
    // original packet 1 is the only one lost.
    c.update(20000, 2.1, 0.01);
    ASSERT_EQ(c.takePackets().size(), 1u);
    c.update(20000, 3.0, 0.9);
    EXPECT_TRUE(c.lostSequences.empty());
    c.update(20000, 3.01, 0.01);
    EXPECT_EQ(c.lostSequences, std::vector<uint16_t>{1}); // sent at 2.0, more than 1 s ago
}

TEST(ReliableChannelTest, LossByAgeMaskAndSlotReuse) {
    ReceivedPacket out;
    // By age: more than max(3 x 0.25, 1) seconds.
    {
        ReliableChannel a;
        ASSERT_TRUE(a.queueReliable(filled(4)));
        a.takePackets();
        // Exactly one second is not yet a loss; the age has to exceed the limit.
        a.update(20000, 1.0, 1.0);
        EXPECT_TRUE(a.lostSequences.empty());
        a.update(20000, 1.001, 0.001);
        EXPECT_EQ(a.lostSequences, std::vector<uint16_t>{0});
        EXPECT_EQ(a.packetsLost, 1u);
        const auto again = a.takePackets(); // due at once
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(reliableIds(again[0]), std::vector<uint16_t>{0});
    }
    // By a newer acknowledgement that leaves it out, counted once.
    {
        ReliableChannel a, b;
        a.update(1000000, 0.0, 1.0);
        ASSERT_TRUE(a.queueReliable(filled(700, 0)));
        ASSERT_TRUE(a.queueReliable(filled(700, 1)));
        const auto packets = a.takePackets();
        ASSERT_EQ(packets.size(), 2u);
        // Only the second packet reaches b, so its acknowledgement names 1 with an empty mask and
        // thereby reports 0 as missing.
        ASSERT_TRUE(receive(b, packets[1], out));
        b.recordReceived(out.sequence);
        const Bytes ack = b.takePackets().at(0);
        ASSERT_TRUE(receive(a, ack, out));
        EXPECT_EQ(a.ackedSequences, std::vector<uint16_t>{1});
        EXPECT_EQ(a.lostSequences, std::vector<uint16_t>{0});
        ASSERT_TRUE(receive(a, ack, out));
        EXPECT_EQ(a.lostSequences, std::vector<uint16_t>{0});
        const auto again = a.takePackets();
        // The clock has not moved since the first send, so the loss and not the 0.5 s wait makes
        // id 0 due. Id 1 was acknowledged with its packet and stays out, although b still holds it
        // undelivered.
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(reliableIds(again[0]), std::vector<uint16_t>{0});
    }
    // By its slot being needed again 256 packets later.
    {
        ReliableChannel a;
        ASSERT_TRUE(a.queueReliable(filled(4)));
        ASSERT_EQ(a.takePackets().size(), 1u);
        uint16_t sequence = 0;
        // Packets 1 to 255 take the remaining slots. The clock stands still, so none of them can
        // age out, and packet 256 is the first to need the slot of packet 0.
        for (int i = 0; i < 255; ++i) {
            ASSERT_TRUE(a.sendUnreliable(filled(4), sequence));
            ASSERT_EQ(a.takePackets().size(), 1u);
        }
        EXPECT_TRUE(a.lostSequences.empty());
        ASSERT_TRUE(a.sendUnreliable(filled(4), sequence));
        EXPECT_EQ(sequence, 256);
        const auto packets = a.takePackets();
        EXPECT_EQ(a.lostSequences, std::vector<uint16_t>{0});
        ASSERT_EQ(packets.size(), 1u);
        // The 257 small packets have cost 47 + 256 x 45 = 11567, which leaves the credit at
        // -10367. The 20000 added here brings it to 9633.
        a.update(20000, 0.0, 1.0);          // credit for the re-send; nothing is old enough to age out
        const auto again = a.takePackets(); // due at once
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(reliableIds(again[0]), std::vector<uint16_t>{0});
    }
}

// Both sides send reliable and unreliable messages over a faulty link; each
// message names its sender's counter so order and uniqueness can be checked.
struct Traffic {
    // Index 0 is side a and index 1 is side b. Each count is also the number that the side's next
    // message will carry.
    uint32_t reliableSent[2] = {0, 0};
    uint32_t unreliableSent[2] = {0, 0};
};

Bytes numbered(uint32_t number, size_t size) {
    // At least four bytes, to fit the number. The rest is filled with a byte derived from it, so a
    // payload mixed up with another message can be noticed: number 40 gives 280, stored as 24.
    Bytes out(std::max<size_t>(size, 4), uint8_t(number * 7));
    std::memcpy(out.data(), &number, 4);
    return out;
}

uint32_t numberOf(const Bytes& message) {
    uint32_t number = 0;
    std::memcpy(&number, message.data(), 4);
    return number;
}

void checkDelivery(const ChannelLink::Side& receiver, uint32_t reliableExpected, uint32_t unreliableSent,
                   size_t minSize, size_t maxSize) {
    ASSERT_EQ(receiver.reliable.size(), reliableExpected);
    // Because the count matches and message i carries number i, nothing is missing, repeated or
    // out of order.
    for (uint32_t i = 0; i < receiver.reliable.size(); ++i) {
        ASSERT_EQ(numberOf(receiver.reliable[i]), i);
        ASSERT_GE(receiver.reliable[i].size(), minSize);
        ASSERT_LE(receiver.reliable[i].size(), maxSize);
        // A four-byte message has no filler, so its last byte belongs to the number itself.
        if (receiver.reliable[i].size() > 4) {
            ASSERT_EQ(receiver.reliable[i].back(), uint8_t(i * 7));
        }
    }
    // Unreliable messages may be lost or overtaken, so their count is not checked, only that each
    // number was really sent and arrives at most once.
    std::vector<bool> seen(unreliableSent);
    for (const Bytes& message : receiver.unreliable) {
        const uint32_t number = numberOf(message);
        ASSERT_LT(number, unreliableSent);
        ASSERT_FALSE(seen[number]) << "unreliable message " << number << " arrived twice";
        seen[number] = true;
    }
    EXPECT_EQ(receiver.rejected, 0u);
    EXPECT_EQ(receiver.fault, "");
}

// Runs ticks of 1/20 s until both queues, the wire and every outstanding packet are empty.
void drainLink(ChannelLink& link) {
    // Allows 600 simulated seconds. Empty queues are not enough to stop, since packets can still
    // be waiting to be counted as acknowledged or lost.
    for (int i = 0; i < 20 * 600; ++i) {
        link.tick(0.05);
        if (link.a.channel.queuedCount() == 0 && link.b.channel.queuedCount() == 0 && link.inFlight() == 0 &&
            link.a.outstandingCount == 0 && link.b.outstandingCount == 0)
            return;
    }
    FAIL() << "link did not drain";
}

void runTraffic(ChannelLink& link, uint32_t reliablePerSide, size_t minSize, size_t maxSize, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> size(minSize, maxSize);
    Traffic traffic;
    ChannelLink::Side* sides[2] = {&link.a, &link.b};
    for (int t = 0; t < 20 * 3600; ++t) {
        link.beginTick(0.05);
        bool done = true;
        for (int s = 0; s < 2; ++s) {
            ReliableChannel& channel = sides[s]->channel;
            for (int k = 0; k < 64 && traffic.reliableSent[s] < reliablePerSide; ++k) {
                // A full queue ends this side's turn without raising the counter, so the same
                // number is tried again on the next tick and the sequence of numbers has no gap.
                if (!channel.queueReliable(numbered(traffic.reliableSent[s], size(random)))) break;
                ++traffic.reliableSent[s];
            }
            if (traffic.reliableSent[s] < reliablePerSide) done = false;
            uint16_t sequence = 0;
            // sendUnreliable may accept a message without credit when no reliable one is waiting,
            // so the credit is checked here to keep the traffic within the rate. The counter rises
            // only for accepted messages, as checkDelivery relies on it.
            if (channel.hasCredit() &&
                channel.sendUnreliable(numbered(traffic.unreliableSent[s], size(random) % 400), sequence))
                ++traffic.unreliableSent[s];
        }
        link.endTick();
        if (done) break;
    }
    drainLink(link);
    // Side b receives what a sent, so it is checked against count 0, and a against count 1.
    checkDelivery(link.b, reliablePerSide, traffic.unreliableSent[0], minSize, maxSize);
    checkDelivery(link.a, reliablePerSide, traffic.unreliableSent[1], minSize, maxSize);
    // Every packet with messages ended exactly once as acked or lost.
    EXPECT_EQ(link.a.outstandingCount, 0u);
    EXPECT_EQ(link.b.outstandingCount, 0u);
    // Guards the test itself: without a lost packet the run would have proved nothing about
    // recovery.
    EXPECT_GT(link.a.lost.size(), 0u);
    EXPECT_GT(link.b.acked.size(), 0u);
}

TEST(ReliableChannelTest, FaultyLinkDeliversEveryReliableMessageOnceInOrder) {
    const LinkFaults faults{0.2, 0.1, 0.0, 0.3};
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        auto link = std::make_unique<ChannelLink>(faults, seed);
        runTraffic(*link, 120, 1, 3000, seed);
        // A failed ASSERT in runTraffic leaves only that function, so the loop has to stop here
        // itself.
        if (HasFatalFailure()) return;
    }
}

TEST(ReliableChannelTest, LongRunCrossesTheReliableIdWrap) {
    auto link = std::make_unique<ChannelLink>(LinkFaults{0.2, 0.1, 0.0, 0.3}, 99, 2000000);
    // 70000 messages per side exceed the 65536 values of a 16-bit id, so the ids wrap once in each
    // direction. Tiny messages keep the long run cheap.
    runTraffic(*link, 70000, 4, 12, 99);
}

TEST(ReliableChannelTest, WithheldMessageCannotPinMoreThanTheCap) {
    auto link = std::make_unique<ChannelLink>(LinkFaults{}, 5, 20 << 20);
    bool withhold = true;
    // Drops each datagram from a that carries id 0, re-sends included, while b's acknowledgements
    // pass. The flag is captured by reference so that clearing it later takes effect.
    link->drop = [&withhold](int from, const Bytes& d) {
        if (!withhold || from != 0) return false;
        for (uint16_t id : reliableIds(d))
            if (id == 0) return true;
        return false;
    };
    ASSERT_TRUE(link->a.channel.queueReliable(numbered(0, 16)));
    // Ids 1 to 1023 all lie inside the receive window, so the window alone would let b hold every
    // one of them. Each is too large to share a datagram with id 0, so none is dropped along with
    // it.
    for (uint32_t i = 1; i <= 1023; ++i)
        ASSERT_TRUE(link->a.channel.queueReliable(numbered(i, 65536)));
    for (int t = 0; t < 60; ++t)
        link->tick(0.05);
    EXPECT_TRUE(link->b.reliable.empty());
    // The lower bound shows that b came within one message of the cap, so the upper bound is
    // really put to the test.
    EXPECT_GT(link->b.maxHeldBytes, ReliableChannel::kMaxHeldBytes - 65536);
    EXPECT_LE(link->b.maxHeldBytes, ReliableChannel::kMaxHeldBytes);

    withhold = false;
    drainLink(*link);
    // All 1024 messages must arrive, including those b had no room to hold, which a has to send
    // again. No unreliable ones were sent.
    checkDelivery(link->b, 1024, 0, 16, 65536);
    EXPECT_LE(link->b.maxHeldBytes, ReliableChannel::kMaxHeldBytes);
    EXPECT_EQ(link->b.channel.heldBytes(), 0u);
}

} // namespace
} // namespace vc::net
