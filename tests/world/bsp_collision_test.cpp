/*
 * Checks line traces, box sweeps, the clear-line test and the box overlap test against BSP models
 * whose answers can be worked out by hand. Solid blocks come from the box room kit, while damaged
 * or very deep trees are filled in node by node. Traces and sweeps go through one helper that
 * starts its outputs at impossible values, so a test can tell a result that was written from one
 * left alone. The last test turns to the kit itself and checks that the trees it builds have valid
 * links, hulls and leaves.
 */
#include "engine/world/bsp_collision.h"

#include "tools/kit/box_room.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>

namespace vc {
namespace {

using test::boxBlock;

// Blocks A (x 100 … 200) and B (x 300 … 400) across y, z ±50 in empty space.
std::unique_ptr<UModel> twoBlocks() {
    auto owned = std::make_unique<UModel>();
    UModel& model = *owned;
    test::BoxRoomModel{{boxBlock({100, -50, -50}, {200, 50, 50}), boxBlock({300, -50, -50}, {400, 50, 50})},
                       1}
        .buildInto(model);
    return owned;
}

std::unique_ptr<UModel> oneBlock() {
    auto owned = std::make_unique<UModel>();
    UModel& model = *owned;
    test::BoxRoomModel{{boxBlock({100, -50, -50}, {200, 50, 50})}, 1}.buildInto(model);
    return owned;
}

// The starting values are ones no real trace gives: a time below 0, a normal that is not unit
// length, a negative node. Reading them back shows that lineCheckModel wrote nothing.
struct Trace {
    bool hit = false;
    float time = -7.0f;
    Vector normal{9, 9, 9};
    int32_t node = -9;
};

// Calls lineCheckModel with the fields of t as its outputs. The default zero extent makes a line
// trace and any other a box sweep; a null frame means the model is tested as the level, in its own
// coordinates.
Trace trace(const UModel* model, Vector start, Vector end, Vector extent = {}, uint8_t options = 0,
            const ActorFrame* frame = nullptr) {
    Trace t;
    t.hit = lineCheckModel(model, frame, start, end, extent, t.time, t.normal, t.node, options);
    return t;
}

// A tolerance of 0 asks for equal components, since EXPECT_NEAR passes only when the difference is
// no greater than the tolerance.
void expectNear(const Vector& a, const Vector& b, float tolerance) {
    EXPECT_NEAR(a.X, b.X, tolerance);
    EXPECT_NEAR(a.Y, b.Y, tolerance);
    EXPECT_NEAR(a.Z, b.Z, tolerance);
}

TEST(ActorFrame, RotationScaleAndRoundTrip) {
    // A full turn is 65536 units, so 65536 + 16384 must give the same axes as 16384, a quarter
    // turn. The comparison has no tolerance, so even a rounding difference between the two fails.
    ActorFrame wrapped = makeActorFrame({}, {65536 + 16384, 0, 0}, {1, 1, 1}, {});
    ActorFrame plain = makeActorFrame({}, {16384, 0, 0}, {1, 1, 1}, {});
    expectNear(wrapped.xAxis, plain.xAxis, 0.0f);
    expectNear(wrapped.zAxis, plain.zAxis, 0.0f);
    expectNear(plain.xAxis, {0, 0, 1}, 1e-6f);

    // One zero component replaces the whole scale with 1, including the usable 2 and 3.
    expectNear(makeActorFrame({}, {}, {0, 2, 3}, {}).scale, {1, 1, 1}, 0.0f);

    // Every part of the frame is non-trivial here, with uneven scale and rotation on all three
    // axes, so the round trip fails if frameToModel undoes the steps in the wrong order.
    ActorFrame frame = makeActorFrame({10, -20, 30}, {3000, 12000, -7000}, {2, 0.5f, 3}, {4, 5, 6});
    Vector model{17, -3, 8};
    expectNear(frameToModel(frame, frameToWorld(frame, model)), model, 1e-4f);

    // A normal scaled below 1e-4 has no direction left.
    auto ownedOne = oneBlock();
    UModel& one = *ownedOne;
    // A normal shrinks as the scale grows: 1 / 1e5 = 1e-5, which is under the 1e-4 limit, so the
    // plane comes back as zeros.
    ActorFrame huge = makeActorFrame({}, {}, {1e5f, 1e5f, 1e5f}, {});
    PlaneD zero = planeForNode(one, &huge, 0);
    EXPECT_EQ(zero.x, 0.0);
    EXPECT_EQ(zero.w, 0.0);
    // A plane carried by a frame keeps the world points of its model points.
    ActorFrame moved = makeActorFrame({1000, 0, 0}, {0, 16384, 0}, {1, 1, 1}, {});
    PlaneD face = planeForNode(one, &moved, 0); // x = 200 in the model
    Vector onFace = frameToWorld(moved, {200, 10, 10});
    EXPECT_NEAR(face.x * onFace.X + face.y * onFace.Y + face.z * onFace.Z - face.w, 0.0, 1e-3);
}

TEST(LineTrace, StartsEndsAndWalls) {
    auto owned = twoBlocks();
    UModel& model = *owned;
    // The start is inside block A, so the trace ends at once with time 0 and reports the root
    // node, not a face.
    Trace inSolid = trace(&model, {150, 0, 0}, {350, 0, 0});
    ASSERT_TRUE(inSolid.hit);
    EXPECT_EQ(inSolid.time, 0.0f);
    EXPECT_EQ(inSolid.node, 0);
    // With 0x10 the first entry after empty space: x = 300 on the 200-unit path.
    Trace ignoring = trace(&model, {150, 0, 0}, {350, 0, 0}, {}, 0x10);
    ASSERT_TRUE(ignoring.hit);
    // From 150 to 300 is 150 of 200 units, or 0.75. The hit is then pulled back half a unit along
    // the path, 0.5 / 200 = 0.0025.
    EXPECT_NEAR(ignoring.time, 0.75f - 0.0025f, 1e-6f);
    EXPECT_EQ(ignoring.normal.X, -1.0f);

    Trace wall = trace(&model, {0, 0, 0}, {200, 0, 0});
    ASSERT_TRUE(wall.hit);
    EXPECT_NEAR(wall.time, 0.4975f, 1e-6f);
    expectNear(wall.normal, {-1, 0, 0}, 0.0f);
    // The node returned is the one whose plane was struck, with its normal facing the start, so
    // callers can look up the face from it.
    EXPECT_EQ(model.nodes[size_t(wall.node)].plane.X, -1.0f);

    // The trace forgives a very shallow entry: an end 0.0005 past the face is no hit, an end 0.01
    // past it is.
    EXPECT_FALSE(trace(&model, {0, 0, 0}, {100.0005f, 0, 0}).hit);
    EXPECT_TRUE(trace(&model, {0, 0, 0}, {100.01f, 0, 0}).hit);

    // A zero-length trace in solid is hit at time 0.
    Trace still = trace(&model, {150, 0, 0}, {150, 0, 0});
    EXPECT_TRUE(still.hit);
    EXPECT_EQ(still.time, 0.0f);
}

TEST(LineTrace, NodeFlagsAndOptions) {
    struct Case {
        uint8_t flags;
        uint8_t options;
        bool hit;
    };
    // With no options, 0x01 and 0x20 let the line through while 0x02 and 0x04 stop it. Options
    // 0x06, which is 0x02 | 0x04, let those two through as well, but 0x08 lies outside that mask
    // and still stops the line.
    const Case cases[] = {{0x01, 0, false},    {0x20, 0, false},    {0x02, 0, true},   {0x04, 0, true},
                          {0x02, 0x06, false}, {0x04, 0x06, false}, {0x08, 0x06, true}};
    for (const Case& c : cases) {
        auto owned = oneBlock();
        UModel& model = *owned;
        for (BspNode& node : model.nodes)
            node.nodeFlags = c.flags;
        EXPECT_EQ(trace(&model, {0, 0, 0}, {300, 0, 0}, {}, c.options).hit, c.hit)
            << int(c.flags) << " " << int(c.options);
    }
}

TEST(LineTrace, NullOrEmptyModelLeavesOutputs) {
    UModel empty;
    for (const UModel* model : {static_cast<const UModel*>(nullptr), static_cast<const UModel*>(&empty)}) {
        // The zero extent takes the line path and the other the box path; both must return before
        // touching their outputs.
        for (Vector extent : {Vector{}, Vector{8, 8, 8}}) {
            Trace t = trace(model, {0, 0, 0}, {300, 0, 0}, extent);
            EXPECT_FALSE(t.hit);
            EXPECT_EQ(t.time, -7.0f);
            EXPECT_EQ(t.node, -9);
            EXPECT_EQ(t.normal.X, 9.0f);
        }
    }
    EXPECT_FALSE(boxCheck(nullptr, {}, {1, 1, 1}));
    EXPECT_FALSE(boxCheck(&empty, {}, {1, 1, 1}));
}

TEST(LineClear, UsesFlagOneOnlyAndNoTolerance) {
    auto owned = oneBlock();
    UModel& model = *owned;
    // The result means the opposite of a hit: false here is a blocked line. The same end point
    // 0.0005 inside the block gives no hit in the trace on the next line, because only the trace
    // has a tolerance.
    EXPECT_FALSE(lineClearNode(model, 0, true, {0, 0, 0}, {100.0005f, 0, 0}));
    EXPECT_FALSE(trace(&model, {0, 0, 0}, {100.0005f, 0, 0}).hit);
    EXPECT_TRUE(lineClearNode(model, 0, true, {0, 0, 0}, {99, 0, 0}));
    // The line climbs 2 in y for every 3 in x, so at x = 100 it is at y = 66.7, already past the
    // block's side at 50.
    EXPECT_TRUE(lineClearNode(model, 0, true, {0, 0, 0}, {300, 200, 0}));
    // vertexCount does not matter; 0x20 does not pass, 0x01 does.
    for (BspNode& node : model.nodes) {
        node.vertexCount = 0;
        node.nodeFlags = 0x20;
    }
    EXPECT_FALSE(lineClearNode(model, 0, true, {0, 0, 0}, {150, 0, 0}));
    for (BspNode& node : model.nodes)
        node.nodeFlags = 0x01;
    EXPECT_TRUE(lineClearNode(model, 0, true, {0, 0, 0}, {150, 0, 0}));
}

TEST(BoxSweep, EntryTimesAndPullBack) {
    auto owned = oneBlock();
    UModel& model = *owned;
    Vector extent{32, 32, 32};
    // A box of half size 32 meets the face at x = 100 when its centre is at 68. That is 102 units
    // from -34, time 1.02 on a 100-unit sweep, and a pull-back of 0.1 leaves 0.92. An entry
    // slightly past the end can therefore still be a hit.
    Trace shortOfWall = trace(&model, {-34, 0, 0}, {66, 0, 0}, extent);
    ASSERT_TRUE(shortOfWall.hit);
    EXPECT_NEAR(shortOfWall.time, 0.92f, 1e-5f);
    expectNear(shortOfWall.normal, {-1, 0, 0}, 0.0f);
    EXPECT_EQ(model.nodes[size_t(shortOfWall.node)].plane.X, -1.0f);

    // The centre is outside the block, but the box already spans x 48 to 112, so the sweep starts
    // in contact and the time is 0.
    Trace overlapping = trace(&model, {80, 0, 0}, {180, 0, 0}, extent);
    EXPECT_TRUE(overlapping.hit);
    EXPECT_EQ(overlapping.time, 0.0f);
    Trace centreBehind = trace(&model, {110, 0, 0}, {190, 0, 0}, extent);
    EXPECT_TRUE(centreBehind.hit);
    EXPECT_EQ(centreBehind.time, 0.0f);

    // Entry 1.3 on a 10-unit sweep: 1.2 after the pull-back.
    Trace tooFar = trace(&model, {55, 0, 0}, {65, 0, 0}, extent);
    EXPECT_FALSE(tooFar.hit);
    // A hull that was reached but rejected still sets the time to 1, while the node stays
    // untouched. Only the return value tells a hit from a miss.
    EXPECT_EQ(tooFar.time, 1.0f);
    EXPECT_EQ(tooFar.node, -9);
    // Beyond the 1.1 slack the walk never reaches the hull.
    Trace farAway = trace(&model, {-44, 0, 0}, {56, 0, 0}, extent);
    EXPECT_FALSE(farAway.hit);
    EXPECT_EQ(farAway.time, -7.0f);
}

TEST(BoxSweep, BoundingPlanesOnlyForTheLevel) {
    auto owned = oneBlock();
    UModel& model = *owned;
    // The hull names only the top face (node 4), keeping its box.
    std::vector<int32_t> bounds(model.leafHulls.end() - 6, model.leafHulls.end());
    model.leafHulls = {4, -1};
    model.leafHulls.insert(model.leafHulls.end(), bounds.begin(), bounds.end());
    model.nodes.back().collisionHull = 0;
    Vector extent{16, 16, 16};
    Trace level = trace(&model, {0, 0, 0}, {150, 0, 0}, extent);
    ASSERT_TRUE(level.hit);
    expectNear(level.normal, {-1, 0, 0}, 0.0f);
    EXPECT_EQ(level.node, int32_t(model.nodes.size() - 1));
    // An identity frame changes no coordinates, so the different answer comes only from a frame
    // being given. Without the bounding planes the top face alone describes the hull, and a sweep
    // at z = 0 stays below it all the way and never enters.
    ActorFrame identity = makeActorFrame({}, {}, {1, 1, 1}, {});
    EXPECT_FALSE(trace(&model, {0, 0, 0}, {150, 0, 0}, extent, 0, &identity).hit);
    // A falling box still lands on the top plane of the brush.
    EXPECT_TRUE(trace(&model, {150, 0, 200}, {150, 0, 0}, extent, 0, &identity).hit);
}

TEST(BoxCheck, HullsDepthAndBadIndices) {
    auto bits = [](float v) { return std::bit_cast<int32_t>(v); };
    UModel model;
    model.nodes.resize(1);
    model.nodes[0].plane = {1, 0, 0, 0};
    model.nodes[0].collisionHull = 0;
    model.leafHulls = {-1, bits(0), bits(0), bits(0), bits(10), bits(10), bits(10)};
    EXPECT_TRUE(boxCheck(&model, {-5, 5, 5}, {5, 5, 5})); // touches x = 0
    // The box spans x -11 to -1 and leaves a gap of 1 to the hull, where the one before ended
    // exactly on its side. Touching counts as overlap.
    EXPECT_FALSE(boxCheck(&model, {-6, 5, 5}, {5, 5, 5}));
    model.leafHulls.pop_back(); // bounds past the end: refused and skipped
    Vector min, max;
    EXPECT_FALSE(leafHullBounds(model, 0, min, max));
    EXPECT_FALSE(boxCheck(&model, {5, 5, 5}, {5, 5, 5}));
    model.leafHulls = {7, -1, 0, 0, 0, 0, 0, 0}; // names a missing node
    EXPECT_FALSE(leafHullBounds(model, 0, min, max));
    EXPECT_FALSE(boxCheck(&model, {0, 0, 0}, {5, 5, 5}));
    model.nodes[0].collisionHull = -1;
    model.nodes[0].front = 99; // outside the array
    EXPECT_FALSE(boxCheck(&model, {50, 0, 0}, {5, 5, 5}));

    // A chain of one-sided nodes: an overlap 4,095 nodes down is found, one
    // 4,096 down is not.
    for (int32_t depth : {4095, 4096}) {
        UModel chain;
        chain.nodes.resize(size_t(depth) + 1);
        for (int32_t i = 0; i <= depth; ++i) {
            // The plane x = -1000 puts the box wholly in front of every node, so the walk follows
            // the front links down one path.
            chain.nodes[size_t(i)].plane = {1, 0, 0, -1000};
            chain.nodes[size_t(i)].front = i < depth ? i + 1 : -1;
            chain.nodes[size_t(i)].collisionHull = -1;
        }
        // Depth 4095 puts the hull on node 4094 and depth 4096 on node 4095, so the pair pins the
        // exact limit of the walk.
        chain.nodes[size_t(depth) - 1].collisionHull = 0;
        chain.leafHulls = {-1, bits(-10), bits(-10), bits(-10), bits(10), bits(10), bits(10)};
        EXPECT_EQ(boxCheck(&chain, {0, 0, 0}, {1, 1, 1}), depth == 4096 ? false : true) << depth;
    }
}

TEST(DamagedTree, LoopsAndBadChildrenEndInBoundedTime) {
    // Node 0 loops to itself in front and points past the array behind;
    // nodes 1 and 2 point at each other on both sides.
    UModel model;
    model.outside = 1;
    model.nodes.resize(3);
    model.nodes[0].plane = {1, 0, 0, 0};
    model.nodes[0].front = 0;
    model.nodes[0].back = 1000;
    model.nodes[1].plane = {0, 1, 0, 0};
    model.nodes[1].front = 2;
    model.nodes[1].back = 2;
    model.nodes[2].plane = {0, 0, 1, 0};
    model.nodes[2].front = 1;
    model.nodes[2].back = 1;
    for (BspNode& node : model.nodes) {
        node.vertexCount = 4;
        node.collisionHull = -1;
    }
    // The results are ignored on purpose: the test passes if every walk returns.
    auto walkAll = [&]() {
        lineClearNode(model, 0, true, {-10, -10, -10}, {10, 10, 10});
        trace(&model, {-10, -10, -10}, {10, 10, 10});
        trace(&model, {-10, -10, -10}, {10, 10, 10}, {20, 20, 20});
        boxCheck(&model, {0, 0, 0}, {20, 20, 20});
    };
    walkAll();
    // Until now the bad back link kept nodes 1 and 2 out of reach. The box straddles their planes
    // and so takes both sides at each step; the paths double every level, and a limit on depth
    // alone would not bound the time.
    model.nodes[0].back = 1;
    walkAll();
    SUCCEED();
}

// Works on its own copy of the block, so it can be used inside the initializer list below.
test::SolidBlock zoned(test::SolidBlock block, uint8_t zone) {
    block.zone = zone;
    return block;
}

TEST(BoxRoom, TreesAndHullsAreSound) {
    std::vector<test::BoxRoomModel> rooms = {
        test::roomWithBlocks({0, 0, 0}, {1024, 1024, 512}, 64,
                             {zoned(boxBlock({100, 100, 0}, {200, 200, 64}), 3),
                              test::rampBlock({300, 300, 0}, {500, 400, 128}),
                              boxBlock({600, 0, 0}, {616, 1024, 512})}),
        test::brushBox({64, 32, 128}), test::pillarField(40, 256, 64, 256)};
    for (const test::BoxRoomModel& room : rooms) {
        UModel model;
        room.buildInto(model);
        for (const BspNode& node : model.nodes) {
            // A child of 0 is refused because node 0 is the root; a link back to it would make a
            // loop.
            for (int32_t child : {node.front, node.back})
                EXPECT_TRUE(child == -1 || (child > 0 && size_t(child) < model.nodes.size()));
            Vector min, max;
            if (node.collisionHull >= 0) {
                EXPECT_TRUE(leafHullBounds(model, node.collisionHull, min, max));
            }
            for (int32_t leaf : node.leaf)
                EXPECT_TRUE(leaf == -1 || (leaf >= 0 && size_t(leaf) < model.leaves.size()));
        }
    }
    UModel field;
    test::pillarField(40, 256, 64, 256).buildInto(field);
    EXPECT_GT(field.nodes.size(), 10000u);
    // The room holds the line inside; a pillar stops it.
    UModel room;
    rooms[0].buildInto(room);
    EXPECT_TRUE(lineClearNode(room, 0, room.outside != 0, {50, 50, 100}, {50, 900, 100}));
    EXPECT_FALSE(lineClearNode(room, 0, room.outside != 0, {50, 150, 32}, {250, 150, 32}));
    // The box spans z 60 to 80 and dips into the block, whose top is at 64. At z = 90 below it
    // spans 80 to 100 and is free.
    EXPECT_TRUE(boxCheck(&room, {150, 150, 70}, {10, 10, 10}));
    // The block's faces open onto leaves of its zone.
    int32_t zone3 = 0;
    for (const BspLeaf& leaf : room.leaves)
        zone3 += leaf.zone == 3;
    EXPECT_EQ(zone3, 6);
    EXPECT_FALSE(boxCheck(&room, {150, 150, 90}, {10, 10, 10}));
    // The ramp's slope: over its low end a box is free, over its high end not.
    EXPECT_FALSE(boxCheck(&room, {320, 350, 60}, {8, 8, 8}));
    // The slope rises 128 over 200 units. At x = 480 it is 115 high, above the box's bottom at 52;
    // at x = 320 it is only about 13.
    EXPECT_TRUE(boxCheck(&room, {480, 350, 60}, {8, 8, 8}));
}

} // namespace
} // namespace vc
