#include "bench/bench_engine.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/net/net_driver.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/world/world.h"
#include "tools/kit/test_map.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using vc::UObject;
using vc::Vector;
namespace offsets = vc::offsets;

// The kit's pillar field with 32 pawns 30 apart in the clear corridor at
// y 170, all in the level's pawn list, hearing anything (threshold 0), and a
// server whose 32 connections hold them.
struct SoundField {
    std::unique_ptr<vc::test::TestMapBuilder> map;
    vc::World world;
    vc::net::NetDriver server{nullptr, true};
    std::vector<UObject*> pawns;
    UObject* maker = nullptr;
    UObject* sound = nullptr;

    SoundField() {
        startBenchEngine();
        map = std::make_unique<vc::test::TestMapBuilder>("BenchSounds");
        map->setModel(vc::test::inZone(vc::test::pillarField(40, 256, 64, 256), 1));
        map->attachTo(world);
        for (int i = 0; i < 32; ++i) {
            UObject* pawn = add("Engine.Pawn", {float(i) * 30.0f, 170, 41.5f});
            vc::writeField(pawn, offsets::Pawn::HearingThreshold, 0.0f);
            vc::writeField(pawn, offsets::Pawn::nextPawn, pawns.empty() ? nullptr : pawns.back());
            pawns.push_back(pawn);
            auto connection = std::make_unique<vc::net::Connection>();
            connection->pawn = pawn;
            server.connections[uint32_t(i + 1)] = std::move(connection);
        }
        vc::writeField(world.levelInfo, offsets::LevelInfo::PawnList, pawns.back());
        maker = add("Engine.Pawn", {465, 160, 41.5f});
        vc::writeField(maker, offsets::Actor::Instigator, maker);
        sound = vc::objects::constructObject(vc::objects::findClass("Engine.Sound"), nullptr, vc::Name("Bang"), 0);
    }
    ~SoundField() { world.netDriver = nullptr; }

    UObject* add(const char* cls, const Vector& at) {
        UObject* actor = map->addActor(world, cls, at, 17, 39);
        world.collisionHash.addOrUpdateActor(actor);
        world.updateZone(actor, at, true);
        return actor;
    }
};

SoundField& soundField() {
    static SoundField made;
    return made;
}

// MakeNoise from the middle of the corridor: every one of the 32 pawns is
// in the maker's class line and within range, so each gets the stimulus,
// the line test and HearNoise. Time moves on so no noise repeats.
void BM_MakeNoise32Pawns(benchmark::State& state) {
    SoundField& f = soundField();
    vc::setCurrentWorld(&f.world);
    vc::UFunction* function = f.maker->objectClass->findFunction(vc::Name("MakeNoise"));
    for (auto _ : state) {
        f.world.levelTime += 1.0f;
        vc::ScriptCall call = vc::ScriptCall::forFunction(f.maker, function);
        call.addFloat(1.0f);
        call.invoke();
    }
    if (vc::readField<float>(f.pawns[0], offsets::Pawn::Stimulus) <= 0.0f) state.SkipWithError("not heard");
}
BENCHMARK(BM_MakeNoise32Pawns)->Unit(benchmark::kMicrosecond);

// PlayOwnedSound by the first pawn on a server: 31 remote players get
// ClientHearSound (the maker, its own top owner, is passed over).
void BM_PlayOwnedSoundServer32Players(benchmark::State& state) {
    SoundField& f = soundField();
    vc::setCurrentWorld(&f.world);
    f.world.netDriver = &f.server;
    UObject* source = f.pawns[0];
    vc::UFunction* function = source->objectClass->findFunction(vc::Name("PlayOwnedSound"));
    for (auto _ : state) {
        vc::ScriptCall call = vc::ScriptCall::forFunction(source, function);
        call.addObject(f.sound).addByte(1).addFloat(1.0f).addBool(false).addFloat(0.0f).addFloat(1.0f);
        call.invoke();
    }
    f.world.netDriver = nullptr;
}
BENCHMARK(BM_PlayOwnedSoundServer32Players)->Unit(benchmark::kMicrosecond);

} // namespace
