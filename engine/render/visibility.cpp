// The visibility walk of one view: the level's BSP walked front to back
// against the span buffer, recording which node polygons can be seen, which
// leaves are reached and which subtrees are rejected, each with its place in
// the front-to-back order, and the screen spans of mirror and sky surfaces.
#include "engine/core/vector_ops.h"
#include "engine/render/level_cache.h"
#include "engine/render/scene_renderer.h"
#include "engine/render/span_buffer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vc {

using vector_ops::dot;
using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;

namespace {

using Point = SceneRenderer::SpanBuffer::Point;
using Entry = SceneRenderer::VisibilityScratch::Entry;

// Surfaces seen from behind that still count: two-sided and zone portals.
constexpr uint32_t kBothSides = polyflags::TwoSided | polyflags::ZonePortal;
// Surfaces that never hide what lies behind them (mirror and sky surfaces
// being collected excepted).
constexpr uint32_t kSeeThrough = polyflags::Invisible | polyflags::Masked | polyflags::Translucent |
                                 polyflags::Modulated | polyflags::ZonePortal;
// Views this deep collect no mirror spans.
constexpr int32_t kMirrorCollectDepth = 2;
// The near plane lies this far ahead of the eye, and a box with a corner closer than this is not
// projected. Both keep the division by depth in project away from zero and negative values.
constexpr float kNearDistance = 4.0f;
// A polygon is tested with at most this many of its vertices; clipping may add
// up to twice as many.
constexpr int32_t kMaxPolygonVertices = 32;
// Cutting a convex polygon with one plane adds at most one vertex, so 32 vertices against all 13
// planes give at most 45.
constexpr int32_t kClipCapacity = 64;
constexpr size_t kMaxExtraPlanes = 8;

// Plane 0 is the near plane, 1 to 4 are the sides of the view and 5 onward are the view's own clip
// planes. Bit i of the mask says that plane i still has to be tested; unused slots have no bit.
struct Frustum {
    // (nx, ny, nz, w): p is inside where n·p + w >= 0.
    std::array<SceneRenderer::ClipPlane, 5 + kMaxExtraPlanes> planes{};
    uint32_t mask = 0;
};

// The normals are not scaled to unit length, so the result is good for its sign and for ratios
// along an edge, not as a distance.
float side(const SceneRenderer::ClipPlane& plane, const Vector& p) {
    return plane[0] * p.X + plane[1] * p.Y + plane[2] * p.Z + plane[3];
}

Frustum frustumOf(const SceneRenderer::View& view) {
    Frustum f;
    const Vector& F = view.forward;
    const Vector& E = view.eye;
    auto plane = [&](const Vector& n, float w) { return SceneRenderer::ClipPlane{n.X, n.Y, n.Z, w}; };
    // The constant makes the plane pass through the point kNearDistance ahead of the eye.
    f.planes[0] = plane(F, -dot(F, E + F * kNearDistance));
    // The factor 1.02 opens each side by two percent, so rounding does not cut polygons at the
    // screen edge. With tanH 1, a point 100 ahead is kept up to 102 to the right, while the screen
    // ends at 100.
    const Vector sides[4] = {F * (1.02f * view.tanH) - view.right, F * (1.02f * view.tanH) + view.right,
                             F * (1.02f * view.tanV) - view.up, F * (1.02f * view.tanV) + view.up};
    for (size_t i = 0; i < 4; ++i)
        f.planes[1 + i] = plane(sides[i], -dot(sides[i], E));
    const size_t extra = size_t(std::clamp(view.clipPlaneCount, 0, int32_t(kMaxExtraPlanes)));
    for (size_t i = 0; i < extra; ++i)
        f.planes[5 + i] = view.clipPlanes[i];
    // One bit for each plane in use: no extra planes give 31, two give 127.
    f.mask = (uint32_t(1) << (5 + extra)) - 1u;
    return f;
}

// Sutherland-Hodgman against one plane, from `in` to `out`; returns the
// output's vertex count.
int32_t clipByPlane(const SceneRenderer::ClipPlane& plane, const Vector* in, int32_t count, Vector* out) {
    // Walks the edges a to b in order, keeping each inside corner and adding a point where an edge
    // crosses the plane. A point exactly on the plane counts as inside. The buffers must be
    // distinct, because the output is written while the input is still being read.
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        const Vector& a = in[i];
        const Vector& b = in[(i + 1) % count];
        const float da = side(plane, a);
        const float db = side(plane, b);
        if (da >= 0.0f && kept < kClipCapacity) out[kept++] = a;
        if ((da >= 0.0f) != (db >= 0.0f) && kept <= kClipCapacity - 2) {
            // The two distances lie on different sides of zero, so the divisor is not zero. With
            // da 3 and db -1, t is 0.75, three quarters of the way to b.
            const float t = da / (da - db);
            out[kept++] = a + (b - a) * t;
        }
    }
    return kept;
}

} // namespace

