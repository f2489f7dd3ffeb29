/*
 * Builds small levels by hand, runs the path commands on them and checks the reach specs, the
 * per-point slot lists and the chain of navigation points they leave behind. The usual order is
 * floor model, then nodes, then define(), which clears the old network before building a new one;
 * the checks then look specs up by their start and end points. Slot lists hold indices into the
 * level's reachSpecs array, with -1 for an empty slot, so the list tests need a spec's index as
 * well as its contents. The last test needs an engine started without one class and therefore runs
 * in a child process.
 */
#include "editor/services/path_definition.h"

#include "editor/services/path_builder.h"
#include "engine/core/class.h"
#include "engine/core/property.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "tests/services/path_fixture.h"
#include "tests/support/engine_packages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vc {
namespace {

namespace N = offsets::NavigationPoint;
namespace Act = offsets::Actor;

class PathDefinitionTest : public test::PathFixture {
public:
    void define() {
        // Clearing first lets a test define the same level repeatedly: specs and slot entries of
        // an earlier round would otherwise still be there when the new ones are added.
        undefinePaths(level());
        definePaths(level());
    }
    static void expectLink(const ReachSpec* spec, int32_t distance, int32_t radius, int32_t height, int32_t flags) {
        // A fatal assertion returns from this helper only. It keeps the reads below from following
        // a null spec, but the calling test carries on with its next check.
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec->distance, distance);
        EXPECT_EQ(spec->collisionRadius, radius);
        EXPECT_EQ(spec->collisionHeight, height);
        EXPECT_EQ(spec->moveFlags, flags);
        EXPECT_EQ(spec->pruned, 0);
    }
    // Finds the field's offset by property name and type in the class given, so cls must be the
    // actor's own class or one it derives from; otherwise the write lands at an offset that does
    // not belong to the object.
    void setName(UObject* actor, const char* cls, const char* property, const char* value) {
        UClass* c = objects::findClass(cls);
        writeField(actor, builderPropertyOffset(c, property, uint8_t(PropertyType::NameProperty)), Name(value));
    }
};

TEST_F(PathDefinitionTest, WalkedLinksJoinPointsUnder1000UnitsApart) {
    useFloor();
    // The limit is tested from both sides: a and b are 999 units apart and link both ways, while c
    // and d are exactly 1000 apart and do not.
    UObject* a = node({-1000, -1000, 12});
    UObject* b = node({-1, -1000, 12});
    UObject* c = node({-1000, 1000, 12});
    UObject* d = node({0, 1000, 12});
    // A world made by the caller must be current again after define(), whatever world the command
    // works in meanwhile.
    World outer;
    define();
    EXPECT_EQ(currentWorld(), &outer);
    expectLink(link(a, b), 999, 115, 79, 0x01);
    expectLink(link(b, a), 999, 115, 79, 0x01);
    EXPECT_EQ(link(c, d), nullptr);
    EXPECT_EQ(link(d, c), nullptr);
    // The two pairs stand 2000 units apart in Y, so no link may cross between them and the a-b
    // link with its return is the whole array.
    EXPECT_EQ(level()->reachSpecs.size(), 2u);
    EXPECT_TRUE(actorsOf("Engine.Scout").empty());
}

// The scout stands on the floor at both ends whatever the points' own
// height: path nodes stand 48 units up, beyond the walk's arrival height of
// the 10-unit scout the searches start with.
TEST_F(PathDefinitionTest, WalkedLinksJoinPointsStandingHighAboveTheFloor) {
    for (const float height : {12.0f, 40.0f, 48.0f, 60.0f}) {
        SCOPED_TRACE(height);
        useFloor();
        UObject* a = node({-300, 0, height});
        UObject* b = node({300, 0, height});
        define();
        expectLink(link(a, b), 600, 115, 79, 0x01);
        expectLink(link(b, a), 600, 115, 79, 0x01);
        // Nodes of this height would otherwise share X and Y with those of the next round and
        // could take part in its links.
        removePathNodes(level());
    }
}

