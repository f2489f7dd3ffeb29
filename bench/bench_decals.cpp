#include "bench/bench_world.h"
#include "engine/core/coords.h"
#include "engine/resources/resource_classes.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// The pillar field (40 x 40 pillars 64 wide on a 256 grid, about 11,200
// nodes) with pillars and walls standing half a unit above the floor, so that
// the kit's splitting plane above the floor is not the floor's own plane (a
// trace down would report the splitter, which holds no polygon).
vc::test::BoxRoomModel decalField() {
    std::vector<vc::test::SolidBlock> pillars;
    for (int32_t i = 0; i < 40; ++i)
        for (int32_t j = 0; j < 40; ++j) {
            const float x = float(i) * 256.0f, y = float(j) * 256.0f;
            pillars.push_back(vc::test::boxBlock({x, y, 0.5f}, {x + 64.0f, y + 64.0f, 256.0f}));
        }
    const float extent = 40.0f * 256.0f;
    vc::test::BoxRoomModel room =
        vc::test::roomWithBlocks({-256.0f, -256.0f, 0.5f}, {extent, extent, 256.0f}, 64.0f, pillars);
    room.blocks[0] = vc::test::boxBlock({-320.0f, -320.0f, -64.0f}, {extent + 64.0f, extent + 64.0f, 0.0f});
    return room;
}

// Decals of a 64-wide texture, wrapping at level 4, dropped from above onto
// random points of the floor; each is detached again so the map stays one
// entry.
void BM_AttachDecalLevel4(benchmark::State& state) {
    static bench::WorldScene scene("BenchDecals", decalField());
    auto* texture = dynamic_cast<vc::UTexture*>(bench::make("Engine.Texture", scene.package));
    texture->mips.resize(1);
    texture->mips[0].USize = texture->mips[0].VSize = 64;
    vc::UObject* decal = scene.add("Engine.Decal", {});
    vc::writeField<vc::UObject*>(decal, vc::offsets::Actor::Texture, texture);
    vc::writeField(decal, vc::offsets::Actor::Rotation, vc::Rotator{16384, 0, 0});
    std::mt19937 random(5);
    std::uniform_real_distribution<float> place(-200.0f, 40.0f * 256.0f);
    std::vector<vc::Vector> spots;
    for (int i = 0; i < 1024; ++i)
        spots.push_back({place(random), place(random), 40.0f});
    size_t i = 0, attached = 0;
    for (auto _ : state) {
        vc::writeField(decal, vc::offsets::Actor::Location, spots[i++ & 1023]);
        vc::writeField<uint8_t>(decal, vc::offsets::Decal::MultiDecalLevel, 4);
        attached += scene.world->attachDecal(decal, 100.0f, {1, 0, 0});
        scene.world->detachDecal(decal);
    }
    state.counters["attached"] = double(attached) / double(state.iterations());
}
BENCHMARK(BM_AttachDecalLevel4);

void BM_RotateThenToRotator(benchmark::State& state) {
    std::mt19937 random(3);
    std::uniform_int_distribution<int32_t> angle(-16000, 16000);
    std::vector<vc::Rotator> rotations;
    for (int i = 0; i < 1024; ++i)
        rotations.push_back({angle(random), angle(random) * 4, angle(random) * 4});
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(vc::toRotator(vc::rotate(vc::Coords::identity(), rotations[i++ & 1023])));
}
BENCHMARK(BM_RotateThenToRotator);

} // namespace
