#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/net/message.h"
#include "engine/net/net_driver.h"

#include "bench/bench_engine.h"

#include <benchmark/benchmark.h>

#include <vector>

// Property records as actor messages carry them: a wire number, then the
// value. The records come from the pawn class's replication layout (vectors,
// rotators, bytes, bools, floats, ints, names, object references and text),
// cycled to 64, with the class defaults as values.
namespace {

struct Fixture {
    vc::net::NetDriver driver{nullptr, true};
    vc::net::Connection connection;
    vc::UClass* cls = nullptr;
    std::vector<vc::net::ClassNetInfo::Property> records;
    uint8_t* source = nullptr;
    uint8_t* target = nullptr;

    Fixture() {
        startBenchEngine();
        cls = vc::objects::findClass("Engine.Pawn");
        if (!cls) std::abort();
        const auto& layout = driver.classNetInfo(cls).properties;
        if (layout.empty()) std::abort();
        for (size_t i = 0; records.size() < 64; ++i)
            records.push_back(layout[i % layout.size()]);
        source = cls->defaultObject->values;
        target = vc::allocateValueBlock(cls->size);
        cls->initializeValues(target);
    }
    ~Fixture() {
        cls->destroyValues(target);
        vc::freeValueBlock(target);
    }

    void write(vc::net::Bytes& message) {
        message.clear();
        for (const auto& record : records) {
            vc::net::writePacked(message, uint32_t(record.wireIndex + 1));
            driver.writeProperty(message, connection, record.property, source + record.offset);
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_NetValuesWrite(benchmark::State& state) {
    Fixture& f = fixture();
    vc::net::Bytes message;
    for (auto _ : state) {
        f.write(message);
        benchmark::DoNotOptimize(message.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
    state.counters["bytes"] = double(message.size());
}
BENCHMARK(BM_NetValuesWrite);

void BM_NetValuesRead(benchmark::State& state) {
    Fixture& f = fixture();
    vc::net::Bytes message;
    f.write(message);
    // The names the records refer to, as the peer resolved them.
    f.connection.receivedNames.clear();
    for (const auto& [object, index] : f.connection.sentNames) {
        if (f.connection.receivedNames.size() < index) f.connection.receivedNames.resize(index);
        f.connection.receivedNames[index - 1] = object;
    }
    const auto& layout = f.driver.classNetInfo(f.cls).properties;
    for (auto _ : state) {
        vc::net::MessageReader reader(message);
        while (!reader.atEnd() && !reader.failed) {
            const uint32_t wire = reader.readPacked();
            if (wire == 0 || wire > layout.size()) break;
            // The receiver's entry at that position, as for an actor message.
            const auto& entry = layout[wire - 1];
            f.driver.readProperty(reader, f.connection, entry.property, f.target + entry.offset);
        }
        if (reader.failed) state.SkipWithError("message did not read back");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_NetValuesRead);

void BM_ClassNetInfoCached(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(&f.driver.classNetInfo(f.cls));
}
BENCHMARK(BM_ClassNetInfoCached);

} // namespace
