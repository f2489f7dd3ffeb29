#pragma once
// One map per test process whose level takes the box brush actors a test applies (the engine started on the
// kit the first time it is needed).

#include "tests/geometry/box_brushes.h"
#include "tests/support/sandbox.h"

#include "engine/vm/startup.h"

#include <gtest/gtest.h>

#include <vector>

namespace vc::test {

inline TestMapBuilder& brushMap() {
    // Never destroyed: the engine's objects outlive the test.
    static TestMapBuilder* map = [] {
        ::testing::internal::CaptureStderr();
        startEngine(kitGameDataDir().string());
        ::testing::internal::GetCapturedStderr();
        return new TestMapBuilder("BoxBrushes");
    }();
    return *map;
}

// Brush actors holding the boxes, in order.
inline std::vector<UObject*> brushActors(const std::vector<BoxBrush>& brushes) {
    return addBoxBrushActors(brushMap(), brushes);
}

} // namespace vc::test
