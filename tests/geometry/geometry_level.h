#pragma once
// A level of the sample game data for the geometry build: the level fixture's
// level with a polygon object, and the geometry build's process-wide state
// reset around every test.

#include "tests/geometry/geometry_fixture.h"
#include "tests/services/level_fixture.h"

namespace vc::test {

class GeometryLevelTest : public LevelFixture {
protected:
    void SetUp() override {
        resetGeometryState();
        // What the engine's start prints is not these tests' business.
        ::testing::internal::CaptureStderr();
        LevelFixture::SetUp();
        ::testing::internal::GetCapturedStderr();
        model()->polys = make<UPolys>("Engine.Polys");
    }
    void TearDown() override { resetGeometryState(); }
};

} // namespace vc::test
