#pragma once

// The polygon of a brush's list by its normal, as a component, for the
// component tool tests.

#include "editor/brush/brush_components.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vc::test {

inline editor::Component faceWithNormal(const std::vector<Poly>& polys, const Vector& normal) {
    for (const Poly& poly : polys)
        if (std::fabs(poly.normal.X - normal.X) + std::fabs(poly.normal.Y - normal.Y) +
                std::fabs(poly.normal.Z - normal.Z) <
            1e-3f)
            return poly.vertices;
    ADD_FAILURE() << "no such face";
    return {};
}

} // namespace vc::test
