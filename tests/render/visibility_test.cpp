// The visibility walk over small hand-made trees and kit rooms whose level
// cache is built on the recording device: walk order and stamps, surface
// kinds, culling, regions and damaged trees.

#include "engine/render/scene_renderer.h"
#include "engine/render/span_buffer.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/recording_render_device.h"
#include "tools/kit/box_room.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace vc {
namespace {

using View = SceneRenderer::View;
using Span = SceneRenderer::ScreenSpan;
using Ints = std::vector<int32_t>;
using Pairs = std::vector<std::pair<int32_t, int32_t>>;

constexpr uint32_t kVisTwoSided = 0x100;
constexpr uint32_t kVisPortal = 0x4000000;
constexpr uint32_t kMasked = 0x2;
constexpr uint32_t kTranslucent = 0x4;
constexpr uint32_t kModulated = 0x40;
constexpr uint32_t kBackdrop = 0x80;
constexpr uint32_t kVisMirror = 0x8000000;
// A field of view whose half-angle tangent is 0.01: 64 pixels span 2 units at 100.
const float kNarrowFov = float(2.0 * std::atan(0.01) * 180.0 / 3.14159265358979);

// A square on the plane x = `x` facing -X (towards an eye at smaller x), from
// (y0, z0) to (y1, z1).
std::vector<Vector> wallAt(float x, float y0, float z0, float y1, float z1) {
    return {{x, y0, z0}, {x, y1, z0}, {x, y1, z1}, {x, y0, z1}};
}

class VisibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderer = std::make_unique<SceneRenderer>(std::make_unique<test::RecordingRenderDevice>());
        renderer->setClock(5.0);
        level.model = &model;
    }
    void TearDown() override {
        renderer->invalidateCaches();
        renderer.reset();
    }

    // A node without polygon or children.
    int32_t planeNode(const Plane& plane) {
        BspNode node;
        node.plane = plane;
        node.renderBound = -1;
        node.leaf[0] = node.leaf[1] = -1;
        model.nodes.push_back(node);
        return int32_t(model.nodes.size() - 1);
    }
    // A node holding the polygon on its plane, on a surface of those flags;
    // with `bound`, its render bound is the polygon's box.
    int32_t polygonNode(const Plane& plane, const std::vector<Vector>& points, uint32_t flags,
                        bool bound = false, uint8_t zone = 0) {
        const int32_t index = planeNode(plane);
        const int32_t s =
            test::addSurface(model, {1, 0, 0}, {0, 1, 0}, {plane.X, plane.Y, plane.Z}, points[0]);
        model.surfaces[size_t(s)].polyFlags = flags;
        BspNode& node = model.nodes[size_t(index)];
        node.surface = s;
        node.firstVertex = int32_t(model.vertexPool.size());
        node.vertexCount = uint8_t(points.size());
        node.zone[1] = zone;
        for (const Vector& p : points) {
            model.vertexPool.push_back({int32_t(model.points.size()), 0});
            model.points.push_back(p);
        }
        if (bound) node.renderBound = addBox(points);
        return index;
    }
    int32_t addBox(const std::vector<Vector>& points) {
        Box box{points[0], points[0], 1};
        for (const Vector& p : points) {
            box.min = {std::min(box.min.X, p.X), std::min(box.min.Y, p.Y), std::min(box.min.Z, p.Z)};
            box.max = {std::max(box.max.X, p.X), std::max(box.max.Y, p.Y), std::max(box.max.Z, p.Z)};
        }
        model.bounds.push_back(box);
        return int32_t(model.bounds.size() - 1);
    }
    void build() { renderer->buildLevelCache(&level, {}); }
    void clearModel() {
        renderer->invalidateCaches();
        model.nodes.clear();
        model.surfaces.clear();
        model.points.clear();
        model.vectors.clear();
        model.vertexPool.clear();
        model.bounds.clear();
        model.leaves.clear();
        model.leafHulls.clear();
    }
    // A view from the eye along +X (right +Y, up +Z) on a w x h viewport.
    View look(const Vector& eye, float fov = 90.0f, int32_t w = 64, int32_t h = 64) {
        renderer->viewWidth = w;
        renderer->viewHeight = h;
        renderer->aspect = h > 0 ? float(w) / float(h) : 1.0f;
        View view;
        renderer->makeView(view, eye, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, fov, 4.0f);
        return view;
    }
    const SceneRenderer::ViewVisibility& walk(View& view, const std::vector<Span>* region = nullptr) {
        renderer->computeVisibility(view, region);
        return *view.visibility;
    }

    std::unique_ptr<SceneRenderer> renderer;
    ULevel level;
    UModel model;
};

