// The game's maps as the build made them from their sources in content/Maps:
// each loads and runs, the map check finds no error, the lighting build
// counts every light, and every player start reaches every other over the
// path network by the route search; the sources are their generator's
// output and the sample's stair the editor's; a source with a bad line stops
// the build with its file, line and reason.

#include "tests/kit/kit_fixture.h"

#include "editor/geometry/native_builders.h"
#include "editor/geometry/stair_builders.h"
#include "editor/services/lighting_build.h"
#include "editor/services/map_check.h"
#include "engine/core/class.h"
#include "engine/natives/route_search.h"
#include "engine/natives/script_members.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace vc::test {
namespace {

std::vector<UObject*> actorsOf(const ULevel& level, const char* className) {
    std::vector<UObject*> found;
    for (UObject* actor : level.actors)
        if (actor && !actor->pendingKill && actor->isAName(Name(className))) found.push_back(actor);
    return found;
}

// Whether the pawn, set down at `from` and moved to each node the route
// search names next, arrives at `goal`.
bool routeReaches(World& world, UObject* pawn, UObject* from, UObject* goal) {
    if (!world.placeActor(pawn, readField<Vector>(from, offsets::Actor::Location))) return false;
    for (int step = 0; step < 64; ++step) {
        UObject* next = nullptr;
        if (!findPathTowardActor(pawn, goal, false, next, true) || !next) return false;
        if (next == goal) return true;
        if (!world.placeActor(pawn, readField<Vector>(next, offsets::Actor::Location))) return false;
    }
    return false;
}

void checkGameMap(const char* name, size_t lights, size_t starts) {
    startEngine(kitDir().string());
    World world;
    ASSERT_TRUE(world.loadMap(std::string(name) + "?Class=Kit.KitPlayer"));
    for (int step = 0; step < 30; ++step)
        world.tick(1.0f / 30.0f);
    ULevel* level = world.level;
    ASSERT_NE(level, nullptr);

    for (const MapCheckIssue& issue : checkMap(level))
        EXPECT_NE(issue.severity, MapCheckSeverity::Error) << issue.text;

    const std::vector<UObject*> playerStarts = actorsOf(*level, "PlayerStart");
    ASSERT_EQ(playerStarts.size(), starts);
    UObject* pawn = world.localPlayer;
    ASSERT_NE(pawn, nullptr);
    for (UObject* from : playerStarts)
        for (UObject* to : playerStarts)
            if (from != to) {
                EXPECT_TRUE(routeReaches(world, pawn, from, to))
                    << from->name.toString() << " to " << to->name.toString();
            }

    // A taken pickup comes back: a respawn time of 0 would set no timer.
    for (UObject* pickup : actorsOf(*level, "KitPickup"))
        EXPECT_GT(memberFloat(pickup, Name("RespawnTime")), 0.0f) << pickup->name.toString();

    EXPECT_EQ(actorsOf(*level, "Light").size(), lights);
    EXPECT_EQ(buildLighting(level, nullptr).lights, lights);
}

TEST(GameMaps, EntryRunsCheckedLitAndWalkable) {
    checkGameMap("Entry", 2, 1);
}

TEST(GameMaps, SampleRunsCheckedLitAndEveryStartReachesEveryOther) {
    checkGameMap("Sample", 8, 4);
}

// The committed map sources are what their generator writes, byte for byte.
TEST(GameMaps, SourcesAreTheGeneratorsOutput) {
    const auto files = generatorOutput("tools/maps/make_maps.py");
    for (const auto& [relative, same] : files)
        EXPECT_TRUE(same) << relative;
    EXPECT_EQ(files.size(), 2u);
}

// The sample map's stair is the editor's straight stair of its size: the
// builder, run over the map's stair brush, writes the polygons it has.
TEST(GameMaps, SampleStairIsTheEditorsLinearStair) {
    startEngine(kitDir().string());
    World world;
    ASSERT_TRUE(world.loadMap("Sample?Class=Kit.KitPlayer"));
    ASSERT_NE(world.level, nullptr);
    UObject* stair = nullptr;
    UPolys* polys = nullptr;
    for (UObject* brush : actorsOf(*world.level, "Brush")) {
        auto* model = dynamic_cast<UModel*>(readField<UObject*>(brush, offsets::Actor::Brush));
        // 8 steps: a rise and a tread each, a side strip each on both sides, the back and the base.
        if (model && model->polys && model->polys->polys.size() == 8 * 4 + 2) {
            stair = brush;
            polys = model->polys;
        }
    }
    ASSERT_NE(stair, nullptr);
    const std::vector<Poly> inMap = polys->polys;
    NativeBuilder builder;
    for (const NativeBuilder& each : builderParams())
        if (each.name == "LinearStair") builder = each;
    for (BuilderParam& param : builder.params)
        for (const auto& [name, value] : {std::pair{"StepWidth", 256},
                                          {"StepLength", 64},
                                          {"StepHeight", 16},
                                          {"NumSteps", 8},
                                          {"FirstStep", 0}})
            if (param.name == name) param.value = value;
    std::string error;
    ASSERT_TRUE(buildLinearStair(builder, stair, &error)) << error;
    ASSERT_EQ(polys->polys.size(), inMap.size());
    for (size_t i = 0; i < inMap.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(polys->polys[i].vertices.size(), inMap[i].vertices.size());
        for (size_t k = 0; k < inMap[i].vertices.size(); ++k) {
            const Vector& built = polys->polys[i].vertices[k];
            const Vector& mapped = inMap[i].vertices[k];
            EXPECT_TRUE(built.X == mapped.X && built.Y == mapped.Y && built.Z == mapped.Z) << k;
        }
    }
}

// The build step on a copy of a small source with one bad line each.
TEST(GameMaps, ABadSourceLineStopsTheBuildWithFileLineAndReason) {
    const std::string good = "Begin Map\r\n"
                             "Begin Actor Class=LevelInfo Name=LevelInfo0\r\n"
                             "End Actor\r\n"
                             "Begin Actor Class=Light Name=Light0\r\n"
                             "    Location=(X=0,Y=0,Z=64)\r\n"
                             "    %s\r\n"
                             "End Actor\r\n"
                             "End Map\r\n";
    struct Case {
        const char* line;
        const char* reason;
        // Of the fault, where it is not the line put in.
        int at = 6;
    };
    const Case cases[] = {
        {"LightBrightnes=10", "Light has no property LightBrightnes"},
        {"LightType=LT_Stedy", "LightType: 'LT_Stedy' is no value of ELightType"},
        {"LightRadius=big", "LightRadius: 'big' is no number from 0 to 255"},
        {"Location=(X=0,Y=0,W=1)", "Location: Vector has no member W"},
        {"Owner=Light'Nowhere9'", "Owner: Light'Nowhere9' names no loaded object of the right class"},
        {"Brightness 10", "not a Property=value line"},
        // The import drops a polygon whose vertices lie on one line.
        {"Begin Brush Name=Model9\r\nBegin PolyList\r\nBegin Polygon\r\n"
         "Vertex 0,0,0\r\nVertex 64,0,0\r\nVertex 128,0,0\r\nVertex 256,0,0\r\nEnd Polygon\r\n"
         "End PolyList\r\nEnd Brush",
         "the polygon has no area (its vertices lie on one line or repeat)", 13},
    };
    const std::filesystem::path dir = sandboxDir() / "maps";
    std::filesystem::create_directories(dir / "Maps");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        char text[1024];
        std::snprintf(text, sizeof text, good.c_str(), c.line);
        const std::filesystem::path source = dir / "Bad.t3d";
        std::ofstream(source, std::ios::binary) << text;
        const std::filesystem::path log = dir / "build.log";
        const std::string command = std::string("'") + KELVOX_MAP_TOOL + "' '" + kitDir().string() + "' '" +
                                    source.string() + "' >'" + log.string() + "' 2>&1";
        EXPECT_NE(std::system(command.c_str()), 0);
        std::ifstream in(log);
        const std::string output{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_NE(output.find(source.string() + ":" + std::to_string(c.at) + ": " + c.reason + "\n"),
                  std::string::npos)
            << output;
        EXPECT_FALSE(std::filesystem::exists(kitDir() / "Maps" / "Bad.vkm"));
    }
}

} // namespace
} // namespace vc::test
