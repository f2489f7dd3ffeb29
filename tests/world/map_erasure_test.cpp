#include "engine/core/erasure.h"
#include "engine/core/garbage_collection.h"
#include "engine/core/linker.h"
#include "tests/world/map_fixture.h"

#include <memory>

namespace vc {
namespace {

// Leaving a map erases its objects: every reference into it from outside,
// in the game data's class defaults, in a variable of a script-made object and
// in a struct member, reads None afterwards.
class MapErasure : public test::MapTest {};

TEST_F(MapErasure, ReferencesIntoTheErasedMapReadNone) {
    test::TestMapBuilder& map = newMap("Gone");
    map.addActor("EngineTest.MapTestItem");
    map.addActor("EngineTest.MapTestActor");
    write(map);
    auto world = std::make_unique<World>();
    world->netMode = NetMode::DedicatedServer;
    ASSERT_TRUE(world->loadMap("Gone"));
    UObject* item = loaded(*world, map, 3);
    UObject* actor = loaded(*world, map, 4);
    ASSERT_TRUE(item && actor);

    UClass* itemClass = cls("EngineTest.MapTestItem");
    UObject* defaults = itemClass->defaultObject.get();
    UObject* made = objects::constructObject(itemClass, objects::findOrCreatePackage(Name("Transient")), Name(), 0);
    objects::addScriptObject(made);
    value<UObject*>(defaults, "Partner") = actor;
    value<PointRegion>(defaults, "Spot") = PointRegion{world->levelInfo, 2, 0};
    value<UObject*>(made, "Keepsake") = item;
    value<UObject*>(made, "Partner") = made; // a reference that stays
    value<PointRegion>(made, "Spot") = PointRegion{world->levelInfo, 1, 0};

    world.reset();
    objects::detachLinker(Name("Gone"));
    EXPECT_GT(objects::erasePackageObjects(Name("Gone")), 4u);
    EXPECT_EQ(value<UObject*>(defaults, "Partner"), nullptr);
    EXPECT_EQ(value<PointRegion>(defaults, "Spot").zone, nullptr);
    EXPECT_EQ(value<PointRegion>(defaults, "Spot").leaf, 2);
    EXPECT_EQ(value<UObject*>(made, "Keepsake"), nullptr);
    EXPECT_EQ(value<UObject*>(made, "Partner"), made);
    EXPECT_EQ(value<PointRegion>(made, "Spot").zone, nullptr);
    EXPECT_EQ(objects::findObject("Gone.LevelInfo0", nullptr), nullptr);
}

} // namespace
} // namespace vc