// Node 0 faces the eye (dist > 0): front 1, back 2, coplanar 3.
// Node 1 has the eye on its plane: back 4 (zone-culled), front empty with leaf 1.
// Node 2: front 5 (= the node count, an empty slot) with leaf 7 (none), back empty with leaf 0.
TEST_F(VisibilityTest, WalksNearSubtreeThenCoplanarChainThenFarSubtree) {
    const int32_t n0 = polygonNode({-1, 0, 0, -100}, wallAt(100, -10, -10, 10, 10), kTranslucent, false, 1);
    const int32_t n1 = planeNode({0, 0, 1, 0});
    const int32_t n2 = planeNode({-1, 0, 0, -200});
    const int32_t n3 = polygonNode({-1, 0, 0, -100}, wallAt(100, 20, -10, 30, 10), kTranslucent, false, 1);
    const int32_t n4 = planeNode({0, 1, 0, 50});
    model.nodes[size_t(n0)].front = n1;
    model.nodes[size_t(n0)].back = n2;
    model.nodes[size_t(n0)].coplanar = n3;
    model.nodes[size_t(n1)].back = n4;
    model.nodes[size_t(n1)].leaf[1] = 1;
    model.nodes[size_t(n2)].front = 5;
    model.nodes[size_t(n2)].leaf[1] = 7;
    model.nodes[size_t(n2)].leaf[0] = 0;
    model.nodes[size_t(n4)].zoneMask = 0b100;
    model.nodes[size_t(n4)].leaf[0] = model.nodes[size_t(n4)].leaf[1] = 2;
    model.leaves.resize(3);
    build();

    View view = look({0, 0, 0});
    view.zoneMask = 0b10;
    const auto& v = walk(view);
    EXPECT_EQ(v.visibleNodes, (Ints{n0, n3}));
    EXPECT_EQ(v.visibleNodeOrder, (Ints{2, 3}));
    EXPECT_EQ(v.visibleLeaves, (Pairs{{1, 1}, {0, 5}}));
    EXPECT_EQ(v.culledNodes, (Pairs{{n4, 0}}));
    EXPECT_EQ(v.orderCount, 6);
    EXPECT_TRUE(v.mirrorSpans.empty());

    // Nothing to walk: no nodes, no pixels, an empty region.
    const std::vector<Span> none;
    struct Case {
        const char* name;
        bool noNodes;
        int32_t width;
        const std::vector<Span>* region;
    };
    for (const Case& c : {Case{"no nodes", true, 64, nullptr}, Case{"zero width", false, 0, nullptr},
                          Case{"empty region", false, 64, &none}}) {
        UModel empty;
        renderer->levelCache.levelModel = c.noNodes ? &empty : &model;
        View other = look({0, 0, 0}, 90.0f, c.width, 64);
        const auto& r = walk(other, c.region);
        EXPECT_TRUE(r.visibleNodes.empty() && r.visibleNodeOrder.empty() && r.visibleLeaves.empty() &&
                    r.culledNodes.empty() && r.skySpans.empty())
            << c.name;
        EXPECT_EQ(r.orderCount, 0) << c.name;
        renderer->levelCache.levelModel = &model;
    }
}

