#include "engine/render/scene_renderer.h"
#include "engine/render/span_buffer.h"
#include "engine/resources/resource_classes.h"
#include "fuzz/model_input.h"
#include "tests/render/recording_render_device.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

// A level model decoded from the bytes (node planes and links of any value,
// the vertex pool, points, render bounds, leaves and surface flags), its
// render cache built on the recording device and the visibility walk run
// over a 64 x 48 viewport for a few views, whole and confined to regions, as
// a map from an unknown server would be drawn. Whatever the model holds the
// walk must end, stay in bounds and leave a record whose indices are all in
// range and a span buffer whose rows are sorted and counted; the level
// passes then draw what it found, and the actor pass and the fog gathering
// walk the same tree.

namespace {

using Input = vc::fuzz::ModelInput;
using Span = vc::SceneRenderer::ScreenSpan;

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

// Mostly small-integer points (steps of 8 units), now and then any floats.
vc::Vector point(Input& in) {
    if (in.byte() < 16) return in.vector();
    const vc::Vector v = in.smallVector();
    return {v.X * 64.0f, v.Y * 64.0f, v.Z * 64.0f};
}

// A node link: mostly near the node count, where the bounds are, sometimes any value.
int32_t link(Input& in, int32_t nodes) {
    const uint8_t b = in.byte();
    return b < 240 ? int32_t(b % uint8_t(nodes + 3)) - 1 : in.int32();
}

vc::Vector unit(const vc::Vector& v) {
    const float length = std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
    if (!(length > 1e-3f) || !std::isfinite(length)) return {1, 0, 0};
    return {v.X / length, v.Y / length, v.Z / length};
}

vc::Vector cross(const vc::Vector& a, const vc::Vector& b) {
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}

void check(bool ok) {
    if (!ok) std::abort();
}

void checkRecord(const vc::SceneRenderer& renderer, const vc::SceneRenderer::ViewVisibility& v, size_t nodes,
                 size_t leaves) {
    check(v.visibleNodes.size() == v.visibleNodeOrder.size());
    check(v.orderCount >= 0);
    int32_t last = -1;
    for (size_t i = 0; i < v.visibleNodes.size(); ++i) {
        check(v.visibleNodes[i] >= 0 && size_t(v.visibleNodes[i]) < nodes);
        check(v.visibleNodeOrder[i] > last && v.visibleNodeOrder[i] < v.orderCount);
        last = v.visibleNodeOrder[i];
    }
    for (const auto& [leaf, stamp] : v.visibleLeaves)
        check(leaf >= 0 && size_t(leaf) < leaves && stamp >= 0 && stamp < v.orderCount);
    for (const auto& [node, stamp] : v.culledNodes)
        check(node >= 0 && size_t(node) < nodes && stamp >= 0 && stamp < v.orderCount);
    // Each stamp is given once, so the lists together hold no more than the count.
    check(v.visibleNodes.size() + v.visibleLeaves.size() + v.culledNodes.size() <= size_t(v.orderCount));
    check(v.mirrorSpans.size() == renderer.levelCache.mirrors.size());
    auto spanOk = [](const Span& s) {
        return s.row >= 0 && s.row < kHeight && s.x0 >= 0 && s.x0 < s.x1 && s.x1 <= kWidth;
    };
    for (const auto& list : v.mirrorSpans)
        for (const Span& s : list)
            check(spanOk(s));
    for (const Span& s : v.skySpans)
        check(spanOk(s));

    const vc::SceneRenderer::SpanBuffer& buffer = renderer.visibilityScratch->spans;
    int32_t open = 0;
    for (const auto& row : buffer.rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            check(row[i].x0 >= 0 && row[i].x0 < row[i].x1 && row[i].x1 <= buffer.width);
            if (i) check(row[i - 1].x1 < row[i].x0);
        }
        open += row.empty() ? 0 : 1;
    }
    check(open == buffer.openRows);
}

// The device's call log, emptied after every input.
std::shared_ptr<vc::test::DeviceLog>& deviceLog() {
    static std::shared_ptr<vc::test::DeviceLog> log = std::make_shared<vc::test::DeviceLog>();
    return log;
}

