#include "bench/allocation_counter.h"
#include "engine/net/message.h"
#include "engine/net/reliable_channel.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using vc::net::Bytes;
using vc::net::ReceivedPacket;
using vc::net::ReliableChannel;

namespace {

// Hands every datagram of one side to the other, recording the newest as the driver does.
size_t deliver(ReliableChannel& from, ReliableChannel& to, ReceivedPacket& scratch) {
    size_t delivered = 0;
    for (const Bytes& datagram : from.takePackets()) {
        if (!to.receive(datagram.data(), datagram.size(), scratch)) std::abort();
        delivered += scratch.reliable.size();
        if (scratch.isNewest) to.recordReceived(scratch.sequence);
    }
    return delivered;
}

} // namespace

// Reliable 32-byte messages across a lossless in-memory link, counting the
// work of both sides: queueing, packing, parsing, delivery and acknowledgement.
static void BM_ReliableChannelPair(benchmark::State& state) {
    const int perTick = int(state.range(0));
    auto a = std::make_unique<ReliableChannel>();
    auto b = std::make_unique<ReliableChannel>();
    ReceivedPacket scratch;
    const Bytes message(32, 0x42);
    double now = 0.0;
    size_t delivered = 0;
    for (auto _ : state) {
        now += 0.05;
        a->update(1 << 30, now, 0.05);
        b->update(1 << 30, now, 0.05);
        for (int i = 0; i < perTick; ++i)
            a->queueReliable(message);
        delivered += deliver(*a, *b, scratch);
        deliver(*b, *a, scratch);
        a->ackedSequences.clear();
        b->ackedSequences.clear();
    }
    if (a->queuedCount() != 0) state.SkipWithError("messages left unacknowledged");
    state.SetItemsProcessed(int64_t(delivered));
}
BENCHMARK(BM_ReliableChannelPair)->Arg(1000);

// Parsing full 1200-byte datagrams of 32-byte reliable messages, each new to the receiver.
static void BM_ReceiveFullDatagram(benchmark::State& state) {
    // Built by hand: 32 messages of 32 bytes and one of 33 fill a datagram to exactly 1200 bytes.
    std::vector<Bytes> datagrams;
    uint16_t id = 0;
    for (uint16_t sequence = 0; sequence < 256; ++sequence) {
        Bytes d;
        vc::net::writeUInt16(d, sequence);
        vc::net::writeUInt16(d, 0);
        vc::net::writeInt32(d, 0);
        vc::net::writeUInt16(d, 0);
        d.push_back(0);
        for (int i = 0; i < 33; ++i) {
            d.push_back(1);
            vc::net::writeUInt16(d, id++);
            const size_t size = i == 32 ? 33 : 32;
            vc::net::writePacked(d, uint32_t(size));
            d.insert(d.end(), size, uint8_t(i));
        }
        if (d.size() != 1200) std::abort();
        datagrams.push_back(std::move(d));
    }
    auto receiver = std::make_unique<ReliableChannel>();
    ReceivedPacket scratch;
    size_t next = 0;
    for (auto _ : state) {
        if (next == 256) {
            // Start again before the ids leave the receive window.
            state.PauseTiming();
            receiver = std::make_unique<ReliableChannel>();
            next = 0;
            state.ResumeTiming();
        }
        const Bytes& d = datagrams[next++];
        if (!receiver->receive(d.data(), d.size(), scratch) || scratch.reliable.size() != 33) std::abort();
        benchmark::DoNotOptimize(scratch.reliable.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ReceiveFullDatagram);

// One message of typical fields read back; the string is the only allocation.
static void BM_MessageReader(benchmark::State& state) {
    Bytes message = {6};
    vc::net::writePacked(message, 12345);
    vc::net::writePackedInt(message, -77);
    vc::net::writeVector(message, {1.0f, 2.0f, 3.0f});
    vc::net::writeRotator(message, {100, 200, 300});
    vc::net::writeFloat(message, 0.5f);
    vc::net::writeString(message, "a player name that is longer than the small-string buffer");
    const uint64_t before = bench::allocations();
    for (auto _ : state) {
        vc::net::MessageReader reader(message);
        benchmark::DoNotOptimize(reader.readByte());
        benchmark::DoNotOptimize(reader.readPacked());
        benchmark::DoNotOptimize(reader.readPackedInt());
        benchmark::DoNotOptimize(reader.readVector());
        benchmark::DoNotOptimize(reader.readRotator());
        benchmark::DoNotOptimize(reader.readFloat());
        std::string text = reader.readString();
        benchmark::DoNotOptimize(text.data());
        if (reader.failed || !reader.atEnd()) std::abort();
    }
    state.counters["allocations_per_message"] =
        benchmark::Counter(double(bench::allocations() - before) / double(state.iterations()));
}
BENCHMARK(BM_MessageReader);
