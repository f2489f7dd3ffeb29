#pragma once
// Brush actors of the sample game data for the builders' tests: the engine
// started on the kit, a Brush actor (CsgOper 0) with a model and a polygon
// object in a test package, a brush without model and one whose model has no
// polygon object. The editor grid starts at its defaults in every test.

#include "tests/geometry/geometry_fixture.h"
#include "tests/support/sandbox.h"

#include "editor/geometry/builder_brush.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"

#include <gtest/gtest.h>

#include <vector>

namespace vc::test {

class BuilderBrushTest : public GeometryTest {
protected:
    void SetUp() override {
        GeometryTest::SetUp();
        editorGrid() = GridSettings{};
        ASSERT_FALSE(kitGameDataDir().empty()) << "KELVOX_GAME_DATA is not set";
        ::testing::internal::CaptureStderr();
        startEngine(kitGameDataDir().string());
        ::testing::internal::GetCapturedStderr();
        package = objects::findOrCreatePackage(Name("BuilderBrushTest"));
        ASSERT_NE(package, nullptr);
        brush = newBrush();
        model = newModel();
        polys = dynamic_cast<UPolys*>(newObject("Engine.Polys"));
        ASSERT_NE(model, nullptr);
        ASSERT_NE(polys, nullptr);
        model->polys = polys;
        ASSERT_TRUE(writeField<UObject*>(brush, offsets::Actor::Brush, model));
        ASSERT_EQ(readField<uint8_t>(brush, offsets::Brush::CsgOper), 0);
        noModelBrush = newBrush();
        noPolysBrush = newBrush();
        ASSERT_TRUE(writeField<UObject*>(noPolysBrush, offsets::Actor::Brush, newModel()));
    }
    void TearDown() override {
        editorGrid() = GridSettings{};
        GeometryTest::TearDown();
    }

    UObject* newObject(const char* classPath) {
        UClass* cls = objects::findClass(classPath);
        return cls ? objects::constructObject(cls, package, Name(), 0) : nullptr;
    }
    UObject* newBrush() {
        UObject* made = newObject("Engine.Brush");
        EXPECT_NE(made, nullptr);
        return made;
    }
    UModel* newModel() { return dynamic_cast<UModel*>(newObject("Engine.Model")); }

    // The written polygons of the builder brush.
    std::vector<Poly>& written() { return polys->polys; }

    UObject* package = nullptr;
    UObject* brush = nullptr;
    UModel* model = nullptr;
    UPolys* polys = nullptr;
    UObject* noModelBrush = nullptr;
    UObject* noPolysBrush = nullptr;
};

} // namespace vc::test
