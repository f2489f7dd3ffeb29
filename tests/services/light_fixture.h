#pragma once

#include "editor/services/light_map_entries.h"
#include "editor/services/lighting_build.h"
#include "editor/services/shadow_tests.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/services/level_fixture.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vc::test {

// Appends a node holding a polygon with its own surface (base = first vertex,
// the given normal, texture axes along X and Y) to a hand-built model.
inline int32_t addFaceNode(UModel& model, const std::vector<Vector>& polygon, const Vector& normal,
                           uint32_t polyFlags = 0) {
    BspSurf surface;
    surface.polyFlags = polyFlags;
    surface.base = int32_t(model.points.size());
    model.points.push_back(polygon[0]);
    surface.normal = int32_t(model.vectors.size());
    model.vectors.push_back(normal);
    surface.textureU = int32_t(model.vectors.size());
    model.vectors.push_back({1, 0, 0});
    surface.textureV = int32_t(model.vectors.size());
    model.vectors.push_back({0, 1, 0});
    model.surfaces.push_back(surface);
    BspNode node;
    const float w = normal.X * polygon[0].X + normal.Y * polygon[0].Y + normal.Z * polygon[0].Z;
    node.plane = {normal.X, normal.Y, normal.Z, w};
    node.surface = int32_t(model.surfaces.size() - 1);
    node.firstVertex = int32_t(model.vertexPool.size());
    node.vertexCount = uint8_t(polygon.size());
    for (const Vector& p : polygon) {
        model.vertexPool.push_back({int32_t(model.points.size()), 0});
        model.points.push_back(p);
    }
    model.nodes.push_back(node);
    return int32_t(model.nodes.size() - 1);
}

// A floor (node 0, normal +Z, solid below) from (0, 0) to (size, size) at
// z 0, and solid slabs standing on it between the X ranges given, each as a
// pair of wall nodes (the first facing -X, the second +X) chained in front of
// the floor. The root is solid.
inline void buildSlabModel(UModel& model, float size, const std::vector<std::pair<float, float>>& slabs,
                           uint32_t floorFlags = 0) {
    model.nodes.clear();
    model.surfaces.clear();
    model.points.clear();
    model.vectors.clear();
    model.vertexPool.clear();
    model.outside = 0;
    addFaceNode(model, {{0, 0, 0}, {size, 0, 0}, {size, size, 0}, {0, size, 0}}, {0, 0, 1}, floorFlags);
    int32_t attach = 0;
    bool attachFront = true;
    for (const auto& [low, high] : slabs) {
        const float h = 1000.0f;
        int32_t near = addFaceNode(model, {{low, 0, 0}, {low, 0, h}, {low, size, h}, {low, size, 0}}, {-1, 0, 0});
        int32_t far = addFaceNode(model, {{high, 0, 0}, {high, size, 0}, {high, size, h}, {high, 0, h}}, {1, 0, 0});
        (attachFront ? model.nodes[size_t(attach)].front : model.nodes[size_t(attach)].back) = near;
        model.nodes[size_t(near)].back = far;
        attach = far;
        attachFront = true;
    }
}

// The samples of a hand-made entry: `u` × `v` samples 10 units apart from the
// model's origin, in the floor's texture space.
inline LightMapEntry gridEntry(int32_t u, int32_t v, float step = 10.0f) {
    return LightMapEntry{.dataOffset = 0, .pan = {}, .uSize = u, .vSize = v, .uScale = step, .vScale = step,
                         .lightActors = -1};
}

// Bit u of row v of the bitmap at `offset`.
inline bool sampleLit(const UModel& model, const LightMapEntry& entry, size_t offset, int32_t u, int32_t v) {
    const size_t rowBytes = size_t(entry.uSize + 7) / 8;
    return (model.lightBits[offset + size_t(v) * rowBytes + size_t(u) / 8] >> (u % 8)) & 1;
}

// A level of the level fixture with static lights and movers.
class LightFixture : public LevelFixture {
public:
    // A static light of the kit's Light class (bStatic by default or set here).
    UObject* addLight(const Vector& at, uint8_t radius, bool special = false) {
        UObject* light = addActor("Engine.Light");
        writeField<Vector>(light, offsets::Actor::Location, at);
        writeField<uint8_t>(light, offsets::Actor::LightType, 1);
        writeField<uint8_t>(light, offsets::Actor::LightRadius, radius);
        writeBoolField(light, offsets::Actor::bStatic, true);
        writeBoolField(light, offsets::Actor::bSpecialLit, special);
        return light;
    }

    // A Mover whose Brush is a box (six quads) of the size, with its base at
    // the origin and its keys at the places given.
    UObject* addMover(const Vector& size, const std::vector<Vector>& keys, uint32_t polyFlags = 0) {
        UObject* mover = addActor("Engine.Mover");
        auto* model = make<UModel>("Engine.Model");
        auto* polys = make<UPolys>("Engine.Polys");
        model->polys = polys;
        buildCubeBrush(*polys, nullptr, size.X, size.Y, size.Z);
        for (Poly& poly : polys->polys)
            poly.polyFlags |= polyFlags;
        writeField(mover, offsets::Actor::Brush, static_cast<UObject*>(model));
        writeField(mover, offsets::Brush::MainScale, Vector{1, 1, 1});
        writeField(mover, offsets::Brush::PostScale, Vector{1, 1, 1});
        writeField(mover, offsets::Mover::BasePos, Vector{});
        for (size_t k = 0; k < keys.size(); ++k)
            writeField(mover, offsets::Mover::KeyPos, keys[k], int32_t(k));
        writeField<uint8_t>(mover, offsets::Mover::KeyNum, 0);
        writeField(mover, offsets::Actor::Location, keys.empty() ? Vector{} : keys[0]);
        return mover;
    }

    LightingCounts build(const std::unordered_set<UObject*>* selection = nullptr) {
        return buildLighting(level(), selection);
    }
};

} // namespace vc::test
