// Decals: the node polygon queries, attaching, wrapping and detaching.

#include "engine/resources/texture.h"
#include "engine/world/decals.h"
#include "tests/world/map_fixture.h"


#include <algorithm>
#include <cmath>
#include <random>

namespace vc {
namespace {

using test::boxBlock;
using test::rampBlock;

// A model of flat nodes on the plane z = 0 (normal +Z), one surface per node
// unless given; squares are wound as the level build winds polygons
// (counter-clockwise seen from above), or the other way when reversed.
struct FlatModel {
    UModel model;
    FlatModel() { model.vectors.push_back({0, 0, 1}); }
    int32_t addNode(float x0, float y0, float x1, float y1, int32_t surface = -1, bool reversed = false) {
        if (surface < 0) {
            surface = int32_t(model.surfaces.size());
            BspSurf surf;
            surf.normal = 0;
            surf.base = int32_t(model.points.size());
            model.surfaces.push_back(surf);
        }
        BspNode node;
        node.plane = {0, 0, 1, 0};
        node.surface = surface;
        node.firstVertex = int32_t(model.vertexPool.size());
        node.vertexCount = 4;
        std::vector<Vector> corners = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
        if (reversed) std::reverse(corners.begin(), corners.end());
        for (const Vector& corner : corners) {
            model.vertexPool.push_back({int32_t(model.points.size()), 0});
            model.points.push_back(corner);
        }
        model.nodes.push_back(node);
        return int32_t(model.nodes.size() - 1);
    }
};

// Sorted, so polygons compare whatever vertex they start at.
std::vector<Vector> sorted(std::vector<Vector> points) {
    std::sort(points.begin(), points.end(), [](const Vector& a, const Vector& b) {
        return std::tie(a.X, a.Y, a.Z) < std::tie(b.X, b.Y, b.Z);
    });
    return points;
}

// Each point within 1e-3 of the wanted one, in order.
template <typename Points> void expectPoints(const Points& got, const std::vector<Vector>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i].X, want[i].X, 1e-3f) << i;
        EXPECT_NEAR(got[i].Y, want[i].Y, 1e-3f) << i;
        EXPECT_NEAR(got[i].Z, want[i].Z, 1e-3f) << i;
    }
}

TEST(DecalQueries, SurfaceContainingPointWalksTheCoplanarChain) {
    FlatModel flat;
    const int32_t first = flat.addNode(0, 0, 10, 10);
    const int32_t empty = flat.addNode(0, 0, 100, 100);
    const int32_t second = flat.addNode(10, 0, 20, 10);
    flat.model.nodes[size_t(empty)].vertexCount = 0;
    flat.model.nodes[size_t(first)].coplanar = empty;
    flat.model.nodes[size_t(empty)].coplanar = second;
    const UModel& m = flat.model;
    // The empty node, which would take the point, is skipped.
    EXPECT_EQ(surfaceContainingPoint(m, first, {15, 5, 0}), m.nodes[size_t(second)].surface);
    EXPECT_EQ(surfaceContainingPoint(m, first, {5, 5, 0}), m.nodes[size_t(first)].surface);
    EXPECT_EQ(surfaceContainingPoint(m, first, {50, 5, 0}), -1);
    EXPECT_EQ(surfaceContainingPoint(m, -1, {5, 5, 0}), -1);
    EXPECT_EQ(surfaceContainingPoint(m, 99, {5, 5, 0}), -1);

    // A cycle of links ends the walk.
    flat.model.nodes[size_t(second)].coplanar = first;
    EXPECT_EQ(surfaceContainingPoint(flat.model, first, {50, 5, 0}), -1);

    // Nodes whose indices leave the lists have no polygon: skipped, and
    // nothing is read past the lists.
    FlatModel broken;
    const int32_t runsPast = broken.addNode(0, 0, 10, 10);
    const int32_t badPoint = broken.addNode(0, 0, 10, 10);
    const int32_t badNormal = broken.addNode(0, 0, 10, 10);
    const int32_t good = broken.addNode(0, 0, 10, 10);
    broken.model.nodes[size_t(runsPast)].firstVertex = int32_t(broken.model.vertexPool.size()) - 2;
    broken.model.vertexPool[size_t(broken.model.nodes[size_t(badPoint)].firstVertex) + 1].point = 1000;
    broken.model.surfaces[size_t(broken.model.nodes[size_t(badNormal)].surface)].normal = 7;
    broken.model.nodes[size_t(runsPast)].coplanar = badPoint;
    broken.model.nodes[size_t(badPoint)].coplanar = badNormal;
    broken.model.nodes[size_t(badNormal)].coplanar = good;
    EXPECT_EQ(surfaceContainingPoint(broken.model, runsPast, {5, 5, 0}), broken.model.nodes[size_t(good)].surface);
    std::vector<Vector> polygon = {{1, 1, 0}, {1, 2, 0}, {2, 2, 0}};
    clipPolygonToNodeOriented(broken.model, runsPast, polygon);
    EXPECT_TRUE(polygon.empty());
}

