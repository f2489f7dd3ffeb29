// The overlays' sources: brush classes and colours, brush wireframes and their
// cache, the level's edges, navigation links, icons, the collision cylinder
// and the outlines of selected surfaces.

#include "editor/app/viewport_overlays.h"
#include "tests/editor/recording_sink.h"
#include "tests/editor/viewport_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::LineColour;
using editor::Segment;

::testing::AssertionResult same(const Vector& a, const Vector& b, float tolerance = 1e-3f) {
    // The default tolerance leaves room for rounding in rotations and scales. The edge tests pass
    // 0 instead, because there the points must come out of the model unchanged.
    return vc::test::near(a, b, tolerance);
}

// Makes brushes in just the state a test needs: brushOf gives geometry but writes no CSG
// operation, brushWithOper gives an operation but no model. A test that needs both must write the
// missing field itself.
class ViewportOverlays : public ViewportFixture {
public:
    // A Brush actor (or subclass) whose model holds the polygons given.
    UObject* brushOf(const std::vector<std::vector<Vector>>& polygons, const char* cls = "Engine.Brush") {
        UObject* actor = addActor(cls);
        auto* brushModel = make<UModel>("Engine.Model");
        brushModel->polys = make<UPolys>("Engine.Polys");
        for (const std::vector<Vector>& vertices : polygons) {
            Poly poly;
            poly.vertices = vertices;
            brushModel->polys->polys.push_back(poly);
        }
        // Stored as a plain UObject pointer, the same type the tests name when they read the field
        // back with readField.
        writeField(actor, offsets::Actor::Brush, static_cast<UObject*>(brushModel));
        // Unit scales keep the vertices as given. A zero in either scale would flatten the brush
        // along that axis, since both are multiplied into every vertex.
        writeField(actor, offsets::Brush::MainScale, Vector{1, 1, 1});
        writeField(actor, offsets::Brush::PostScale, Vector{1, 1, 1});
        return actor;
    }
    // No model is attached, so the result has the Brush class and still fails isBrushActor. The
    // tests use that to tell the two conditions apart.
    UObject* brushWithOper(uint8_t csgOper, const char* cls = "Engine.Brush") {
        UObject* actor = addActor(cls);
        writeField(actor, offsets::Brush::CsgOper, csgOper);
        return actor;
    }
    UTexture* textureOfWidth(uint32_t width) {
        auto* texture = make<UTexture>("Engine.Texture");
        // Width 0 leaves the mip list empty, which is how iconSize is tested on a texture that has
        // no size to offer.
        if (width) texture->mips.push_back({width, width, 0, 0, {}});
        return texture;
    }
};

