#pragma once

// Levels for the viewport tests: the geometry tests' level (LevelInfo, builder
// brush, actors added) with rooms built by the level rebuild, actors placed
// with their collision cylinders, and ways to damage a model's indices as a
// map file may.

#include "editor/geometry/level_rebuild.h"
#include "engine/core/vector_ops.h"
#include "tests/geometry/geometry_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace vc::test {

class ViewportFixture : public GeometryLevelTest {
public:
    using Shape = LevelFixture::BrushShape;

    // A box brush over lo..hi with the CSG operation.
    UObject* box(const Vector& lo, const Vector& hi, uint8_t csgOper = 2) {
        const Vector centre{(lo.X + hi.X) / 2, (lo.Y + hi.Y) / 2, (lo.Z + hi.Z) / 2};
        return addBrushActor(Shape::Box, {hi.X - lo.X, hi.Y - lo.Y, hi.Z - lo.Z}, csgOper, 0, {.location = centre});
    }
    // A subtracted room of 1024 x 1024 x 512, floor at z 0, rebuilt.
    void buildRoom() {
        box({-512, -512, 0}, {512, 512, 512});
        ASSERT_EQ(rebuildGeometry(level()).problems, 0u);
    }
    // Two rooms of side 256 around (0, 0, 0) and (512, 0, 0) joined by a
    // 64 x 256 corridor along X, rebuilt.
    void buildTwoRooms() {
        box({-128, -128, -128}, {128, 128, 128});
        box({384, -128, -128}, {640, 128, 128});
        box({128, -32, -128}, {384, 32, 128});
        ASSERT_EQ(rebuildGeometry(level()).problems, 0u);
    }

    UObject* place(const char* cls, const Vector& at, float radius = 20, float height = 40) {
        UObject* actor = addActor(cls);
        writeField(actor, offsets::Actor::Location, at);
        writeField(actor, offsets::Actor::CollisionRadius, radius);
        writeField(actor, offsets::Actor::CollisionHeight, height);
        return actor;
    }

    // The surface's normal, or zero for an index outside the arrays.
    Vector surfaceNormal(int32_t surface) const {
        const UModel& m = *model();
        if (surface < 0 || size_t(surface) >= m.surfaces.size()) return {};
        const int32_t normal = m.surfaces[size_t(surface)].normal;
        return normal >= 0 && size_t(normal) < m.vectors.size() ? m.vectors[size_t(normal)] : Vector{};
    }
    // The surface whose normal points along `normal` (the first one), or -1.
    int32_t surfaceFacing(const Vector& normal) const {
        for (size_t s = 0; s < model()->surfaces.size(); ++s) {
            const Vector n = surfaceNormal(int32_t(s));
            if (vector_ops::dot(n, normal) > 0.999f) return int32_t(s);
        }
        return -1;
    }

    // Ways a damaged map may point a node outside its arrays, each applied to
    // every node of one surface.
    struct Damage {
        const char* what;
        std::function<void(UModel&, BspNode&)> apply;
    };
    static std::vector<Damage> damages() {
        return {
            {"pool start past the end", [](UModel& m, BspNode& n) { n.firstVertex = int32_t(m.vertexPool.size()); }},
            {"count runs past the pool", [](UModel& m, BspNode& n) {
                 n.firstVertex = int32_t(m.vertexPool.size()) - 1;
             }},
            {"negative pool start", [](UModel&, BspNode& n) { n.firstVertex = -2; }},
            {"point past the end", [](UModel& m, BspNode& n) {
                 m.vertexPool[size_t(n.firstVertex) + 1].point = int32_t(m.points.size());
             }},
            {"negative point", [](UModel& m, BspNode& n) { m.vertexPool[size_t(n.firstVertex)].point = -7; }},
            {"surface past the end", [](UModel& m, BspNode& n) { n.surface = int32_t(m.surfaces.size()) + 3; }},
        };
    }
    // Runs the check with each damage done to the nodes of the surface, the
    // model restored after each.
    void withEachDamage(int32_t surface, const std::function<void(const Damage&)>& check) {
        UModel& m = *model();
        for (const Damage& damage : damages()) {
            SCOPED_TRACE(damage.what);
            const std::vector<BspNode> nodes = m.nodes;
            const std::vector<BspVert> pool = m.vertexPool;
            for (BspNode& node : m.nodes)
                if (node.surface == surface) damage.apply(m, node);
            check(damage);
            m.nodes = nodes;
            m.vertexPool = pool;
        }
    }
};

} // namespace vc::test
