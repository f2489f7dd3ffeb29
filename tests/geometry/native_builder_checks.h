#pragma once
// The built-in builders' tests: checks run as tables of cases, a failure
// leaving the builder brush as it was, and small readers of the written faces.

#include "tests/geometry/builder_brush_fixture.h"
#include "tests/geometry/native_builder_params.h"

#include "editor/geometry/native_builders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vc::test {

struct Extent {
    static constexpr float far = std::numeric_limits<float>::infinity();
    Vector lo{far, far, far}, hi{-far, -far, -far};
};

inline Extent extent(const std::vector<Poly>& polys) {
    Extent e;
    for (const Poly& poly : polys)
        for (const Vector& v : poly.vertices) {
            e.lo = {std::min(e.lo.X, v.X), std::min(e.lo.Y, v.Y), std::min(e.lo.Z, v.Z)};
            e.hi = {std::max(e.hi.X, v.X), std::max(e.hi.Y, v.Y), std::max(e.hi.Z, v.Z)};
        }
    return e;
}

inline std::vector<std::string> itemNames(const std::vector<Poly>& polys) {
    std::vector<std::string> names;
    for (const Poly& poly : polys)
        names.push_back(poly.itemName.toString());
    return names;
}

inline bool allFinite(const std::vector<Poly>& polys) {
    for (const Poly& poly : polys)
        for (const Vector& v : poly.vertices)
            if (!std::isfinite(v.X) || !std::isfinite(v.Y) || !std::isfinite(v.Z)) return false;
    return true;
}

// A failing build with its message, or a build ("" for no message, or a
// warning left in the error text with builds set).
struct CheckCase {
    NativeBuilder builder;
    std::string message;
    bool builds = false;
};

class NativeBuilderTest : public BuilderBrushTest {
protected:
    // Runs each case twice, with and without an error text: a failure leaves
    // the builder brush as a build of the straight stair's defaults left it.
    void expectChecks(const std::vector<CheckCase>& cases) {
        for (const CheckCase& c : cases) {
            SCOPED_TRACE(c.message.empty() ? "builds" : c.message);
            const bool builds = c.builds || c.message.empty();
            ASSERT_TRUE(runNativeBuilder(builderDefaults("LinearStair"), brush, nullptr));
            const std::vector<Poly> before = written();
            std::string error = "stale";
            EXPECT_EQ(runNativeBuilder(c.builder, brush, &error), builds);
            EXPECT_EQ(error, c.message);
            EXPECT_EQ(runNativeBuilder(c.builder, brush, nullptr), builds);
            if (!builds) expectUnchanged(before, Name("GROUP"));
        }
    }
    void expectUnchanged(const std::vector<Poly>& before, Name group) {
        EXPECT_EQ(readField<Name>(brush, offsets::Actor::Group), group);
        ASSERT_EQ(written().size(), before.size());
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(written()[i].itemName, before[i].itemName);
            EXPECT_EQ(written()[i].vertices.size(), before[i].vertices.size());
            for (size_t k = 0; k < before[i].vertices.size() && k < written()[i].vertices.size(); ++k)
                EXPECT_TRUE(near(written()[i].vertices[k], before[i].vertices[k], 0));
        }
    }
    // A hostile value gives a message, with the brush as it was, or a build
    // of finite corners within the face limit.
    void expectMessageOrFiniteBrush(const NativeBuilder& builder) {
        ASSERT_TRUE(runNativeBuilder(builderDefaults("LinearStair"), brush, nullptr));
        const std::vector<Poly> before = written();
        std::string error;
        if (runNativeBuilder(builder, brush, &error)) {
            EXPECT_LE(written().size(), size_t(kMaxBuilderFaces));
            EXPECT_TRUE(allFinite(written()));
        } else {
            EXPECT_FALSE(error.empty());
            expectUnchanged(before, Name("GROUP"));
        }
    }
    // Each face of the build is the mirror image in Y of the plain one's,
    // with its points listed backwards (within the snapping's 1e-4).
    void expectMirrored(const std::vector<Poly>& plain) {
        ASSERT_EQ(written().size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i) {
            EXPECT_EQ(written()[i].itemName, plain[i].itemName);
            const std::vector<Vector>& a = plain[i].vertices;
            const std::vector<Vector>& b = written()[i].vertices;
            ASSERT_EQ(a.size(), b.size());
            for (size_t k = 0; k < a.size(); ++k) {
                const Vector& mirrored = a[a.size() - 1 - k];
                EXPECT_TRUE(near(b[k], {mirrored.X, -mirrored.Y, mirrored.Z}, 1.5e-4f)) << i << " " << k;
            }
        }
    }
};

} // namespace vc::test