TEST_F(PathDefinitionTest, AWallBetweenGivesNoLinkEvenWithACorridorRound) {
    // The wall fills the room's height and leaves a gap at Y 1500 to 2048. The nodes are 600 units
    // apart, well inside the linking range, so it is the blocked straight line that denies the
    // link and not the distance.
    useFloor({test::boxBlock({-16, -2047, 0}, {16, 1500, 1024})});
    UObject* west = node({-300, 0, 12});
    UObject* east = node({300, 0, 12});
    define();
    EXPECT_EQ(link(west, east), nullptr);
    EXPECT_EQ(link(east, west), nullptr);
}

TEST_F(PathDefinitionTest, AOneWayPointLinksOnlyAhead) {
    useFloor();
    UObject* oneWay = node({0, 0, 12});
    UObject* behind = node({500, 0, 12});
    writeBoolField(oneWay, N::bOneWayPath, true);
    // The rotation turns the point to face -X, which puts the node at X 500 behind it. The link
    // out is refused, while the link from that node into the point is still made.
    writeField(oneWay, Act::Rotation, Rotator{0, 32768, 0});
    define();
    EXPECT_EQ(link(oneWay, behind), nullptr);
    expectLink(link(behind, oneWay), 500, 115, 79, 0x01);
}

TEST_F(PathDefinitionTest, LiftsTeleportersAndWarpZonesGetSpecialLinks) {
    useFloor();
    UObject* center = node({0, 0, 12}, "Engine.LiftCenter");
    UObject* exitA = node({300, 0, 12}, "Engine.LiftExit");
    UObject* exitB = node({-300, 0, 12}, "Engine.LiftExit");
    UObject* otherExit = node({0, 300, 12}, "Engine.LiftExit");
    setName(center, "Engine.LiftCenter", "LiftTag", "Lift1");
    setName(exitA, "Engine.LiftExit", "LiftTag", "Lift1");
    setName(exitB, "Engine.LiftExit", "LiftTag", "Lift1");
    // This exit is as near to the center as the others, so its differing tag is what keeps it out
    // of the lift's links.
    setName(otherExit, "Engine.LiftExit", "LiftTag", "Lift2");

    UObject* from = node({-1500, 0, 12}, "Engine.Teleporter");
    UObject* beside = node({-1500, 500, 12});
    UObject* to = node({1500, 0, 12}, "Engine.Teleporter");
    // The tag and the URL differ in letter case on purpose: the match must ignore case, as it must
    // for the warp zones below.
    writeField(to, Act::Tag, Name("teledestqz"));
    writeField(from, offsets::Teleporter::URL, std::string("TeleDestQZ"));

    UObject* warpA = addActor("Engine.WarpZoneInfo");
    UObject* warpB = addActor("Engine.WarpZoneInfo");
    writeField(warpA, Act::Location, Vector{0, 1500, 100});
    writeField(warpB, Act::Location, Vector{0, -1500, 100});
    writeField(warpA, offsets::WarpZoneInfo::ThisTag, Name("WarpSideA"));
    writeField(warpB, offsets::WarpZoneInfo::ThisTag, Name("WarpSideB"));
    writeField(warpA, offsets::WarpZoneInfo::OtherSideURL, std::string("warpsideb"));
    writeField(warpB, offsets::WarpZoneInfo::OtherSideURL, std::string("WARPSIDEA"));

    define();
    for (UObject* exit : {exitA, exitB}) {
        // The exits stand 300 units from the center, yet the spec says 500: lift links carry set
        // values, not a measured distance and size.
        expectLink(link(center, exit), 500, 60, 60, 0x20);
        expectLink(link(exit, center), 500, 60, 60, 0x20);
    }
    // Two matching exits with a link each way make four. A fifth would mean that the exit tagged
    // Lift2 was joined too.
    EXPECT_EQ(linksTouching(center), 4u);
    EXPECT_NE(link(exitA, exitB), nullptr);

    expectLink(link(from, to), 100, 150, 150, 0x20);
    // Teleporter links follow the URL, and this test gives one to the source alone, so nothing
    // leads back. The two are 3000 units apart, too far for a walked link to hide that.
    EXPECT_EQ(link(to, from), nullptr);
    // A teleporter is also an ordinary point on the floor and keeps its walked links to
    // neighbours.
    expectLink(link(from, beside), 500, 115, 79, 0x01);

    const std::vector<UObject*> markers = actorsOf("Engine.WarpZoneMarker");
    // The test adds no markers itself; defining makes one for each warp zone, in the order the
    // zones were added. The links then join the markers and not the zones.
    ASSERT_EQ(markers.size(), 2u);
    UClass* markerClass = objects::findClass("Engine.WarpZoneMarker");
    const int64_t marked = builderPropertyOffset(markerClass, "markedWarpZone", uint8_t(PropertyType::ObjectProperty));
    EXPECT_EQ(readField<UObject*>(markers[0], marked), warpA);
    EXPECT_EQ(readField<UObject*>(markers[1], marked), warpB);
    expectLink(link(markers[0], markers[1]), 100, 150, 150, 0x20);
    expectLink(link(markers[1], markers[0]), 100, 150, 150, 0x20);
}