TEST(DecalQueries, ClippingToANodeKeepsTheInsidePart) {
    FlatModel flat;
    const int32_t node = flat.addNode(0, 0, 10, 10);
    const int32_t reversed = flat.addNode(0, 0, 10, 10, -1, true);
    const std::vector<Vector> square = {{5, 2, 0}, {5, 8, 0}, {15, 8, 0}, {15, 2, 0}};
    const std::vector<Vector> inside = {{5, 2, 0}, {5, 8, 0}, {10, 8, 0}, {10, 2, 0}};

    // The forward sign keeps the inside of a clockwise node polygon.
    std::vector<Vector> polygon = square;
    clipPolygonToNodeForward(flat.model, reversed, polygon);
    expectPoints(sorted(polygon), sorted(inside));
    // Either winding gives the same piece in the oriented form.
    for (int32_t which : {node, reversed}) {
        std::vector<Vector> oriented = square;
        clipPolygonToNodeOriented(flat.model, which, oriented);
        expectPoints(sorted(oriented), sorted(inside));
    }
    // The forward form of the level build's winding keeps the outside instead.
    std::vector<Vector> outside = square;
    clipPolygonToNodeForward(flat.model, node, outside);
    EXPECT_TRUE(outside.empty());

    // Points on an edge stay.
    std::vector<Vector> onEdge = {{0, 0, 0}, {0, 5, 0}, {5, 5, 0}, {5, 0, 0}};
    clipPolygonToNode(flat.model, node, onEdge, -1.0f);
    expectPoints(onEdge, {{0, 0, 0}, {0, 5, 0}, {5, 5, 0}, {5, 0, 0}});
}

// A generator seeded as the decals' one, moved to where that one stands
// (found by drawing one value from it); false when it is not found.
bool followDecalRandom(std::mt19937& mirror) {
    mirror.seed(5150);
    const float first = decalRandom();
    for (int i = 0; i < 100000; ++i)
        if (float(mirror()) * 0x1p-32f == first) return true;
    return false;
}
float mirrored(std::mt19937& mirror) {
    return std::min(float(mirror()) * 0x1p-32f, 0.99999994f);
}

TEST(DecalQueries, RandomNumbersStayBelowOne) {
    std::mt19937 mirror;
    ASSERT_TRUE(followDecalRandom(mirror));
    for (int i = 0; i < 10000; ++i) {
        const float value = decalRandom();
        const float expected = mirrored(mirror);
        ASSERT_EQ(value, expected);
        ASSERT_LT(value, 1.0f);
        ASSERT_GE(value, 0.0f);
    }
}

// A room whose floor (z = 0) is cut into four coplanar nodes, a ramp rising
// at 30 degrees from x = 128, a wall block from x = -256 to -192 and a low
// U-panned step; decals are attached from above. Walls and blocks stand a
// little above the floor so that the kit's splitting plane between them and
// the floor is not the floor's own plane (a trace would report the splitter).
constexpr float kLift = 0.5f;
class DecalTest : public test::MapTest {
protected:
    void SetUp() override {
        MapTest::SetUp();
        test::TestMapBuilder& map = newMap("Decals", false);
        const float rise = 128.0f * std::tan(3.14159265f / 6.0f);
        test::BoxRoomModel room = test::roomWithBlocks({-512, -512, kLift}, {512, 512, 512}, 32,
                                                       {rampBlock({128, -128, kLift}, {256, 128, kLift + rise}),
                                                        boxBlock({-256, -128, kLift}, {-192, 128, 128}),
                                                        boxBlock({-400, 256, kLift}, {-300, 400, 16})});
        room.blocks[0] = boxBlock({-544, -544, -32}, {544, 544, 0});
        map.setModel(room);
        write(map);
        world = std::make_unique<World>();
        ASSERT_TRUE(world->loadMap("Decals"));
        model = world->level->model;
        for (size_t i = 0; i < model->nodes.size(); ++i) {
            const Plane& p = model->nodes[i].plane;
            if (p.X == 0 && p.Y == 0 && p.Z == 1 && p.W == 0) floorNode = int32_t(i);
            if (p.X < 0 && p.Z > 0) rampNode = int32_t(i);
            if (p.X == -1 && p.W == 256) wallNode = int32_t(i);
            if (p.Z == 1 && p.W == 16) stepNode = int32_t(i);
        }
        ASSERT_GE(floorNode, 0);
        ASSERT_GE(rampNode, 0);
        ASSERT_GE(wallNode, 0);
        ASSERT_GE(stepNode, 0);
        splitFloor();
        surfaceOf(stepNode).polyFlags |= 0x200;

        texture = dynamic_cast<UTexture*>(objects::constructObject(
            cls("Engine.Texture"), objects::findOrCreatePackage(Name("DecalTests")), Name("Splat"), 0));
        ASSERT_NE(texture, nullptr);
        texture->mips.resize(1);
        texture->mips[0].USize = texture->mips[0].VSize = 64;
        decal = world->spawnActor(cls("EngineTest.TestDecal"), nullptr, Name(), {0, 0, 50}, {16384, 0, 0},
                                  nullptr, true);
        ASSERT_NE(decal, nullptr);
        world->detachDecal(decal);
        writeField<UObject*>(decal, offsets::Actor::Texture, texture);
        writeField(decal, offsets::Actor::DrawScale, 0.5f);
        writeField<uint8_t>(decal, offsets::Decal::MultiDecalLevel, 0);
    }