vc::SceneRenderer& renderer() {
    static std::unique_ptr<vc::SceneRenderer> made = [] {
        auto r = std::make_unique<vc::SceneRenderer>(
            std::make_unique<vc::test::RecordingRenderDevice>(deviceLog()));
        r->setClock(1.0);
        // Small atlas pages: a 1024 x 1024 page per input would be most of the work.
        r->levelAtlas.pageSize = 64;
        return r;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    auto model = std::make_unique<vc::UModel>();
    // Surfaces share one valid basis, so that the cache is built and the walk reached.
    model->points.push_back({0, 0, 0});
    model->vectors = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = in.byte() % 40; i > 0; --i)
        model->points.push_back(point(in));
    for (int i = in.byte() % 64; i > 0; --i)
        model->vertexPool.push_back({in.index(), 0});
    for (int i = in.byte() % 6 + 1; i > 0; --i) {
        vc::BspSurf s;
        s.base = 0;
        s.normal = 2;
        s.textureU = 0;
        s.textureV = 1;
        const uint8_t f = in.byte();
        s.polyFlags = (f & 1 ? 0x1u : 0u) | (f & 2 ? 0x4u : 0u) | (f & 4 ? 0x80u : 0u) |
                      (f & 8 ? 0x100u : 0u) | (f & 16 ? 0x40u : 0u) | (f & 32 ? 0x4000000u : 0u) |
                      (f & 64 ? 0x8000000u : 0u);
        if (f & 128) s.polyFlags = uint32_t(in.int32());
        model->surfaces.push_back(s);
    }
    for (int i = in.byte() % 8; i > 0; --i) {
        vc::Box box;
        box.min = point(in);
        box.max = point(in);
        box.valid = in.byte() & 1;
        model->bounds.push_back(box);
    }
    for (int i = in.byte() % 6; i > 0; --i) {
        vc::BspLeaf leaf;
        leaf.zone = in.byte() < 240 ? in.byte() % 4 : in.int32();
        leaf.firstLight = int32_t(in.byte() % 6) - 1;
        leaf.firstVolumeLight = in.byte() < 240 ? int32_t(in.byte() % 6) - 1 : in.int32();
        model->leaves.push_back(leaf);
    }
    // Light runs without lights: each ends at once, wherever a leaf points.
    model->lights.assign(in.byte() % 4, nullptr);
    const int32_t nodeCount = in.byte() % 24;
    for (int32_t i = 0; i < nodeCount; ++i) {
        vc::BspNode node;
        const vc::Vector n = in.byte() < 32 ? in.vector() : unit(in.smallVector());
        node.plane = {n.X, n.Y, n.Z, in.byte() < 16 ? in.real() : float(int8_t(in.byte())) * 16.0f};
        node.zoneMask = in.byte() < 128 ? 0 : uint64_t(in.int32()) | uint64_t(in.byte()) << 56;
        node.firstVertex = in.index();
        node.surface = in.index();
        node.back = link(in, nodeCount);
        node.front = link(in, nodeCount);
        node.coplanar = link(in, nodeCount);
        node.renderBound = in.index();
        node.zone[0] = in.byte() % 4;
        node.zone[1] = in.byte() % 4;
        node.vertexCount = in.byte() % 40;
        node.leaf[0] = in.index();
        node.leaf[1] = in.index();
        model->nodes.push_back(node);
    }

    vc::ULevel level;
    level.model = model.get();
    vc::SceneRenderer& r = renderer();
    r.buildLevelCache(&level, {});
    r.viewWidth = kWidth;
    r.viewHeight = kHeight;
    r.aspect = float(kWidth) / float(kHeight);

    // A main view, then sub-views over the spans it collected and over a region from the bytes.
    vc::SceneRenderer::View main;
    for (int k = 0; k < 3; ++k) {
        vc::SceneRenderer::View view;
        const vc::Vector eye = point(in);
        const vc::Vector forward = in.byte() < 16 ? in.vector() : unit(in.smallVector());
        vc::Vector right = unit(cross(forward, {0, 0, 1}));
        const vc::Vector up = cross(right, forward);
        const float fov = in.byte() < 16 ? in.real() : float(in.byte() % 170 + 1);
        r.makeView(view, eye, forward, right, up, fov, 4.0f);
        view.zoneMask = in.byte() < 128 ? ~uint64_t(0) : uint64_t(in.int32()) | 1u;
        view.depth = in.byte() % 5;
        view.clipPlaneCount = in.byte() % 12 - 2;
        for (auto& plane : view.clipPlanes) {
            const vc::Vector n = unit(in.smallVector());
            plane = {n.X, n.Y, n.Z, float(int8_t(in.byte())) * 8.0f};
        }
        const std::vector<Span>* region = nullptr;
        std::vector<Span> spans;
        if (k == 1 && main.visibility) {
            spans = main.visibility->skySpans;
            for (const auto& list : main.visibility->mirrorSpans)
                spans.insert(spans.end(), list.begin(), list.end());
            region = &spans;
        } else if (k == 2) {
            for (int i = in.byte() % 16; i > 0; --i)
                spans.push_back({int32_t(in.byte()) - 8, int32_t(in.byte()) - 8, int32_t(in.byte()) - 8});
            region = &spans;
        }
        r.computeVisibility(view, region);
        checkRecord(r, *view.visibility, model->nodes.size(), model->leaves.size());
        // The level passes over what the walk found, in a render mode from the bytes.
        r.setRenderMode(in.byte() % 6);
        r.drawLevelGeometry(view, false);
        r.drawLevelGeometry(view, true);
        r.drawSortedTranslucents(view);
        // The actor pass's walks over the same tree and marks.
        const vc::Vector centre = point(in);
        const float radius = in.byte() < 16 ? in.real() : float(in.byte()) * 4.0f;
        r.actorSphereVisible(view, centre, radius);
        r.actorLeafVisible(view, centre, radius);
        r.sphereTouchesLeaf(centre, int32_t(in.byte() % 8) - 1, radius);
        vc::UObject nowhere;
        r.setActorSortKey(&nowhere, view);
        r.prepareViewLights(view);
        if (k == 0) main = view;
    }
    r.invalidateCaches();
    deviceLog()->clear();
    return 0;
}