// P lies between the eye and a wall Q (with a render bound) in a narrow
// view: P fills the lower half of the screen, over Q.
TEST_F(VisibilityTest, SurfaceKindsDecideWhatIsListedAndWhatHides) {
    enum Collect { None, Mirror, Sky };
    struct Case {
        const char* name;
        uint32_t flags;
        // The eye lies above P's plane z = -height; P faces up (seen from the
        // front) or down (seen from behind).
        bool facingEye;
        float height;
        int32_t depth;
        bool skyFlag;
        Ints visible;
        Ints order;
        Pairs culled;
        int32_t orderCount;
        Collect spans;
    };
    // Listed and hiding Q; listed, Q seen too; P skipped.
    const Ints hides{0}, both{0, 1}, onlyQ{1};
    const Ints hidesOrder{1}, bothOrder{1, 3}, onlyQOrder{2};
    const Pairs qCulled{{1, 2}};
    const Case cases[] = {
        {"one-sided from the front", 0, true, 0.5f, 0, true, hides, hidesOrder, qCulled, 3, None},
        {"one-sided, eye 0.5 behind", 0, false, 0.5f, 0, true, both, bothOrder, {}, 5, None},
        {"one-sided, eye 2 behind", 0, false, 2.0f, 0, true, onlyQ, onlyQOrder, {}, 4, None},
        {"two-sided from behind", kVisTwoSided, false, 2.0f, 0, true, hides, hidesOrder, qCulled, 3, None},
        {"zone portal", kVisPortal, true, 0.5f, 0, true, both, bothOrder, {}, 5, None},
        {"masked", kMasked, true, 0.5f, 0, true, both, bothOrder, {}, 5, None},
        {"translucent", kTranslucent, true, 0.5f, 0, true, both, bothOrder, {}, 5, None},
        {"modulated", kModulated, true, 0.5f, 0, true, both, bothOrder, {}, 5, None},
        {"mirror at depth 0", kTranslucent | kVisMirror, true, 0.5f, 0, true, hides, hidesOrder, qCulled, 3,
         Mirror},
        {"mirror at depth 3", kTranslucent | kVisMirror, true, 0.5f, 3, true, both, bothOrder, {}, 5, None},
        {"backdrop, sky flag set", kTranslucent | kBackdrop, true, 0.5f, 0, true, hides, hidesOrder, qCulled,
         3, Sky},
        {"backdrop, sky flag clear",
         kTranslucent | kBackdrop,
         true,
         0.5f,
         0,
         false,
         both,
         bothOrder,
         {},
         5,
         None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearModel();
        const float h = c.height;
        const std::vector<Vector> floor = {{10, -500, -h}, {10, 500, -h}, {5000, 500, -h}, {5000, -500, -h}};
        const int32_t p = polygonNode(c.facingEye ? Plane{0, 0, 1, -h} : Plane{0, 0, -1, h}, floor, c.flags);
        const int32_t q = polygonNode({-1, 0, 0, -1000}, wallAt(1000, -2, -8, 2, -5), 0, true);
        (c.facingEye ? model.nodes[size_t(p)].back : model.nodes[size_t(p)].front) = q;
        build();
        renderer->levelCache.skyFlag = c.skyFlag;

        View view = look({0, 0, 0}, kNarrowFov);
        view.depth = c.depth;
        const auto& v = walk(view);
        EXPECT_EQ(v.visibleNodes, c.visible);
        EXPECT_EQ(v.visibleNodeOrder, c.order);
        EXPECT_EQ(v.culledNodes, c.culled);
        EXPECT_EQ(v.orderCount, c.orderCount);
        // P's spans: rows 31 (its far edge at y 32.32, less the margin) to the bottom, full width.
        std::vector<Span> full;
        for (int32_t row = 31; row < 64; ++row)
            full.push_back({row, 0, 64});
        auto rows = [](const std::vector<Span>& spans) {
            std::vector<std::array<int32_t, 3>> out;
            for (const Span& s : spans)
                out.push_back({s.row, s.x0, s.x1});
            return out;
        };
        const bool mirrored = c.flags & kVisMirror;
        ASSERT_EQ(v.mirrorSpans.size(), mirrored ? 1u : 0u);
        EXPECT_EQ(rows(v.skySpans), rows(c.spans == Sky ? full : std::vector<Span>{}));
        if (mirrored) {
            EXPECT_EQ(rows(v.mirrorSpans[0]), rows(c.spans == Mirror ? full : std::vector<Span>{}));
        }
    }
}

TEST_F(VisibilityTest, LongPolygonsAndCoplanarOverlaps) {
    // 40 vertices: the first 32 a half circle left of the centre, the last 8
    // far to the right. Only the first 32 are tested, so the sky spans stay left.
    std::vector<Vector> points;
    for (int i = 0; i < 32; ++i) {
        const float a = 3.14159265f * (0.5f + float(i) / 31.0f);
        points.push_back({1000, -1 + 8 * std::cos(a), 8 * std::sin(a)});
    }
    for (int i = 0; i < 8; ++i)
        points.push_back({1000, 8, -8 + 16 * float(i) / 7.0f});
    polygonNode({-1, 0, 0, -1000}, points, kBackdrop);
    build();
    ASSERT_TRUE(renderer->levelCache.skyFlag);
    View view = look({0, 0, 0}, kNarrowFov);
    const auto& v = walk(view);
    EXPECT_EQ(v.visibleNodes, (Ints{0}));
    ASSERT_FALSE(v.skySpans.empty());
    int32_t right = 0;
    for (const Span& s : v.skySpans)
        right = std::max(right, s.x1);
    // x = 32 + 3.2 y: the half circle ends at y -1, screen x 28.8, plus a pixel.
    EXPECT_EQ(right, 30);

    // Two overlapping opaque polygons of one chain are both listed; a third
    // behind them in the far subtree is hidden.
    clearModel();
    const int32_t a = polygonNode({-1, 0, 0, -100}, wallAt(100, -60, -60, 60, 60), 0);
    const int32_t b = polygonNode({-1, 0, 0, -100}, wallAt(100, -20, -20, 20, 20), 0);
    const int32_t c = polygonNode({-1, 0, 0, -200}, wallAt(200, -20, -20, 20, 20), 0);
    model.nodes[size_t(a)].coplanar = b;
    model.nodes[size_t(a)].back = c;
    build();
    View wide = look({0, 0, 0});
    EXPECT_EQ(walk(wide).visibleNodes, (Ints{a, b}));
}

TEST_F(VisibilityTest, CullsByZoneFrustumAndCoverage) {
    // A wall P over the centre of the screen; behind it node 1, with only a box.
    struct Case {
        const char* name;
        Box box;
        bool culled;
    };
    const Case cases[] = {
        {"box behind the wall", {{150, -5, -5}, {300, 5, 5}, 1}, true},
        {"box straddling the near plane", {{-10, -5, -5}, {300, 5, 5}, 1}, false},
        {"box outside a side plane", {{100, 500, -5}, {200, 600, 5}, 1}, true},
        {"invalid box", {{150, -5, -5}, {300, 5, 5}, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearModel();
        const int32_t p = polygonNode({-1, 0, 0, -100}, wallAt(100, -40, -40, 40, 40), 0);
        const int32_t n = planeNode({-1, 0, 0, -250});
        model.bounds.push_back(c.box);
        model.nodes[size_t(n)].renderBound = 0;
        model.nodes[size_t(p)].back = n;
        build();
        View view = look({0, 0, 0});
        const auto& v = walk(view);
        EXPECT_EQ(v.culledNodes, c.culled ? (Pairs{{n, 2}}) : Pairs{});
        EXPECT_EQ(v.orderCount, c.culled ? 3 : 4);
    }

    // Two rooms split by an opaque wall; the eye in the first, looking at
    // the wall. The ceiling is translucent, so the screen never fills and
    // the walk reaches the pillar in the second room.
    clearModel();
    test::roomWithBlocks(
        {-400, -300, -200}, {1200, 300, 200}, 64,
        {test::boxBlock({500, -300, -200}, {600, 300, 200}), test::boxBlock({800, -50, -200}, {900, 50, 0})})
        .buildInto(model);
    std::set<int32_t> pillar;
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        BspNode& node = model.nodes[i];
        if (node.vertexCount < 3) continue;
        if (node.plane.Z == -1.0f && node.plane.W == -200.0f)
            model.surfaces[size_t(node.surface)].polyFlags = kTranslucent;
        const Vector& first = model.points[size_t(model.vertexPool[size_t(node.firstVertex)].point)];
        if (first.X >= 800 && first.X <= 900 && first.Y >= -50 && first.Y <= 50) pillar.insert(int32_t(i));
    }
    ASSERT_EQ(pillar.size(), 6u);
    build();
    View view = look({100, 0, 0});
    const auto& v = walk(view);
    for (int32_t node : v.visibleNodes)
        EXPECT_EQ(pillar.count(node), 0u) << node;
    // A culled node whose subtree holds the whole pillar.
    auto subtree = [&](int32_t root) {
        std::set<int32_t> out;
        std::vector<int32_t> open{root};
        while (!open.empty()) {
            const int32_t n = open.back();
            open.pop_back();
            if (!out.insert(n).second) continue;
            for (int32_t child : {model.nodes[size_t(n)].front, model.nodes[size_t(n)].back})
                if (child > 0) open.push_back(child);
        }
        return out;
    };
    // The kit's render bounds hold each node's subtree, as the walk culls by them.
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        ASSERT_GE(model.nodes[i].renderBound, 0) << i;
        const Box& box = model.bounds[size_t(model.nodes[i].renderBound)];
        for (int32_t n : subtree(int32_t(i)))
            for (int32_t k = 0; k < model.nodes[size_t(n)].vertexCount; ++k) {
                const Vector& p = model.points[size_t(
                    model.vertexPool[size_t(model.nodes[size_t(n)].firstVertex + k)].point)];
                EXPECT_TRUE(p.X >= box.min.X && p.X <= box.max.X && p.Y >= box.min.Y && p.Y <= box.max.Y &&
                            p.Z >= box.min.Z && p.Z <= box.max.Z)
                    << "node " << n << " under " << i;
            }
    }
    bool pillarCulled = false;
    for (const auto& [node, stamp] : v.culledNodes) {
        const std::set<int32_t> below = subtree(node);
        pillarCulled =
            pillarCulled || std::includes(below.begin(), below.end(), pillar.begin(), pillar.end());
    }
    EXPECT_TRUE(pillarCulled);
    EXPECT_FALSE(v.visibleNodes.empty());
}

TEST_F(VisibilityTest, ARegionConfinesTheWalk) {
    const int32_t left = polygonNode({-1, 0, 0, -100}, wallAt(100, -80, -10, -50, 10), 0);
    const int32_t right = polygonNode({-1, 0, 0, -100}, wallAt(100, 50, -10, 80, 10), 0);
    model.nodes[size_t(left)].coplanar = right;
    build();
    std::vector<Span> region;
    for (int32_t row = 0; row < 64; ++row)
        region.push_back({row, 0, 20});
    View view = look({0, 0, 0});
    EXPECT_EQ(walk(view, &region).visibleNodes, (Ints{left}));
    View whole = look({0, 0, 0});
    EXPECT_EQ(walk(whole).visibleNodes, (Ints{left, right}));
}

TEST_F(VisibilityTest, DamagedTreesEndAndStayDefined) {
    // 1 -> 2 -> 1: the walk ends after three visits.
    for (int i = 0; i < 3; ++i)
        polygonNode({-1, 0, 0, -100.0f - float(i)}, wallAt(100.0f + float(i), -5, -5, 5, 5), kTranslucent);
    model.nodes[0].front = 1;
    model.nodes[1].front = 2;
    model.nodes[2].front = 1;
    build();
    View view = look({0, 0, 0});
    walk(view);
    EXPECT_LE(renderer->visibilityScratch->nodesVisited, 3);

    // A coplanar loop lists each of its nodes once.
    clearModel();
    polygonNode({-1, 0, 0, -100}, wallAt(100, -5, -5, 5, 5), kTranslucent);
    polygonNode({-1, 0, 0, -100}, wallAt(100, 6, -5, 9, 5), kTranslucent);
    model.nodes[0].coplanar = 1;
    model.nodes[1].coplanar = 0;
    build();
    View loop = look({0, 0, 0});
    EXPECT_EQ(walk(loop).visibleNodes, (Ints{0, 1}));

    // A render bound that claims the node lies wholly ahead clears every
    // frustum plane, so a polygon through the eye plane is projected
    // unclipped: to infinities, and at the eye itself to NaN.
    const std::vector<std::vector<Vector>> throughEye = {
        {{-50, -10, -10}, {0, 5, -10}, {100, 10, -10}, {100, -10, -10}},
        {{-50, -10, -10}, {0, 0, 0}, {100, 10, -10}, {100, -10, -10}},
    };
    for (const auto& points : throughEye) {
        clearModel();
        const int32_t n = polygonNode({0, 0, 1, -10}, points, 0);
        model.nodes[size_t(n)].renderBound = addBox({{100, -1, -1}, {200, 1, 1}});
        build();
        View eye = look({0, 0, 0});
        const auto& v = walk(eye);
        EXPECT_EQ(v.visibleNodes, (Ints{n}));
        EXPECT_EQ(v.orderCount, 3);
    }
}

} // namespace
} // namespace vc