    void TearDown() override { world.reset(); }

    BspSurf& surfaceOf(int32_t node) { return model->surfaces[size_t(model->nodes[size_t(node)].surface)]; }

    // The floor's polygon becomes its (-, -) quarter, and three coplanar
    // nodes on the same surface hold the others.
    void splitFloor() {
        const BspNode base = model->nodes[size_t(floorNode)];
        int32_t previous = floorNode;
        const float quarters[4][4] = {
            {-544, -544, 0, 0}, {-544, 0, 0, 544}, {0, -544, 544, 0}, {0, 0, 544, 544}};
        for (int q = 0; q < 4; ++q) {
            const auto& [x0, y0, x1, y1] = quarters[q];
            BspNode node = base;
            node.firstVertex = int32_t(model->vertexPool.size());
            node.coplanar = -1;
            for (const Vector& corner : {Vector{x0, y0, 0}, Vector{x1, y0, 0}, Vector{x1, y1, 0}, Vector{x0, y1, 0}}) {
                model->vertexPool.push_back({int32_t(model->points.size()), 0});
                model->points.push_back(corner);
            }
            if (q == 0) {
                model->nodes[size_t(floorNode)].firstVertex = node.firstVertex;
                continue;
            }
            node.front = node.back = -1;
            node.collisionHull = -1;
            model->nodes.push_back(node);
            floorQuarters.push_back(int32_t(model->nodes.size() - 1));
            model->nodes[size_t(previous)].coplanar = floorQuarters.back();
            previous = floorQuarters.back();
        }
        ++model->revision;
    }

    void place(const Vector& at, const Rotator& facing = {16384, 0, 0}) {
        writeField(decal, offsets::Actor::Location, at);
        writeField(decal, offsets::Actor::Rotation, facing);
    }
    uint8_t level() const { return readField<uint8_t>(decal, offsets::Decal::MultiDecalLevel); }
    const std::vector<DecalPiece>& pieces() const {
        static const std::vector<DecalPiece> none;
        const std::vector<DecalPiece>* found = world->findDecalPieces(decal);
        return found ? *found : none;
    }

    std::unique_ptr<World> world;
    UModel* model = nullptr;
    int32_t floorNode = -1, rampNode = -1, wallNode = -1, stepNode = -1;
    std::vector<int32_t> floorQuarters;
    UTexture* texture = nullptr;
    UObject* decal = nullptr;
};