TEST_F(ViewportOverlays, BuilderBrushAndColours) {
    UObject* info = level()->actors[0];
    UObject* added = brushWithOper(1);
    UObject* mover = brushWithOper(0, "Engine.Mover");
    UObject* builder = brushWithOper(0);
    UObject* subtracted = brushWithOper(2);
    // The only Brush, even adding, is the builder brush.
    EXPECT_EQ(editor::findBuilderBrush({info, added}), added);
    // A Mover is no Brush by class name, whatever its operation.
    EXPECT_EQ(editor::findBuilderBrush({mover, added}), added);
    // Operation 0 wins over position: the builder comes last, behind two brushes with operations 1
    // and 2. The mover also has operation 0 and stands earlier, but its class rules it out.
    EXPECT_EQ(editor::findBuilderBrush({added, mover, subtracted, builder}), builder);
    EXPECT_EQ(editor::findBuilderBrush({mover, info}), nullptr);
    EXPECT_EQ(editor::findBuilderBrush({}), nullptr);

    struct Case {
        UObject* actor;
        UObject* builderBrush;
        LineColour colour;
    };
    // The rows fix the order of the decisions. A Mover keeps its own colour even when passed as
    // the builder brush; next, being the builder brush beats the operation, so a subtracting brush
    // turns red; then operation 2 gives orange. Operation 1 gives blue, and so does operation 0
    // when there is no builder brush.
    const Case cases[] = {
        {mover, mover, {200, 80, 255, 255}},
        {builder, builder, {255, 40, 40, 255}},
        {subtracted, subtracted, {255, 40, 40, 255}},
        {subtracted, builder, {255, 160, 40, 255}},
        {added, builder, {80, 140, 255, 255}},
        {builder, nullptr, {80, 140, 255, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(editor::brushColor(c.actor, c.builderBrush), c.colour) << c.actor->name.toString();

    // A brush actor has the Brush class and a model.
    UObject* withModel = brushOf({});
    UObject* pawn = place("Engine.Pawn", {});
    // The pawn gets the very same model as the brush, so its class is what must make isBrushActor
    // refuse it.
    writeField(pawn, offsets::Actor::Brush, readField<UObject*>(withModel, offsets::Actor::Brush));
    EXPECT_TRUE(editor::isBrushActor(withModel));
    EXPECT_FALSE(editor::isBrushActor(added));
    EXPECT_FALSE(editor::isBrushActor(pawn));
    EXPECT_FALSE(editor::isBrushActor(nullptr));
}

TEST_F(ViewportOverlays, BrushWorldPolygons) {
    struct Case {
        const char* what;
        Vector vertex, prePivot, mainScale, postScale, location;
        Rotator rotation;
        Vector expected;
    };
    // Together the rows pin the order: subtract the pivot, apply the main scale, rotate, apply the
    // post scale, add the location. In the second row (20, 1, 0) less the pivot is (4, 1, 0),
    // scaled by (2, 3, 4) it is (8, 3, 0), and moved by 100 along X it is (108, 3, 0). The yaw of
    // 16384 is a quarter turn from X to Y, so a scale on the wrong side of the rotation would
    // stretch the wrong axis.
    const Case cases[] = {
        {"pivot and scale", {16, 0, 0}, {16, 0, 0}, {2, 2, 2}, {1, 1, 1}, {100, 200, 300}, {}, {100, 200, 300}},
        {"scaled off the pivot", {20, 1, 0}, {16, 0, 0}, {2, 3, 4}, {1, 1, 1}, {100, 0, 0}, {}, {108, 3, 0}},
        {"yaw", {1, 0, 0}, {}, {1, 1, 1}, {1, 1, 1}, {}, {0, 16384, 0}, {0, 1, 0}},
        {"main scale before the turn", {1, 0, 0}, {}, {3, 1, 1}, {1, 1, 1}, {}, {0, 16384, 0}, {0, 3, 0}},
        {"post scale after the turn", {1, 0, 0}, {}, {1, 1, 1}, {1, 3, 1}, {}, {0, 16384, 0}, {0, 3, 0}},
        {"post scale not before it", {1, 0, 0}, {}, {1, 1, 1}, {3, 1, 1}, {}, {0, 16384, 0}, {0, 1, 0}},
        {"pitch", {1, 0, 0}, {}, {1, 1, 1}, {1, 1, 1}, {0, 0, 5}, {16384, 0, 0}, {0, 0, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the first vertex is checked against the expected position. The other two just
        // complete a triangle, which gives three segments.
        UObject* brush = brushOf({{c.vertex, {50, 60, 70}, {-5, -6, -7}}});
        writeField(brush, offsets::Actor::PrePivot, c.prePivot);
        writeField(brush, offsets::Brush::MainScale, c.mainScale);
        writeField(brush, offsets::Brush::PostScale, c.postScale);
        writeField(brush, offsets::Actor::Location, c.location);
        writeField(brush, offsets::Actor::Rotation, c.rotation);
        const std::vector<Segment> segments = editor::brushWorldPolygons(brush);
        ASSERT_EQ(segments.size(), 3u);
        EXPECT_TRUE(same(segments[0].a, c.expected));
        // Each polygon closes from its last vertex to its first.
        EXPECT_TRUE(same(segments[2].b, c.expected));
        EXPECT_TRUE(same(segments[0].b, segments[1].a));
    }
    // Polygons follow one another, each closed.
    UObject* two = brushOf({{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{5, 5, 5}, {6, 5, 5}, {6, 6, 5}}});
    const std::vector<Segment> segments = editor::brushWorldPolygons(two);
    // Four edges of the square and three of the triangle. Segment 3 closes the square, so segment
    // 4 must start at the triangle's own first vertex and not join the two polygons.
    ASSERT_EQ(segments.size(), 7u);
    EXPECT_TRUE(same(segments[3].b, {0, 0, 0}));
    EXPECT_TRUE(same(segments[4].a, {5, 5, 5}));
    EXPECT_TRUE(same(segments[6].b, {5, 5, 5}));

    // Without a model, or a model without polygon list: no segments.
    UObject* bare = brushWithOper(1);
    EXPECT_TRUE(editor::brushWorldPolygons(bare).empty());
    EXPECT_TRUE(editor::brushWorldPolygons(nullptr).empty());
    // This brush gave seven segments a moment ago, so the empty result can come only from the
    // missing polygon list.
    dynamic_cast<UModel*>(readField<UObject*>(two, offsets::Actor::Brush))->polys = nullptr;
    EXPECT_TRUE(editor::brushWorldPolygons(two).empty());
}

TEST_F(ViewportOverlays, BrushPolygonCache) {
    UObject* a = brushOf({{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}});
    UObject* b = brushOf({{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}});
    editor::BrushPolygonCache cache;
    // The first lookup builds and stores the list while the brush is still at the origin. The
    // stale results below depend on this happening before the move.
    const std::vector<Segment>& first = cache.lookup(a, nullptr);
    ASSERT_EQ(first.size(), 3u);
    writeField(a, offsets::Actor::Location, Vector{100, 0, 0});
    writeField(b, offsets::Actor::Location, Vector{100, 0, 0});
    // An unselected brush keeps its stored list after it moved.
    EXPECT_TRUE(same(cache.lookup(a, nullptr)[0].a, {0, 0, 0}));
    // Selecting b must not refresh a: the list is rebuilt for the selected brush alone.
    EXPECT_TRUE(same(cache.lookup(a, b)[0].a, {0, 0, 0}));
    // The selected one is made afresh on every lookup.
    EXPECT_TRUE(same(cache.lookup(b, b)[0].a, {100, 0, 0}));
    writeField(b, offsets::Actor::Location, Vector{200, 0, 0});
    EXPECT_TRUE(same(cache.lookup(b, b)[0].a, {200, 0, 0}));
    // ...and stored: once deselected it keeps the last list made.
    writeField(b, offsets::Actor::Location, Vector{300, 0, 0});
    // The brush now stands at 300, but the last list was made at 200 while it was selected.
    // Whoever moves an unselected brush therefore has to drop its entry.
    EXPECT_TRUE(same(cache.lookup(b, nullptr)[0].a, {200, 0, 0}));
    // A dropped entry is made again.
    cache.drop(a);
    // The rebuilt list picks up the move to 100 made before the earlier lookups.
    EXPECT_TRUE(same(cache.lookup(a, nullptr)[0].a, {100, 0, 0}));
    // One entry for each brush: repeated lookups replace the stored list and do not add another.
    EXPECT_EQ(cache.size(), 2u);
    cache.clear();
    EXPECT_TRUE(same(cache.lookup(b, nullptr)[0].a, {300, 0, 0}));
}

TEST_F(ViewportOverlays, LevelEdgesOfNodes) {
    UModel m;
    m.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {9, 9, 9}};
    // Two triangles sharing the edge 0-2 (walked 2 -> 0, then 0 -> 2).
    m.vertexPool = {{0, 0}, {1, 0}, {2, 0}, {0, 0}, {2, 0}, {3, 0}};
    BspNode left, right;
    left.firstVertex = 0;
    left.vertexCount = 3;
    right.firstVertex = 3;
    right.vertexCount = 3;
    m.nodes = {left, right};
    const std::vector<Segment> edges = editor::collectLevelEdges(&m);
    // The six node edges give five segments. The second triangle starts with 0 -> 2, which is the
    // same edge as the stored 2 -> 0 and is skipped. The order and direction of the first walk are
    // kept.
    const std::vector<std::pair<int, int>> expected = {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 0}};
    ASSERT_EQ(edges.size(), expected.size());
    for (size_t e = 0; e < edges.size(); ++e) {
        EXPECT_TRUE(same(edges[e].a, m.points[size_t(expected[e].first)], 0)) << e;
        EXPECT_TRUE(same(edges[e].b, m.points[size_t(expected[e].second)], 0)) << e;
    }

    // Pool entries outside the pool and points outside the array lose only
    // the edges that use them.
    m.vertexPool.push_back({4, 0});
    m.vertexPool.push_back({99, 0});
    m.vertexPool.push_back({-1, 0});
    BspNode damaged;
    // The five entries are 6 (point 4), 7 (point 99), 8 (point -1), and 9 and 10, which do not
    // exist yet. Point 4 is valid, but both edges that touch it have a bad other end, so nothing
    // is left.
    damaged.firstVertex = 6;
    damaged.vertexCount = 5;
    m.nodes = {damaged};
    const std::vector<Segment> kept = editor::collectLevelEdges(&m);
    ASSERT_EQ(kept.size(), 0u);
    // These become entries 9 and 10, two valid neighbours that can form an edge between the
    // damaged ones.
    m.vertexPool.push_back({1, 0});
    m.vertexPool.push_back({3, 0});
    m.nodes[0].firstVertex = 8;
    m.nodes[0].vertexCount = 4;
    // Entries 8 (-1), 9 (1), 10 (3), then 11 lies outside the pool: only 1 -> 3.
    const std::vector<Segment> partial = editor::collectLevelEdges(&m);
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_TRUE(same(partial[0].a, m.points[1], 0));
    EXPECT_TRUE(same(partial[0].b, m.points[3], 0));
    // The four entries are now -3, -2, -1 and 0. Entry 0 is valid, but its neighbours in the loop
    // are -1 and -3, so no edge has two good ends.
    m.nodes[0].firstVertex = -3;
    EXPECT_TRUE(editor::collectLevelEdges(&m).empty());
    EXPECT_TRUE(editor::collectLevelEdges(nullptr).empty());
}

TEST_F(ViewportOverlays, LevelEdgesOfBuiltRooms) {
    buildTwoRooms();
    const UModel& m = *model();
    // The undirected edges of the node polygons, by point index, and how many edges the nodes have.
    std::set<uint64_t> keys;
    size_t nodeEdges = 0;
    for (const BspNode& node : m.nodes)
        for (int32_t a = 0; a < node.vertexCount; ++a) {
            // The pool is indexed without range checks, which is allowed here because the model
            // comes straight from a successful rebuild and not from damaged data.
            const int32_t i = m.vertexPool[size_t(node.firstVertex + a)].point;
            const int32_t j = m.vertexPool[size_t(node.firstVertex + (a + 1) % node.vertexCount)].point;
            // The smaller index goes into the high 32 bits and the larger into the low ones, so 3
            // -> 7 and 7 -> 3 make one key. The set's size is then the number of distinct edges
            // the collector has to return.
            keys.insert(uint64_t(std::min(i, j)) << 32 | uint64_t(std::max(i, j)));
            ++nodeEdges;
        }
    const std::vector<Segment> edges = editor::collectLevelEdges(&m);
    EXPECT_EQ(edges.size(), keys.size());
    // Walls meet, so far fewer entries than node edges.
    EXPECT_LT(edges.size(), nodeEdges);
    // Two separate boxes would have 12 edges each, 24 in all. The corridor and its openings must
    // add to that.
    EXPECT_GT(edges.size(), 24u);
}

TEST_F(ViewportOverlays, NavigationLinks) {
    struct SizeCase {
        int32_t radius, height, flags;
        bool wide;
    };
    // Both limits are inclusive: 18 by 39 passes, while 17 by 39 and 18 by 38 fail. Flag 0x02
    // makes a link narrow with or without 0x01, and no flags at all is fine.
    const SizeCase sizes[] = {{18, 39, 0x01, true}, {18, 39, 0x02, false}, {17, 39, 0x01, false},
                              {18, 38, 0x01, false}, {400, 400, 0x00, true}, {18, 39, 0x03, false}};
    for (const SizeCase& c : sizes) {
        ReachSpec spec;
        spec.collisionRadius = c.radius;
        spec.collisionHeight = c.height;
        spec.moveFlags = c.flags;
        EXPECT_EQ(sizeCheck(spec), c.wide) << c.radius << " " << c.height << " " << c.flags;
    }

    UObject* a = place("Engine.PathNode", {0, 0, 0});
    UObject* b = place("Engine.PathNode", {100, 0, 0});
    UObject* c = place("Engine.PathNode", {0, 200, 0});
    // A default-constructed object that never had a Location written. A link with it at either end
    // must be left out.
    UObject noValues;
    auto spec = [](UObject* start, UObject* end, int32_t radius, uint8_t pruned = 0) {
        ReachSpec s;
        s.start = start;
        s.end = end;
        s.collisionRadius = radius;
        // A height of 40 clears the limit of 39, so the radius alone decides the width: 40 is
        // wide, 10 is not.
        s.collisionHeight = 40;
        s.pruned = pruned;
        return s;
    };
    // Only the first two specs may become links. The third is pruned, the next two lack a start or
    // an end, and the last two touch the object without values.
    for (const ReachSpec& s : {spec(a, b, 40), spec(b, c, 10), spec(a, c, 40, 1), spec(nullptr, b, 40),
                               spec(a, nullptr, 40), spec(&noValues, a, 40), spec(c, &noValues, 40)})
        map->addReachSpec(s);
    const std::vector<PathLink> links = pathLinks(level());
    ASSERT_EQ(links.size(), 2u);
    EXPECT_TRUE(links[0].wide);
    EXPECT_FALSE(links[1].wide);
    EXPECT_TRUE(pathLinks(nullptr).empty());

    // Orthographic: projected, thickness 1, blue when wide and red when not.
    RecordingSink sink;
    const editor::OrthoView top{"Top", 0, 1, 1.0f, 0, 0, 0.5f};
    editor::drawPathLinksOrtho(sink, links, top, {10, 10}, {200, 200});
    ASSERT_EQ(sink.lines.size(), 2u);
    // The pane's middle is 10 + 200 / 2 = 110, where the world origin shows. At zoom 0.5 the point
    // at X 100 lands at 110 + 50 = 160, and the one at Y 200 lands at 110 + 100 = 210.
    EXPECT_FLOAT_EQ(sink.lines[0].a.x, 110);
    EXPECT_FLOAT_EQ(sink.lines[0].b.x, 160);
    EXPECT_FLOAT_EQ(sink.lines[1].b.y, 210);
    EXPECT_EQ(sink.lines[0].colour, (LineColour{40, 90, 255, 255}));
    EXPECT_EQ(sink.lines[1].colour, (LineColour{200, 30, 30, 255}));
    EXPECT_FLOAT_EQ(sink.lines[0].thickness, 1.0f);

    // Perspective: clipped, thickness 1.5; a link wholly behind the camera is not drawn.
    sink.lines.clear();
    // From Y -500 looking along +Y, the links lie at depths 500 to 700. The second camera stands
    // at the same place turned the other way, which puts every end behind it.
    const editor::CameraView view(editor::PerspectiveCamera{{50, -500, 0}, {0, 16384, 0}}, {{0, 0}, {800, 600}});
    editor::drawPathLinksPerspective(sink, links, view);
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_FLOAT_EQ(sink.lines[0].thickness, 1.5f);
    EXPECT_EQ(sink.lines[1].colour, (LineColour{200, 30, 30, 255}));
    sink.lines.clear();
    const editor::CameraView away(editor::PerspectiveCamera{{50, -500, 0}, {0, -16384, 0}}, {{0, 0}, {800, 600}});
    editor::drawPathLinksPerspective(sink, links, away);
    EXPECT_TRUE(sink.lines.empty());
}

TEST_F(ViewportOverlays, ActorIcons) {
    UTexture* small = textureOfWidth(16);
    UTexture* large = textureOfWidth(256);
    // Any object that is not a texture serves here: it fills the mesh field, where its presence is
    // what counts, and later the texture field, where its class must be refused.
    UObject* mesh = make<UPolys>("Engine.Polys");
    struct Case {
        uint8_t drawType;
        bool hasMesh, hidden;
        bool icon;
    };
    // A hidden actor gets its icon in every row, whatever its draw type. Otherwise types 0, 1 and
    // 7 show it, type 2 shows it only without a mesh, and types 3 and 5 do not.
    const Case cases[] = {
        {0, false, false, true}, {1, false, false, true}, {7, false, false, true}, {1, true, false, true},
        {2, false, false, true}, {2, true, false, false}, {2, true, true, true},  {3, false, false, false},
        {3, false, true, true},  {5, false, false, false}, {8, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.drawType) << " " << c.hasMesh << " " << c.hidden);
        UObject* actor = place("Engine.Light", {});
        writeField(actor, offsets::Actor::Texture, static_cast<UObject*>(small));
        writeField(actor, offsets::Actor::DrawType, c.drawType);
        writeField(actor, offsets::Actor::Mesh, c.hasMesh ? mesh : nullptr);
        writeBoolField(actor, offsets::Actor::bHidden, c.hidden);
        EXPECT_EQ(actorIconTexture(actor), c.icon ? small : nullptr);
        // Without a texture, or with something else there, never.
        writeField(actor, offsets::Actor::Texture, mesh);
        EXPECT_EQ(actorIconTexture(actor), nullptr);
        writeField(actor, offsets::Actor::Texture, static_cast<UObject*>(nullptr));
        EXPECT_EQ(actorIconTexture(actor), nullptr);
    }

    // The side is texture width times draw scale times view scale, but at least 6. Here 16 * 0.08
    // = 1.28 is raised to 6, while 256 * 0.08 = 20.48 stands. A texture without mips gets 6 even
    // at the large scales 4 and 8.
    EXPECT_FLOAT_EQ(iconSize(small, 1, 0.08f), 6);
    EXPECT_FLOAT_EQ(iconSize(large, 1, 0.08f), 20.48f);
    EXPECT_FLOAT_EQ(iconSize(large, 0.5f, 1), 128);
    EXPECT_FLOAT_EQ(iconSize(textureOfWidth(0), 4, 8), 6);

    // Shown in the game, so that only its draw type decides.
    UObject* actor = place("Engine.Light", {});
    writeBoolField(actor, offsets::Actor::bHidden, false);
    writeField(actor, offsets::Actor::Texture, static_cast<UObject*>(large));
    writeField(actor, offsets::Actor::DrawType, uint8_t(1));
    writeField(actor, offsets::Actor::DrawScale, 1.0f);
    RecordingSink sink;
    // Stands in for the upload to GL: a fixed nonzero name means the texture is available, and 0
    // means there is none.
    auto gl = [](UTexture*) { return 7u; };
    ASSERT_TRUE(editor::drawActorIcon(sink, actor, {100, 50}, 0.08f, true, gl));
    ASSERT_EQ(sink.images.size(), 1u);
    EXPECT_EQ(sink.images[0].texture, 7u);
    // The icon is centred on the point, so half of its 20.48 side lies each way.
    EXPECT_FLOAT_EQ(sink.images[0].min.x, 100 - 10.24f);
    EXPECT_FLOAT_EQ(sink.images[0].max.y, 50 + 10.24f);
    // The selected actor's outline: p - side/2 - (1, 1) to p + side/2 + (1, 1), yellow, 1 thick.
    ASSERT_EQ(sink.rects.size(), 1u);
    EXPECT_FLOAT_EQ(sink.rects[0].a.x, 100 - 10.24f - 1);
    EXPECT_FLOAT_EQ(sink.rects[0].a.y, 50 - 10.24f - 1);
    EXPECT_FLOAT_EQ(sink.rects[0].b.x, 100 + 10.24f + 1);
    EXPECT_FLOAT_EQ(sink.rects[0].b.y, 50 + 10.24f + 1);
    EXPECT_EQ(sink.rects[0].colour, (LineColour{255, 255, 0, 255}));
    EXPECT_FLOAT_EQ(sink.rects[0].thickness, 1.0f);
    // Not selected: no outline; no GL texture or no icon: nothing at all.
    EXPECT_TRUE(editor::drawActorIcon(sink, actor, {0, 0}, 1, false, gl));
    EXPECT_EQ(sink.rects.size(), 1u);
    EXPECT_FALSE(editor::drawActorIcon(sink, actor, {0, 0}, 1, true, [](UTexture*) { return 0u; }));
    writeField(actor, offsets::Actor::DrawType, uint8_t(3));
    EXPECT_FALSE(editor::drawActorIcon(sink, actor, {0, 0}, 1, true, gl));
    // The selected and the unselected draw each added an image. The two refused calls added
    // neither image nor outline, although both asked for the selected state.
    EXPECT_EQ(sink.images.size(), 2u);
    EXPECT_EQ(sink.rects.size(), 1u);
}

TEST_F(ViewportOverlays, CollisionCylinder) {
    struct Case {
        float radius, height;
        float r, h;
    };
    // Radius and height are each raised to at least 8 on their own: 3 by 100 becomes 8 by 100.
    for (const Case& c : {Case{0, 0, 8, 8}, Case{50, 70, 50, 70}, Case{3, 100, 8, 100}}) {
        UObject* actor = place("Engine.Pawn", {10, 20, 30}, c.radius, c.height);
        const std::vector<Segment> segments = editor::actorCylinderSegments(actor);
        // Sixteen steps with a top and a bottom arc give 32 segments, and the uprights at steps 0,
        // 4, 8 and 12 make 36. Steps with an upright take three places and the others two, so step
        // 4 starts at index 9 and its upright is segment 11.
        ASSERT_EQ(segments.size(), 36u);
        // Top arc, bottom arc, then at every fourth step an upright.
        EXPECT_TRUE(same(segments[0].a, {10 + c.r, 20, 30 + c.h}));
        EXPECT_TRUE(same(segments[1].a, {10 + c.r, 20, 30 - c.h}));
        EXPECT_TRUE(same(segments[2].a, segments[0].a));
        EXPECT_TRUE(same(segments[2].b, segments[1].a));
        // The last bottom arc ends where the first began, so the ring is closed.
        EXPECT_TRUE(same(segments[35].b, {10 + c.r, 20, 30 - c.h}));
        int uprights = 0;
        for (const Segment& s : segments) {
            for (const Vector& p : {s.a, s.b})
                EXPECT_NEAR(std::hypot(p.X - 10, p.Y - 20), c.r, 1e-3f);
            // Both ends of an arc segment share one height, so a difference in Z marks an upright.
            if (s.a.Z != s.b.Z) ++uprights;
        }
        EXPECT_EQ(uprights, 4);
        // The upright at a quarter turn.
        EXPECT_TRUE(same(segments[11].a, {10, 20 + c.r, 30 + c.h}));
        EXPECT_TRUE(same(segments[11].b, {10, 20 + c.r, 30 - c.h}));
    }
}

TEST_F(ViewportOverlays, SelectedSurfaceOutlines) {
    buildRoom();
    // The room is cut out of solid space and its walls face inwards, so the wall at X 512 has the
    // normal -X.
    const int32_t wall = surfaceFacing({-1, 0, 0});
    ASSERT_GE(wall, 0);
    const UModel& m = *model();
    // The rebuild may split a wall into several nodes, so the corners are summed over all of them.
    // The outline has one segment for each corner, and an edge shared by two nodes is not merged
    // as it is in collectLevelEdges.
    size_t corners = 0;
    for (const BspNode& node : m.nodes)
        if (node.surface == wall) corners += node.vertexCount;
    const std::vector<Segment> outline = editor::selectedSurfaceSegments(&m, {wall});
    EXPECT_EQ(outline.size(), corners);
    for (const Segment& s : outline) {
        EXPECT_FLOAT_EQ(s.a.X, 512);
        EXPECT_FLOAT_EQ(s.b.X, 512);
    }
    const int32_t floor = surfaceFacing({0, 0, 1});
    EXPECT_GT(editor::selectedSurfaceSegments(&m, {wall, floor}).size(), outline.size());
    EXPECT_TRUE(editor::selectedSurfaceSegments(&m, {}).empty());
    EXPECT_TRUE(editor::selectedSurfaceSegments(nullptr, {wall}).empty());

    // Damaged nodes are left out; a surface index past the surface array is no surface.
    const std::set<int32_t> picked{wall, int32_t(m.surfaces.size()) + 3};
    // The damage is done in place to the model that m refers to. One bad point drops the whole
    // node here, whereas collectLevelEdges loses only the edges that use it.
    withEachDamage(wall, [&](const Damage&) { EXPECT_TRUE(editor::selectedSurfaceSegments(&m, picked).empty()); });
    // The model is restored by now, so the full outline is back, and the index past the array adds
    // nothing to it.
    EXPECT_EQ(editor::selectedSurfaceSegments(&m, picked).size(), corners);
}

TEST_F(ViewportOverlays, SegmentsIntoTheSink) {
    RecordingSink sink;
    const editor::CameraView view(editor::PerspectiveCamera{}, {{0, 0}, {800, 600}});
    // The default camera looks along +X from the origin. The first segment lies in front, the
    // second wholly behind, and the third crosses from behind to in front at height 5.
    const std::vector<Segment> segments = {{{10, 0, 0}, {20, 0, 0}}, {{-10, 0, 0}, {-20, 0, 0}},
                                           {{-10, 0, 5}, {10, 0, 5}}};
    editor::drawSegments(sink, view, segments, {1, 2, 3, 4}, 1.5f);
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[1].colour, (LineColour{1, 2, 3, 4}));
    // The skipped segment leaves no gap, so the third one is at index 1. It is cut at depth 1,
    // where height 5 projects to 300 - 2000 = -1700. That lies far above the image, since the cut
    // is made by depth and not by the pane's border.
    EXPECT_FLOAT_EQ(sink.lines[1].a.y, 300 - 400 * 5);
}

} // namespace
} // namespace vc::test
