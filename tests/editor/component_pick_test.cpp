// The screen search over cached components, the choice a click makes among
// overlapping ones and the one-decimal number text, with fixed pixels in
// place of a camera.

#include "editor/brush/component_pick.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::Component;
using editor::ComponentCache;

// Each component is one point whose centre's X and Y are its pixel; a
// negative Z stands for a point behind the camera.
ComponentCache pointsCache(const std::vector<Vector>& centres) {
    ComponentCache cache;
    for (const Vector& c : centres) {
        cache.components.push_back({c});
        cache.centres.push_back(c);
    }
    return cache;
}

std::optional<ImVec2> fixedPixels(const Vector& point) {
    if (point.Z < 0) return std::nullopt;
    return ImVec2(point.X, point.Y);
}

// The X of each found component, which names it in the cases below.
std::vector<float> xs(const std::vector<Component>& found) {
    std::vector<float> out;
    for (const Component& c : found) out.push_back(c.front().X);
    return out;
}

TEST(ComponentPick, ComponentsAtKeepsTheNearestWithinRadiusAndBand) {
    struct Case {
        const char* what;
        std::vector<Vector> centres;
        std::vector<float> expected;
    };
    // The mouse is at (0, 0); a centre at (x, 0) lies x pixels away.
    const std::vector<Case> cases{
        {"9.9 px is a candidate, 10 px is not", {{10, 0, 0}, {9.9f, 0, 0}}, {9.9f}},
        {"the band keeps 1 and 3.9 but not 4.1", {{4.1f, 0, 0}, {1, 0, 0}, {3.9f, 0, 0}}, {1, 3.9f}},
        {"a failed projection is dropped", {{2, 0, -1}, {5, 0, 0}}, {5}},
        {"nothing within the radius", {{30, 0, 0}}, {}},
        {"empty cache", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xs(editor::componentsAt(pointsCache(c.centres), fixedPixels, ImVec2(0, 0))), c.expected) << c.what;

    // Equal distances keep the cache order.
    ComponentCache tie = pointsCache({{0, 3, 0}, {3, 0, 0}, {0, -3, 0}});
    std::vector<Component> found = editor::componentsAt(tie, fixedPixels, ImVec2(0, 0));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(xs(found), (std::vector<float>{0, 3, 0}));
    EXPECT_EQ(found[0].front().Y, 3);
    EXPECT_EQ(found[2].front().Y, -3);
}

TEST(ComponentPick, ComponentsAtSkipsHiddenCentresOnlyWithATest) {
    ComponentCache cache = pointsCache({{1, 0, 0}, {6, 0, 0}});
    const auto hidesFirst = [](const Vector& p) { return p.X == 1; };
    EXPECT_EQ(xs(editor::componentsAt(cache, fixedPixels, ImVec2(0, 0), hidesFirst)), std::vector<float>{6});
    EXPECT_EQ(xs(editor::componentsAt(cache, fixedPixels, ImVec2(0, 0))), std::vector<float>{1});
}

TEST(ComponentPick, NextComponentToPickCyclesThroughOverlaps) {
    const std::vector<Component> candidates{{{0, 0, 0}}, {{2, 0, 0}}, {{4, 0, 0}}};
    struct Case {
        const char* what;
        std::vector<Component> selection;
        Component expected;
    };
    const std::vector<Case> cases{
        {"nothing selected takes the nearest", {}, candidates[0]},
        {"the one after the selected", {candidates[0]}, candidates[1]},
        {"the last wraps to the first", {candidates[2]}, candidates[0]},
        {"a selection not among them takes the nearest", {{{50, 0, 0}}}, candidates[0]},
        {"two selected take the nearest", {candidates[0], candidates[1]}, candidates[0]},
        {"within 0.1 counts as the same", {{{2.05f, 0, 0}}}, candidates[2]},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xs({editor::nextComponentToPick(c.selection, candidates)}), xs({c.expected})) << c.what;

    // One candidate is taken even when it is the selected one.
    EXPECT_EQ(xs({editor::nextComponentToPick(std::vector<Component>{candidates[1]}, std::span(candidates).subspan(1, 1))}),
              xs({candidates[1]}));
    EXPECT_TRUE(editor::nextComponentToPick(std::vector<Component>{candidates[0]}, {}).empty());
}

TEST(ComponentPick, ThreePlainClicksOnTwoCloseVerticesAlternate) {
    // Two vertices 2 px apart; the mouse nearer the first.
    ComponentCache cache = pointsCache({{3, 0, 0}, {1, 0, 0}});
    std::vector<Component> selection;
    std::vector<float> picked;
    for (int click = 0; click < 3; ++click) {
        std::vector<Component> candidates = editor::componentsAt(cache, fixedPixels, ImVec2(0, 0));
        Component choice = editor::nextComponentToPick(selection, candidates);
        EXPECT_EQ(editor::toggleComponent(selection, choice, false, editor::EditMode::Vertex), "selected 1 vertex");
        picked.push_back(selection.at(0).front().X);
    }
    EXPECT_EQ(picked, (std::vector<float>{1, 3, 1}));
}

TEST(ComponentPick, FormatTenthsRoundsHalvesAwayFromZero) {
    const std::vector<std::pair<float, std::string>> cases{
        {3.0f, "3"}, {2.25f, "2.3"}, {1234567.8f, "1.23457e+06"}, {0.04f, "0"}, {-0.05f, "-0.1"}, {-12.34f, "-12.3"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(editor::formatTenths(value), text) << value;
}

}  // namespace
}  // namespace vc::test