TEST_F(DecalTest, AttachingNeedsLevelNodesAndATexture) {
    place({-100, -100, 50});
    writeField<UObject*>(decal, offsets::Actor::Texture, world->levelInfo);
    EXPECT_FALSE(world->attachDecal(decal, 100, {1, 0, 0}));
    writeField<UObject*>(decal, offsets::Actor::Texture, texture);
    std::vector<BspNode> nodes;
    nodes.swap(model->nodes);
    EXPECT_FALSE(world->attachDecal(decal, 100, {1, 0, 0}));
    nodes.swap(model->nodes);
    EXPECT_EQ(world->findDecalPieces(decal), nullptr);

    // Too short a trace fails, with the level clamped all the same.
    writeField<uint8_t>(decal, offsets::Decal::MultiDecalLevel, 7);
    EXPECT_FALSE(world->attachDecal(decal, 10, {1, 0, 0}));
    EXPECT_EQ(level(), 4);
    EXPECT_EQ(world->findDecalPieces(decal), nullptr);

    // A U- or V-panned surface takes none.
    place({-350, 300, 50});
    for (uint32_t pan : {0x200u, 0x400u}) {
        surfaceOf(stepNode).polyFlags = pan;
        EXPECT_FALSE(world->attachDecal(decal, 100, {1, 0, 0})) << pan;
    }
    // Nor does a surface whose normal is at right angles to the facing.
    place({-100, -100, 50});
    const int32_t normal = surfaceOf(floorNode).normal;
    const Vector saved = model->vectors[size_t(normal)];
    model->vectors[size_t(normal)] = {0, 1, 0};
    EXPECT_FALSE(world->attachDecal(decal, 100, {1, 0, 0}));
    model->vectors[size_t(normal)] = saved;
    EXPECT_EQ(world->findDecalPieces(decal), nullptr);
}

TEST_F(DecalTest, SquareFromTheCallersDirection) {
    place({-100, -100, 50});
    ASSERT_TRUE(world->attachDecal(decal, 100, {1, 0, 0}));
    ASSERT_EQ(pieces().size(), 1u);
    const DecalPiece& piece = pieces()[0];
    EXPECT_EQ(piece.surface, model->nodes[size_t(floorNode)].surface);
    // A = (1, 1, 0) and B = (1, -1, 0) scaled to half the diagonal: an
    // axis-aligned square of side 64 x 0.5.
    expectPoints(piece.corners, {{-84, -84, 0}, {-84, -116, 0}, {-116, -116, 0}, {-116, -84, 0}});
    EXPECT_EQ(piece.nodes, std::vector<int32_t>{floorNode});

    // Across the middle of the floor the square overlaps all four quarters,
    // listed in node order.
    world->detachDecal(decal);
    place({0, 0, 50});
    ASSERT_TRUE(world->attachDecal(decal, 100, {1, 0, 0}));
    ASSERT_EQ(pieces().size(), 1u);
    std::vector<int32_t> all = {floorNode};
    all.insert(all.end(), floorQuarters.begin(), floorQuarters.end());
    EXPECT_EQ(pieces()[0].nodes, all);

    // Level 0 wraps nothing and stays 0.
    EXPECT_EQ(level(), 0);

    // Node polygons wound the other way are overlapped all the same.
    world->detachDecal(decal);
    for (int32_t node : std::vector<int32_t>{floorNode, floorQuarters[0], floorQuarters[1], floorQuarters[2]}) {
        const BspNode& bsp = model->nodes[size_t(node)];
        std::reverse(model->vertexPool.begin() + bsp.firstVertex,
                     model->vertexPool.begin() + bsp.firstVertex + bsp.vertexCount);
    }
    place({0, 0, 50});
    ASSERT_TRUE(world->attachDecal(decal, 100, {1, 0, 0}));
    ASSERT_EQ(pieces().size(), 1u);
    EXPECT_EQ(pieces()[0].nodes, all);
}

TEST_F(DecalTest, ZeroDirectionDrawsFromTheSharedGenerator) {
    std::mt19937 mirror;
    ASSERT_TRUE(followDecalRandom(mirror));
    auto next = [&] { return mirrored(mirror); };
    Vector drawn;
    do {
        const float a = next(), b = next(), c = next();
        drawn = {2 * a - 1, 2 * b - 1, 2 * c - 1};
    } while (drawn.X * drawn.X + drawn.Y * drawn.Y + drawn.Z * drawn.Z > 1.0f);
    const float scale = float(1.0 / std::sqrt(double(drawn.X * drawn.X + drawn.Y * drawn.Y + drawn.Z * drawn.Z)));
    Vector a{drawn.X * scale, drawn.Y * scale, 0};
    Vector b{-a.Y, a.X, 0};
    const float m = std::sqrt(64.0f * (64.0f * 0.25f) * 0.5f);
    const float la = std::sqrt(a.X * a.X + a.Y * a.Y);
    a = {a.X / la * m, a.Y / la * m, 0};
    b = {b.X / la * m, b.Y / la * m, 0};

    place({-100, -100, 50});
    ASSERT_TRUE(world->attachDecal(decal, 100, {0, 0, 0}));
    ASSERT_EQ(pieces().size(), 1u);
    expectPoints(pieces()[0].corners, {{-100 + a.X, -100 + a.Y, 0},
                                       {-100 + b.X, -100 + b.Y, 0},
                                       {-100 - a.X, -100 - a.Y, 0},
                                       {-100 - b.X, -100 - b.Y, 0}});
}