// The walk uses its own stack and takes each accepted node twice. Phase 0 tests the subtree and
// sends the walk into the near child; phase 1, reached once that side is finished, tests and fills
// the node's own polygons and moves on to the far child. What lies nearer is therefore in the span
// buffer before anything behind it is tested.
void SceneRenderer::computeVisibility(View& view, const std::vector<ScreenSpan>* region) {
    // The region may lie in the record being replaced: it lives until the walk is done.
    const std::shared_ptr<ViewVisibility> previous = std::move(view.visibility);
    view.visibility = std::make_shared<ViewVisibility>();
    ViewVisibility& record = *view.visibility;
    // One list for each mirror of the level, so a mirror index from nodeMirror addresses its list
    // directly.
    record.mirrorSpans.resize(levelCache.mirrors.size());
    notePass("computeVisibility", view.depth);

    // The scratch outlives the call so that its buffers are reused; the counters below start again
    // for each view.
    if (!visibilityScratch) visibilityScratch = std::make_shared<VisibilityScratch>();
    VisibilityScratch& scratch = *visibilityScratch;
    scratch.nodesVisited = 0;
    scratch.polygonsClipped = 0;
    scratch.spanOperations = 0;

    const UModel* model = levelCache.levelModel;
    if (model && !model->nodes.empty()) {
        SpanBuffer& spans = scratch.spans;
        if (region)
            spans.resetToRegion(viewWidth, viewHeight, *region);
        else
            spans.reset(viewWidth, viewHeight);

        const std::vector<BspNode>& nodes = model->nodes;
        const int32_t nodeCount = int32_t(std::min(nodes.size(), size_t(INT32_MAX)));
        const int32_t leafCount = int32_t(std::min(model->leaves.size(), size_t(INT32_MAX)));
        const std::vector<uint32_t>& flags = levelCache.surfaceFlags;
        // Node c owns the records from offset c up to offset c + 1, hence one offset more than
        // there are nodes. If the sizes disagree, inViewZones refuses every node and no polygon is
        // recorded.
        const bool drawRecordsWhole = levelCache.nodeDrawOffsets.size() == nodes.size() + 1;
        const bool mirrorsWhole = levelCache.nodeMirror.size() == nodes.size();
        const Frustum frustum = frustumOf(view);
        const Vector& eye = view.eye;
        const float halfW = float(viewWidth) * 0.5f;
        const float halfH = float(viewHeight) * 0.5f;
        // Scaled so that a point at the edge of the view angle lands on the edge of the screen. At
        // width 640 and tanH 1, a point 100 ahead and 50 to the right gets x = 320 + 0.5 * 320 =
        // 480.
        const float scaleX = halfW / view.tanH;
        const float scaleY = halfH / view.tanV;
        // Needs a point in front of the eye. Polygons are clipped to the near plane first, unless
        // their node's box lies wholly beyond it, and boxes are checked for near corners.
        auto project = [&](const Vector& p) {
            const Vector d = p - eye;
            const float depth = dot(view.forward, d);
            return Point{halfW + dot(view.right, d) / depth * scaleX,
                         halfH - dot(view.up, d) / depth * scaleY};
        };
        // Node 0 is the root and cannot be a child, so a link of 0 means no child, just as a
        // negative one does.
        auto childSlot = [&](int32_t child) { return child > 0 && child < nodeCount; };
        // Node planes subtract W where clip planes add their w, so the two forms must not be
        // mixed.
        auto distance = [&](const BspNode& node) {
            return node.plane.X * eye.X + node.plane.Y * eye.Y + node.plane.Z * eye.Z - node.plane.W;
        };
        // Whether one of the node's draw ranges lies in a zone the view may see.
        auto inViewZones = [&](int32_t c) {
            if (!drawRecordsWhole) return false;
            const int32_t begin = std::max(levelCache.nodeDrawOffsets[size_t(c)], 0);
            const int32_t end =
                std::min(levelCache.nodeDrawOffsets[size_t(c) + 1],
                         int32_t(std::min(levelCache.nodeDrawRecords.size(), size_t(INT32_MAX))));
            for (int32_t r = begin; r < end; ++r) {
                const int32_t batch = levelCache.nodeDrawRecords[size_t(r)].batch;
                if (batch < 0 || size_t(batch) >= levelCache.batches.size()) continue;
                // The zone number is wrapped to the 64 bits of the mask: zone 65 tests bit 1.
                if ((view.zoneMask >> (levelCache.batches[size_t(batch)].zone % 64)) & 1u) return true;
            }
            return false;
        };
        // The place in the order is used up even when the leaf index is out of range, so the
        // numbers in visibleLeaves may have gaps.
        auto recordLeaf = [&](int32_t leaf, int32_t& counter) {
            if (leaf >= 0 && leaf < leafCount) record.visibleLeaves.push_back({leaf, counter});
            ++counter;
        };

        std::vector<Entry>& stack = scratch.stack;
        stack.clear();
        // The root starts with every plane in use still to be tested.
        stack.push_back({frustum.mask, 0, 0});
        int32_t counter = 0;
        // A tree visits each node once and draws each chain node once; a
        // model whose links loop stops there instead of walking for ever.
        int32_t visitsLeft = nodeCount;
        int32_t chainStepsLeft = nodeCount;
        std::array<Vector, kClipCapacity> clipA;
        std::array<Vector, kClipCapacity> clipB;
        std::array<Point, kClipCapacity> screen;

        // Once the span buffer is full nothing further can be seen, so the walk ends early.
        // Subtrees still waiting then appear in neither the visible nor the culled list.
        while (!stack.empty() && !spans.isFull()) {
            // A copy, because the entry is overwritten and the stack may reallocate while its
            // values are still needed.
            const Entry top = stack.back();
            const BspNode& node = nodes[size_t(top.node)];
            const float dist = distance(node);
            uint32_t mask = top.mask;

            if (top.phase == 0) {
                if (visitsLeft == 0) break;
                --visitsLeft;
                ++scratch.nodesVisited;
                // A view mask with all bits set turns the zone test off, and a node whose own mask
                // is 0 is not rejected by it.
                bool rejected = view.zoneMask != ~uint64_t(0) && node.zoneMask != 0 &&
                                (node.zoneMask & view.zoneMask) == 0;
                // A node without a valid bound skips the box tests: it is walked with the mask it
                // was given.
                if (!rejected && node.renderBound >= 0 && size_t(node.renderBound) < model->bounds.size() &&
                    model->bounds[size_t(node.renderBound)].valid) {
                    const Box& box = model->bounds[size_t(node.renderBound)];
                    std::array<Vector, 8> corners;
                    // Bits 0, 1 and 2 of k choose the maximum in X, Y and Z: k = 5 gives max X,
                    // min Y, max Z.
                    for (size_t k = 0; k < 8; ++k)
                        corners[k] = {k & 1 ? box.max.X : box.min.X, k & 2 ? box.max.Y : box.min.Y,
                                      k & 4 ? box.max.Z : box.min.Z};
                    for (size_t i = 0; i < frustum.planes.size() && !rejected; ++i) {
                        // A cleared bit means that an enclosing box was wholly inside this plane,
                        // so the boxes below it need no test. This relies on a node's bound
                        // enclosing its children.
                        if (!(mask & (uint32_t(1) << i))) continue;
                        int inside = 0;
                        for (const Vector& c : corners)
                            inside += side(frustum.planes[i], c) >= 0.0f ? 1 : 0;
                        // All eight corners outside a single plane reject the subtree. All eight
                        // inside drop the plane for this node's polygons and for everything below
                        // it.
                        if (inside == 0)
                            rejected = true;
                        else if (inside == 8)
                            mask &= ~(uint32_t(1) << i);
                    }
                    if (!rejected) {
                        bool nearEye = false;
                        for (const Vector& c : corners)
                            nearEye = nearEye || dot(view.forward, c - eye) < kNearDistance;
                        ++scratch.spanOperations;
                        // A corner too near the eye or behind it has no usable projection, so the
                        // whole screen stands in for the box.
                        if (nearEye) {
                            rejected = !spans.testRect(0, 0, viewWidth, viewHeight);
                        } else {
                            float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
                            for (const Vector& c : corners) {
                                const Point p = project(c);
                                minX = std::fmin(minX, p.x);
                                maxX = std::fmax(maxX, p.x);
                                minY = std::fmin(minY, p.y);
                                maxY = std::fmax(maxY, p.y);
                            }
                            // fmin and fmax never give NaN here but for all-NaN
                            // corners, which the clamps send to the far edge.
                            auto clamp = [](float v, float lo, float hi) {
                                return v >= lo ? (v <= hi ? v : hi) : lo;
                            };
                            // Clamping comes before the conversion to integers, since converting a
                            // float beyond the int32 range is undefined. The limits lie just
                            // outside the screen, so a box off to one side stays off it.
                            const float wide = float(viewWidth) + 1.0f, high = float(viewHeight) + 1.0f;
                            minX = clamp(minX, -1.0f, wide);
                            maxX = clamp(maxX, -1.0f, wide);
                            minY = clamp(minY, -1.0f, high);
                            maxY = clamp(maxY, -1.0f, high);
                            // Rounded outward with one more pixel on each side, so that rounding
                            // cannot cull a visible box: 10.4 to 20.2 is tested as 9 to 22.
                            rejected =
                                !spans.testRect(int32_t(std::floor(minX)) - 1, int32_t(std::floor(minY)) - 1,
                                                int32_t(std::ceil(maxX)) + 1, int32_t(std::ceil(maxY)) + 1);
                        }
                    }
                }
                // A rejected subtree takes a single place in the order, and nothing below it is
                // visited.
                if (rejected) {
                    record.culledNodes.push_back({top.node, counter++});
                    stack.pop_back();
                    continue;
                }
                // The node stays on the stack in phase 1 beneath its near child, so its own
                // polygons wait until the near subtree is done. The narrowed mask is kept for them
                // and for the far side.
                stack.back() = {mask, 1, top.node};
                // An eye exactly on the plane counts as behind it, here and at the far child
                // below; both must choose alike or one side would be walked twice. Leaf 1 belongs
                // to the front side, leaf 0 to the back.
                const int32_t nearChild = dist > 0.0f ? node.front : node.back;
                if (childSlot(nearChild))
                    stack.push_back({mask, 0, nearChild});
                else
                    recordLeaf(dist > 0.0f ? node.leaf[1] : node.leaf[0], counter);
                continue;
            }

            // Phase 1: the coplanar chain of the node. Every polygon is tested
            // before any is filled, so coplanar polygons never hide one another.
            scratch.pendingPoints.clear();
            scratch.pendingCounts.clear();
            for (int32_t c = top.node; c >= 0 && c < nodeCount && chainStepsLeft > 0;) {
                --chainStepsLeft;
                const BspNode& chainNode = nodes[size_t(c)];
                const int32_t next = chainNode.coplanar;
                // A node linked to itself ends the chain at once; longer loops are stopped by
                // chainStepsLeft.
                auto advance = [&] { c = next == c ? -1 : next; };
                if (chainNode.vertexCount <= 2 || chainNode.surface < 0 ||
                    size_t(chainNode.surface) >= flags.size()) {
                    advance();
                    continue;
                }
                const uint32_t f = flags[size_t(chainNode.surface)];
                const float d = distance(chainNode);
                // One unit of slack: a one-sided polygon is still tested when the eye is just
                // behind its plane, and dropped beyond that. Each chain node is measured against
                // its own plane, which may face the other way from the first node's.
                if ((d < -1.0f && !(f & kBothSides)) || !inViewZones(c)) {
                    advance();
                    continue;
                }
                // The polygon, its first vertices only; an index outside its
                // list leaves the polygon out.
                const int32_t count = std::min(int32_t(chainNode.vertexCount), kMaxPolygonVertices);
                bool whole = true;
                for (int32_t i = 0; i < count && whole; ++i) {
                    // Added in 64 bits so that a large firstVertex cannot overflow before the
                    // range check.
                    const int64_t v = int64_t(chainNode.firstVertex) + i;
                    whole = v >= 0 && uint64_t(v) < model->vertexPool.size();
                    if (!whole) break;
                    const int32_t p = model->vertexPool[size_t(v)].point;
                    whole = p >= 0 && size_t(p) < model->points.size();
                    if (whole) clipA[size_t(i)] = model->points[size_t(p)];
                }
                if (!whole) {
                    advance();
                    continue;
                }
                ++scratch.polygonsClipped;
                int32_t n = count;
                Vector* in = clipA.data();
                Vector* out = clipB.data();
                // The two buffers swap roles after each plane, so `in` holds the latest polygon,
                // also when no plane had to be tested.
                for (size_t i = 0; i < frustum.planes.size() && n > 2; ++i) {
                    if (!(mask & (uint32_t(1) << i))) continue;
                    n = clipByPlane(frustum.planes[i], in, n, out);
                    std::swap(in, out);
                }
                if (n <= 2) {
                    advance();
                    continue;
                }
                for (int32_t i = 0; i < n; ++i)
                    screen[size_t(i)] = project(in[i]);

                int32_t mirror = -1;
                // A mirrored surface in a deeper view, or without a valid mirror index, is treated
                // below as an ordinary one.
                if (view.depth <= kMirrorCollectDepth && (f & polyflags::Mirrored) && mirrorsWhole) {
                    const int32_t m = levelCache.nodeMirror[size_t(c)];
                    if (m >= 0 && size_t(m) < record.mirrorSpans.size()) mirror = m;
                }
                // Mirror goes before sky: a surface with both flags is collected as a mirror only.
                const bool sky = mirror < 0 && (f & polyflags::FakeBackdrop) && levelCache.skyFlag;
                scratch.collected.clear();
                ++scratch.spanOperations;
                // Spans are collected at the test, before this polygon's own fill would close
                // them.
                if (!spans.testPolygon(screen.data(), n, mirror >= 0 || sky ? &scratch.collected : nullptr)) {
                    advance();
                    continue;
                }
                // The two lists run in parallel: entry i of visibleNodeOrder is the place of entry
                // i of visibleNodes.
                record.visibleNodes.push_back(c);
                record.visibleNodeOrder.push_back(counter++);
                if (mirror >= 0) {
                    // Appended, because several nodes can share one mirror.
                    auto& target = record.mirrorSpans[size_t(mirror)];
                    target.insert(target.end(), scratch.collected.begin(), scratch.collected.end());
                } else if (sky) {
                    record.skySpans.insert(record.skySpans.end(), scratch.collected.begin(),
                                           scratch.collected.end());
                } else if (f & kSeeThrough) {
                    advance();
                    continue;
                }
                // A one-sided polygon with the eye on its plane or within the slack behind it, say
                // d = -0.5, is recorded as visible but hides nothing.
                if (d > 0.0f || (f & kBothSides)) {
                    scratch.pendingPoints.insert(scratch.pendingPoints.end(), screen.begin(),
                                                 screen.begin() + n);
                    scratch.pendingCounts.push_back(n);
                }
                advance();
            }
            // The points of all pending polygons lie end to end: with counts 4 and 3, the second
            // polygon starts at point 4.
            size_t at = 0;
            for (int32_t n : scratch.pendingCounts) {
                ++scratch.spanOperations;
                spans.fillPolygon(scratch.pendingPoints.data() + at, n);
                at += size_t(n);
            }

            // The far child takes over the node's own stack entry, as nothing is left to do for
            // the node.
            const int32_t farChild = dist > 0.0f ? node.back : node.front;
            if (childSlot(farChild)) {
                stack.back() = {mask, 0, farChild};
            } else {
                recordLeaf(dist > 0.0f ? node.leaf[0] : node.leaf[1], counter);
                stack.pop_back();
            }
        }
        // The number of places handed out, shared by polygons, leaves and rejected subtrees.
        record.orderCount = counter;
    }

    // Runs last, on the finished record, and also when there is no level model. The previous
    // record is still held here, so the region remains valid.
    if (passSeam.fillVisibility) passSeam.fillVisibility(*this, view, region);
}

} // namespace vc
