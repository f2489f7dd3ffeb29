#include "engine/core/linker.h"
#include "engine/core/package_writer.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/world/actor_classes.h"
#include "tests/world/map_fixture.h"

#include <unistd.h>

#include <cctype>

namespace vc {
namespace {

using test::recordedEvents;

class MapLoad : public test::MapTest {
protected:
    // Loads with standard error captured into `errors`.
    bool load(World& world, const std::string& url) {
        testing::internal::CaptureStderr();
        const bool loadedOk = world.loadMap(url);
        errors = testing::internal::GetCapturedStderr();
        return loadedOk;
    }

    std::string errors;
};

TEST_F(MapLoad, FailuresSayWhatIsMissing) {
    {
        World world;
        EXPECT_FALSE(load(world, "Maps/DM-Nowhere.vkm?Name=A"));
        EXPECT_EQ(errors, "map not found: DM-Nowhere\n");
    }
    {
        // A package without the level export.
        PackageWriter writer{Name("NoLevel")};
        writer.addExport(objects::constructObject(cls("Engine.Model"),
                                                  objects::findOrCreatePackage(Name("NL")), Name("MyLevel"),
                                                  0),
                         nullptr);
        const auto path = test::sandboxDir() / "NoLevel.vkm";
        std::string error;
        ASSERT_TRUE(writer.save(path, &error)) << error;
        objects::setPackagePath(Name("NoLevel"), path);
        World world;
        EXPECT_FALSE(load(world, "NoLevel?Game=X"));
        EXPECT_EQ(errors, "no level in NoLevel\n");
    }
    {
        test::TestMapBuilder& map = newMap("Empty", false);
        map.level()->actors.clear();
        write(map);
        World world;
        EXPECT_FALSE(load(world, "Empty"));
        EXPECT_EQ(errors, "");
        EXPECT_EQ(world.levelInfo, nullptr);
    }
    {
        test::TestMapBuilder& map = newMap("NullFirst", false);
        map.level()->actors[0] = nullptr;
        write(map);
        World world;
        EXPECT_FALSE(load(world, "NullFirst"));
        EXPECT_EQ(errors, "");
    }
    {
        test::TestMapBuilder& map = newMap("Refused");
        setText(map.level()->actors[2], "bRefuseLogin", "True");
        setText(map.level()->actors[2], "RefusalText", "Server full");
        write(map);
        World world;
        EXPECT_FALSE(load(world, "Refused"));
        EXPECT_EQ(errors, "login failed: Server full\n");
        EXPECT_NE(world.game, nullptr);
        EXPECT_EQ(world.localPlayer, nullptr);
    }
}

} // namespace
} // namespace vc