TEST_F(DecalTest, WrappingProbes) {
    std::vector<Vector> probes;
    world->decalTraceObserver = [&](const Vector& from, const Vector& to) {
        probes.push_back({(from.X + to.X) / 2, (from.Y + to.Y) / 2, (from.Z + to.Z) / 2});
    };
    place({-100, -100, 50});
    writeField<uint8_t>(decal, offsets::Decal::MultiDecalLevel, 1);
    ASSERT_TRUE(world->attachDecal(decal, 100, {1, 0, 0}));
    const std::array<Vector, 4> c = pieces()[0].corners;
    ASSERT_EQ(probes.size(), 2u);
    expectPoints(std::vector<Vector>{probes[1]}, {c[2]});

    probes.clear();
    world->detachDecal(decal);
    writeField<uint8_t>(decal, offsets::Decal::MultiDecalLevel, 2);
    ASSERT_TRUE(world->attachDecal(decal, 100, {1, 0, 0}));
    auto mid = [](const Vector& p, const Vector& q) {
        return Vector{(p.X + q.X) / 2, (p.Y + q.Y) / 2, (p.Z + q.Z) / 2};
    };
    ASSERT_EQ(probes.size(), 5u);
    expectPoints(std::vector<Vector>(probes.begin() + 1, probes.end()),
                 {{-100, -100, 0}, mid(c[2], c[3]), mid(c[1], c[2]), c[2]});
    EXPECT_EQ(pieces().size(), 1u);
}

TEST_F(DecalTest, WrapsOverTheCreaseButNotOntoTheWall) {
    const int32_t floorSurface = model->nodes[size_t(floorNode)].surface;
    const int32_t rampSurface = model->nodes[size_t(rampNode)].surface;
    const int32_t wallSurface = model->nodes[size_t(wallNode)].surface;
    writeField<uint8_t>(decal, offsets::Decal::MultiDecalLevel, 4);

    // Just before the crease: the square reaches onto the ramp.
    place({124, -100, 50});
    ASSERT_TRUE(world->attachDecal(decal, 100, {1, 0, 0}));
    ASSERT_EQ(pieces().size(), 2u);
    EXPECT_EQ(pieces()[0].surface, floorSurface);
    EXPECT_EQ(pieces()[1].surface, rampSurface);
    EXPECT_EQ(pieces()[1].nodes, std::vector<int32_t>{rampNode});
    // The wrapped corners lie on the ramp's plane.
    const Plane& ramp = model->nodes[size_t(rampNode)].plane;
    for (const Vector& corner : pieces()[1].corners)
        EXPECT_NEAR(ramp.X * corner.X + ramp.Y * corner.Y + ramp.Z * corner.Z, ramp.W, 0.01f);

    // Again: both first pieces stay, the ramp, already covered, gets no second.
    ASSERT_TRUE(world->attachDecal(decal, 100, {1, 0, 0}));
    ASSERT_EQ(pieces().size(), 3u);
    EXPECT_EQ(pieces()[2].surface, floorSurface);

    // Beside the wall nothing wraps onto it.
    world->detachDecal(decal);
    place({-270, 0, 50});
    ASSERT_TRUE(world->attachDecal(decal, 100, {1, 0, 0}));
    for (const DecalPiece& piece : pieces())
        EXPECT_NE(piece.surface, wallSurface);
}

TEST_F(DecalTest, DetachingAndDestroying) {
    place({-100, -100, 50});
    ASSERT_TRUE(world->attachDecal(decal, 100, {1, 0, 0}));
    // An actor never attached changes nothing.
    world->detachDecal(world->levelInfo);
    EXPECT_EQ(world->decals.size(), 1u);
    EXPECT_EQ(world->findDecalPieces(world->levelInfo), nullptr);

    // A destroyed decal takes its pieces with it, whatever its script does.
    UObject* plain = world->spawnActor(cls("Engine.Decal"), nullptr, Name(), {-100, -100, 50}, {16384, 0, 0},
                                       nullptr, true);
    ASSERT_NE(plain, nullptr);
    writeField<UObject*>(plain, offsets::Actor::Texture, texture);
    ASSERT_TRUE(world->attachDecal(plain, 100, {1, 0, 0}));
    ASSERT_NE(world->findDecalPieces(plain), nullptr);
    ASSERT_TRUE(world->destroyActor(plain));
    EXPECT_EQ(world->findDecalPieces(plain), nullptr);
    EXPECT_NE(world->findDecalPieces(decal), nullptr);
    world->detachDecal(decal);
    EXPECT_TRUE(world->decals.empty());
}

} // namespace
} // namespace vc