TEST_F(PathDefinitionTest, ADetourThroughAMiddlePointPrunesTheLongLinkAndTheChainRunsBackward) {
    useFloor();
    UObject* first = node({0, 0, 12});
    UObject* middle = node({400, 0, 12});
    UObject* last = node({800, 0, 12});
    define();
    // Slot lists store indices, so the index is what the checks below search for. The detour of
    // 400 + 400 is no longer than the direct 800, which is enough to prune the direct link.
    const int32_t longLink = linkIndex(first, last);
    ASSERT_GE(longLink, 0);
    const ReachSpec& spec = level()->reachSpecs[size_t(longLink)];
    EXPECT_EQ(spec.distance, 800);
    // A pruned spec stays in the array, so the indices of other specs hold. Its index leaves the
    // start's Paths and the end's upstreamPaths and moves to the start's PrunedPaths, where -1
    // follows it.
    EXPECT_EQ(spec.pruned, 1);
    const auto paths = slots(first, N::Paths);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), longLink), 0);
    const auto upstream = slots(last, N::upstreamPaths);
    EXPECT_EQ(std::count(upstream.begin(), upstream.end(), longLink), 0);
    EXPECT_EQ(readField<int32_t>(first, N::PrunedPaths, 0), longLink);
    EXPECT_EQ(readField<int32_t>(first, N::PrunedPaths, 1), -1);
    EXPECT_EQ(level()->reachSpecs[size_t(linkIndex(first, middle))].pruned, 0);

    // The chain starts at the level info, which is actor 0, and runs from the node added last to
    // the one added first, ending in null.
    EXPECT_EQ(readField<UObject*>(level()->actors[0], offsets::LevelInfo::NavigationPointList), last);
    EXPECT_EQ(readField<UObject*>(last, N::nextNavigationPoint), middle);
    EXPECT_EQ(readField<UObject*>(middle, N::nextNavigationPoint), first);
    EXPECT_EQ(readField<UObject*>(first, N::nextNavigationPoint), nullptr);
}

// A ledge (x 0..800, top at z 200) reached only by a long ramp along its
// side (x -1000..0 at y 500..800), with nodes leading round to it.
TEST_F(PathDefinitionTest, APointSeenButReachedOnlyTheLongWayRoundIsListed) {
    useFloor({test::rampBlock({-1000, 500, 0}, {0, 800, 200}), test::boxBlock({0, -800, 0}, {800, 800, 200})});
    UObject* below = node({-1000, -500, 12});
    UObject* ledge = node({30, -500, 212});
    UObject* turn = node({-1100, -100, 12});
    // Each node stands 12 above the ramp, which rises 200 over 1000 units: at X -600 it is 400
    // along, so 80 high, and the node is at 92; at X -100 it is 180 high, and the node is at 192.
    for (const Vector& at : {Vector{-1400, 650, 12}, Vector{-600, 650, 92}, Vector{-100, 650, 192}})
        node(at);
    UObject* top = node({100, 650, 212});
    UObject* across = node({200, 0, 212});
    // The way round runs from below over turn, the ramp, top and across to ledge. Its longest hop
    // is about 808 units, under the linking limit, and it adds up to about 3900 against some 1050
    // in a straight line.
    define();
    ASSERT_NE(link(below, turn), nullptr);
    ASSERT_NE(link(top, across), nullptr);
    EXPECT_EQ(link(below, ledge), nullptr);
    const std::vector<UObject*> far = visibleButFar(below);
    EXPECT_NE(std::find(far.begin(), far.end(), ledge), far.end());
    const std::vector<UObject*> fromTurn = visibleButFar(turn);
    // below is about 412 units from turn (100 in X, 400 in Y), near enough to walk to directly, so
    // it has no place in turn's list.
    EXPECT_EQ(std::find(fromTurn.begin(), fromTurn.end(), below), fromTurn.end());
}

