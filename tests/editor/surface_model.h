#pragma once

// Level models made record by record for the surface selection rules: each
// surface gets its own normal and base point and one node per point list,
// whose vertices name points by index so tests choose which surfaces share
// one. Brush actors (group, model, polygon list with item names) need the
// engine, started on the kit's game data the first time one is made.

#include "tests/support/sandbox.h"
#include "tools/kit/test_map.h"

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vc::test {

// A node of the surface whose run, appended to the vertex pool, names the points.
inline void addNode(UModel& model, int32_t surface, const std::vector<int32_t>& points) {
    BspNode node;
    node.surface = surface;
    node.firstVertex = int32_t(model.vertexPool.size());
    node.vertexCount = uint8_t(points.size());
    for (int32_t p : points)
        model.vertexPool.push_back({p, 0});
    model.nodes.push_back(node);
}

struct SurfaceModel {
    UModel model;

    int32_t point(const Vector& at) {
        model.points.push_back(at);
        return int32_t(model.points.size() - 1);
    }
    // A surface with its normal and base point, and one node per list of point indices.
    int32_t surface(const Vector& normal, const Vector& base, const std::vector<std::vector<int32_t>>& nodes = {},
                    UObject* actor = nullptr, int32_t brushPoly = -1, UObject* texture = nullptr) {
        BspSurf surf;
        model.vectors.push_back(normal);
        surf.normal = int32_t(model.vectors.size() - 1);
        surf.base = point(base);
        surf.actor = actor;
        surf.brushPoly = brushPoly;
        surf.texture = texture;
        model.surfaces.push_back(surf);
        const int32_t index = int32_t(model.surfaces.size() - 1);
        for (const std::vector<int32_t>& points : nodes)
            node(index, points);
        return index;
    }
    void node(int32_t surface, const std::vector<int32_t>& points) { addNode(model, surface, points); }
};

inline TestMapBuilder& surfaceMap() {
    // Never destroyed: the engine's objects outlive the test.
    static TestMapBuilder* map = [] {
        ::testing::internal::CaptureStderr();
        startEngine(kitGameDataDir().string());
        ::testing::internal::GetCapturedStderr();
        return new TestMapBuilder("SurfaceModels");
    }();
    return *map;
}

// A Brush actor in the group whose model's polygon list holds one polygon per item name.
inline UObject* brushActor(const std::string& group, const std::vector<std::string>& items, bool withModel = true,
                           bool withPolys = true) {
    TestMapBuilder& map = surfaceMap();
    UObject* actor = map.addActor("Engine.Brush");
    writeField(actor, offsets::Actor::Group, Name(group));
    if (!withModel) return actor;
    auto* model = dynamic_cast<UModel*>(
        objects::constructObject(objects::findClass("Engine.Model"), map.level()->outer, Name(), 0));
    writeField(actor, offsets::Actor::Brush, static_cast<UObject*>(model));
    if (!withPolys) return actor;
    auto* polys = dynamic_cast<UPolys*>(
        objects::constructObject(objects::findClass("Engine.Polys"), map.level()->outer, Name(), 0));
    model->polys = polys;
    for (const std::string& item : items) {
        Poly poly;
        poly.itemName = Name(item);
        polys->polys.push_back(poly);
    }
    return actor;
}

} // namespace vc::test
