/*
 * Builds a small map in memory, writes it into the engine's data directory, opens the package
 * again through a linker and compares the two. The builder stays alive meanwhile, so its model
 * serves as the expected value for nodes and leaf hulls, while zone and reach spec are checked
 * against the reloaded level's own actor list.
 */
#include "tools/kit/test_map.h"

#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/registry.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/bsp_collision.h"
#include "tests/support/engine_packages.h"

#include <gtest/gtest.h>

namespace vc {
namespace {

TEST(TestMap, WrittenMapReopensWithTheSameRecords) {
    std::filesystem::path gameData = test::writeEnginePackages();
    startEngine(gameData.string());
    test::TestMapBuilder map("Arena");
    map.setModel(test::roomWithBlocks({0, 0, 0}, {1024, 1024, 256}, 32,
                                      {test::boxBlock({100, 100, 0}, {200, 200, 64})}));
    UObject* pawn = map.addActor("Engine.Pawn");
    writeField(pawn, offsets::Actor::Location, Vector{500, 500, 40});
    UObject* zone = map.addActor("Engine.ZoneInfo");
    map.setZoneActor(1, zone);
    map.addReachSpec({.distance = 64, .start = pawn, .end = zone, .moveFlags = 1});
    map.write(gameData);

    Linker* linker = objects::loadPackageLinker(Name("Arena"));
    ASSERT_NE(linker, nullptr);
    int32_t index = linker->findExport(Name("MyLevel"), Name("Level"), "");
    ASSERT_GT(index, 0);
    auto* level = dynamic_cast<ULevel*>(linker->objectAt(index));
    ASSERT_NE(level, nullptr);
    objects::ensureLoaded(level);
    objects::flushLoadQueue();
    // Four, because the builder puts a LevelInfo and a Brush ahead of the added actors; the pawn
    // is therefore 2 and the zone 3.
    ASSERT_EQ(level->actors.size(), 4u);
    EXPECT_TRUE(level->actors[0]->isA(objects::findClass("Engine.LevelInfo")));
    EXPECT_TRUE(level->actors[1]->isA(objects::findClass("Engine.Brush")));
    EXPECT_EQ(readField<Vector>(level->actors[2], offsets::Actor::Location).X, 500.0f);
    // Must be a second object, or the checks below would compare the level with itself.
    EXPECT_NE(level, map.level());
    ASSERT_NE(level->model, nullptr);
    const UModel& model = *level->model;
    ASSERT_EQ(model.nodes.size(), map.model()->nodes.size());
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        EXPECT_EQ(model.nodes[i].front, map.model()->nodes[i].front);
        EXPECT_EQ(model.nodes[i].plane.W, map.model()->nodes[i].plane.W);
    }
    EXPECT_EQ(model.leafHulls, map.model()->leafHulls);
    EXPECT_EQ(model.outside, 0);
    EXPECT_EQ(model.zones[1].zoneActor, level->actors[3]);
    ASSERT_EQ(level->reachSpecs.size(), 1u);
    EXPECT_EQ(level->reachSpecs[0].start, level->actors[2]);
    // The box bottom is at 70 - 8 = 62, below the block's top at 64, so the box touches solid
    // although its centre is above it.
    EXPECT_TRUE(boxCheck(&model, {150, 150, 70}, {8, 8, 8}));
}

} // namespace
} // namespace vc