TEST_F(PathDefinitionTest, NoPointListsMoreThanSixteenSeenButUnreachedPoints) {
    useFloor({test::boxBlock({0, -400, 0}, {800, 400, 200})});
    UObject* below = node({-1000, 0, 12});
    std::vector<UObject*> up;
    // Three columns at X 10, 30 and 50 by six rows at Y -200 to 200 give 18 points near the
    // block's edge. No ramp leads up, so none can be reached from below.
    for (int32_t i = 0; i < 18; ++i)
        up.push_back(node({10.0f + 20.0f * float(i % 3), -200.0f + 80.0f * float(i / 3), 212}));
    define();
    const std::vector<UObject*> far = visibleButFar(below);
    // Two of the 18 points find no free slot. Which two is left open; the loop below just requires
    // that each entry is one of the points on the block.
    EXPECT_EQ(far.size(), 16u);
    for (UObject* point : far)
        EXPECT_NE(std::find(up.begin(), up.end(), point), up.end());
}

TEST_F(PathDefinitionTest, UndefineRemovesMarkersAndEmptiesTheNetwork) {
    useFloor();
    UObject* kept = node({0, 0, 12});
    UObject* warp = node({100, 0, 12}, "Engine.WarpZoneMarker");
    UObject* trigger = node({200, 0, 12}, "Engine.TriggerMarker");
    UObject* spot = node({300, 0, 12}, "Engine.InventorySpot");
    UObject* button = node({400, 0, 12}, "Engine.ButtonMarker");
    UObject* item = addActor("EngineTest.ReachTestItem");
    // Item and spot refer to each other. Once the spot is removed the item's reference has to be
    // cleared, or it would point at an actor no longer in the level.
    writeField(item, offsets::Inventory::myMarker, spot);
    writeField(spot,
               builderPropertyOffset(objects::findClass("Engine.InventorySpot"), "markedItem",
                                     uint8_t(PropertyType::ObjectProperty)),
               item);
    level()->reachSpecs.push_back(ReachSpec{100, kept, warp, 50, 50, 1, 0});
    writeField(level()->actors[0], offsets::LevelInfo::NavigationPointList, kept);
    // Index 0 names the one spec just added, so the lists are full of valid entries and a slot
    // that undefinePaths skips shows up as 0 instead of -1.
    setSlots(kept, N::Paths, 0);
    setSlots(kept, N::upstreamPaths, 0);
    setSlots(kept, N::PrunedPaths, 0);
    for (int64_t reference : {N::nextNavigationPoint, N::nextOrdered, N::prevOrdered, N::startPath, N::previousPath})
        writeField(kept, reference, warp);
    for (int32_t i = 0; i < kPathSlots; ++i)
        writeField(kept, N::VisNoReachPaths, warp, i);

    undefinePaths(level());
    for (UObject* marker : {warp, trigger, spot, button}) {
        EXPECT_FALSE(listed(marker));
        // Removal takes a marker out of the actor list and flags it, but the object can still be
        // read here.
        EXPECT_TRUE(marker->pendingKill);
    }
    EXPECT_TRUE(listed(kept));
    EXPECT_EQ(readField<UObject*>(item, offsets::Inventory::myMarker), nullptr);
    EXPECT_TRUE(level()->reachSpecs.empty());
    EXPECT_EQ(readField<UObject*>(level()->actors[0], offsets::LevelInfo::NavigationPointList), nullptr);
    std::array<int32_t, kPathSlots> empty;
    empty.fill(-1);
    EXPECT_EQ(slots(kept, N::Paths), empty);
    EXPECT_EQ(slots(kept, N::upstreamPaths), empty);
    EXPECT_EQ(slots(kept, N::PrunedPaths), empty);
    EXPECT_TRUE(visibleButFar(kept).empty());
    for (int64_t reference : {N::nextNavigationPoint, N::nextOrdered, N::prevOrdered, N::startPath, N::previousPath})
        EXPECT_EQ(readField<UObject*>(kept, reference), nullptr);
}

