#pragma once

#include "editor/geometry/primitive_brushes.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "tests/support/sandbox.h"
#include "tools/kit/test_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace vc::test {

// Where a brush actor stands and how its model is turned and scaled.
struct BrushPlace {
    Vector location{};
    Rotator rotation{};
    Vector mainScale{1, 1, 1};
    Vector prePivot{};
};

// A level as the editor holds one: the package of "MyLevel" with its model
// (empty, or a box room), the LevelInfo at actor 0 and a builder Brush at 1
// with its own model and polygon object, then the actors a test adds. Every
// object it makes counts as loaded, as the editor's objects do.
class LevelFixture : public ::testing::Test {
public:
    // The primitive a brush actor's model holds: a box (size x, y, z), a sheet (width x, height y) or an
    // 8-sided cylinder (radius x, height z). A member, so that tests may use the brush validator too.
    enum class BrushShape { Box, Sheet, Cylinder };

    void SetUp() override {
        startEngine(kitGameDataDir().string());
        map = std::make_unique<TestMapBuilder>("HistoryLevel");
        brushModel = make<UModel>("Engine.Model");
        brushPolys = make<UPolys>("Engine.Polys");
        brushModel->polys = brushPolys;
        writeField(brush(), offsets::Actor::Brush, static_cast<UObject*>(brushModel));
    }

    template <typename T> T* make(std::string_view classPath) {
        UObject* object = objects::constructObject(objects::findClass(classPath), map->level()->outer, Name(), 0);
        object->loaded = true;
        return dynamic_cast<T*>(object);
    }

    UObject* addActor(std::string_view classPath) {
        UObject* actor = map->addActor(classPath);
        actor->loaded = true;
        return actor;
    }
    void useBoxRoom() { map->setModel(roomWithBlocks({-512, -512, 0}, {512, 512, 512}, 32, {})); }

    // A Brush actor (static by its class defaults) with its own model of the shape, appended to the level.
    UObject* addBrushActor(BrushShape shape, const Vector& size, uint8_t csgOper, uint32_t polyFlags,
                           const BrushPlace& place = {}) {
        UObject* actor = addActor("Engine.Brush");
        auto* model = make<UModel>("Engine.Model");
        auto* polys = make<UPolys>("Engine.Polys");
        model->polys = polys;
        if (shape == BrushShape::Box) buildCubeBrush(*polys, nullptr, size.X, size.Y, size.Z);
        if (shape == BrushShape::Sheet) buildSheetBrush(*polys, nullptr, size.X, size.Y);
        if (shape == BrushShape::Cylinder) buildCylinderBrush(*polys, 8, nullptr, size.X, size.Z);
        writeField(actor, offsets::Actor::Brush, static_cast<UObject*>(model));
        writeField(actor, offsets::Brush::CsgOper, csgOper);
        writeField(actor, offsets::Brush::PolyFlags, int32_t(polyFlags));
        writeField(actor, offsets::Actor::Location, place.location);
        writeField(actor, offsets::Actor::Rotation, place.rotation);
        writeField(actor, offsets::Brush::MainScale, place.mainScale);
        writeField(actor, offsets::Actor::PrePivot, place.prePivot);
        return actor;
    }

    ULevel* level() const { return map->level(); }
    UModel* model() const { return map->model(); }
    UObject* brush() const { return level()->actors[1]; }

    std::unique_ptr<TestMapBuilder> map;
    UModel* brushModel = nullptr;
    UPolys* brushPolys = nullptr;
};

} // namespace vc::test