// Lists from map data may name specs the array does not hold: they end the list.
TEST_F(PathDefinitionTest, PruningReadsEntriesOutsideTheArrayAsTheListEnd) {
    useFloor();
    UObject* first = node({0, 0, 12});
    UObject* second = node({400, 0, 12});
    {
        // The inner scope ends this builder before definePaths works on the same level.
        PathBuilder builder(level(), PathBuilder::Needs::World);
        builder.addReachSpec(first, second, ReachSpec{400, first, second, 50, 50, 1, 0});
    }
    writeField(second, N::upstreamPaths, int32_t(5000), 1);
    writeField(second, N::Paths, int32_t(-7), 0);
    writeField(second, N::Paths, int32_t(77777), 1);
    // Defined over the stray entries without undefining first.
    definePaths(level());
    const int32_t back = linkIndex(second, first);
    ASSERT_GE(back, 0);
    // The -7 in slot 0 reads as the end of the list, so the new link is written there. Slot 1 is
    // not cleaned up: 77777 stays and, being outside the array, ends the list in its turn.
    EXPECT_EQ(readField<int32_t>(second, N::Paths, 0), back);
    EXPECT_EQ(readField<int32_t>(second, N::Paths, 1), 77777);
}

// What the path commands changed on a level while the engine has no
// PathNode class, a line each; empty when they changed nothing.
std::string pathCommandChangesWithoutPathNode() {
    test::EnginePackageOptions options;
    options.omittedClasses = {"PathNode"};
    startEngine(test::writeEnginePackages(options).string());
    test::TestMapBuilder map("NoScout");
    UObject* a = map.addActor("Engine.Teleporter");
    UObject* b = map.addActor("Engine.Teleporter");
    map.addReachSpec(ReachSpec{100, a, b, 50, 50, 1, 0});
    std::string changes;
    auto expect = [&changes](bool kept, const char* change) {
        // Failures are gathered as text because this runs in a child process: the caller turns
        // them into its exit code and error output.
        if (!kept) changes += std::string(change) + "\n";
    };
    definePaths(map.level());
    // The level starts with one spec, so a definePaths that cleared the network before noticing
    // the absent class would be caught here.
    expect(map.level()->reachSpecs.size() == 1, "definePaths changed the links");
    expect(currentWorld() == nullptr, "a workspace world stayed current");
    expect(showPathNodes(map.level()) == 0, "showPathNodes counted nodes");
    expect(removePathNodes(map.level()) == 0, "removePathNodes removed nodes");
    PathBuilder builder(map.level(), PathBuilder::Needs::Scout);
    expect(!builder.ready(), "the builder is ready without a scout class");
    // Two of the four actors are the teleporters added above; the other two come with the map. The
    // count is taken while the builder still exists, so a scout it had added would show.
    expect(map.level()->actors.size() == 4, "actors were added or removed");
    return changes;
}

// The engine starts once per process: a child process of its own starts it
// on packages without PathNode, whatever tests ran in this one before.
TEST(PathCommandsWithoutGameClasses, ChangeNothing) {
    // The child must leave through std::exit, since a statement that merely returns fails an exit
    // test. The list of changes goes to stderr, which the test framework shows when the exit code
    // is not 0.
    EXPECT_EXIT(
        {
            const std::string changes = pathCommandChangesWithoutPathNode();
            std::fputs(changes.c_str(), stderr);
            std::exit(changes.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vc
