// The arithmetic of the actor tools in the panes: rotators from axes and their
// differences and degrees, the gizmo's model matrix, what a changed matrix
// does to the selection, the right click's hit radius, the gizmo menu's
// entries and the orthographic pixel-to-world formula.

#include "editor/app/viewport_camera.h"
#include "editor/panels/actor_gizmo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vc::test {
namespace {

using editor::GizmoChange;
using editor::GizmoKind;
using editor::GizmoMatrix;

bool same(const Rotator& a, const Rotator& b) {
    return a.Pitch == b.Pitch && a.Yaw == b.Yaw && a.Roll == b.Roll;
}

TEST(ActorGizmo, RotatorsFromAxesAndBack) {
    EXPECT_TRUE(same(editor::axesToRotator({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), {0, 0, 0}));
    // Yaw a quarter turn: X along +Y, Y along -X.
    EXPECT_TRUE(same(editor::axesToRotator({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}), {0, 16384, 0}));
    // The model matrix's axes give the rotator back, for odd angles and all three at once.
    for (const Rotator r : {Rotator{1000, -3000, 500}, Rotator{-8000, 20000, -12000}, Rotator{300, 40000, 7}}) {
        const GizmoMatrix m = editor::actorModelMatrix({}, r, GizmoKind::Move, {1, 1, 1});
        const Rotator back = editor::axesToRotator({m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]});
        const Rotator d = editor::rotatorDelta(r, back);
        EXPECT_LE(std::abs(d.Pitch) + std::abs(d.Yaw) + std::abs(d.Roll), 3) << r.Pitch << " " << r.Yaw;
    }

    // The difference takes the shorter way and folds each component.
    EXPECT_TRUE(same(editor::rotatorDelta({0, 65000, 0}, {0, 100, 0}), {0, 636, 0}));
    EXPECT_TRUE(same(editor::rotatorDelta({0, 100, 0}, {0, 65000, 0}), {0, -636, 0}));
    EXPECT_TRUE(same(editor::rotatorDelta({10, 0, -5}, {10 + 65536 * 3, 32768, 70000}), {0, -32768, 4469}));

    const std::pair<int32_t, std::string> degrees[] = {
        {16384, "90\xC2\xB0"},  {49152, "-90\xC2\xB0"}, {32768, "-180\xC2\xB0"}, {5461, "30\xC2\xB0"},
        {65535, "-0\xC2\xB0"},  {0, "0\xC2\xB0"},       {-16384, "-90\xC2\xB0"}, {65536 + 182, "1\xC2\xB0"},
        {91, "0.5\xC2\xB0"}};
    for (const auto& [component, text] : degrees)
        EXPECT_EQ(editor::formatRotatorDegrees(component), text) << component;
}

TEST(ActorGizmo, ModelMatrixFollowsTheTable) {
    const double unit = 2 * 3.14159265358979 / 65536;
    for (const Rotator r : {Rotator{0, 16384, 0}, Rotator{2000, -7000, 12000}, Rotator{65535 + 5000, 30000, -300}}) {
        const double P = (r.Pitch & 0xFFFF) * unit, Y = (r.Yaw & 0xFFFF) * unit, R = (r.Roll & 0xFFFF) * unit;
        const double sP = std::sin(P), cP = std::cos(P), sY = std::sin(Y), cY = std::cos(Y);
        const double sR = std::sin(R), cR = std::cos(R);
        const double table[16] = {cP * cY,
                                  cP * sY,
                                  sP,
                                  0,
                                  sR * sP * cY - cR * sY,
                                  sR * sP * sY + cR * cY,
                                  -sR * cP,
                                  0,
                                  -(cR * sP * cY + sR * sY),
                                  cY * sR - cR * sP * sY,
                                  cR * cP,
                                  0,
                                  10,
                                  -20,
                                  30,
                                  1};
        const GizmoMatrix m = editor::actorModelMatrix({10, -20, 30}, r, GizmoKind::Rotate, {2, 3, 4});
        for (size_t i = 0; i < 16; ++i)
            EXPECT_NEAR(m[i], table[i], 1e-5) << r.Pitch << " " << r.Yaw << " " << r.Roll << " at " << i;
        // The scale kind alone stretches the axes, by the absolute scale.
        const GizmoMatrix s = editor::actorModelMatrix({10, -20, 30}, r, GizmoKind::Scale, {2, -3, 0.5f});
        const float stretch[4] = {2, 3, 0.5f, 1};
        for (size_t i = 0; i < 16; ++i)
            EXPECT_NEAR(s[i], (i % 4 == 3 || i >= 12) ? table[i] : table[i] * stretch[i / 4], 1e-5) << i;
    }
}

Vector snapTo16(const Vector& v) {
    const auto snap = [](float x) { return std::floor(x / 16 + 0.5f) * 16; };
    return {snap(v.X), snap(v.Y), snap(v.Z)};
}

TEST(ActorGizmo, ChangedMatrixBecomesMovesScalesAndTurns) {
    // Move: the new place snapped, as an offset from the primary actor.
    GizmoMatrix m = editor::actorModelMatrix({5, 0, 0}, {}, GizmoKind::Move, {1, 1, 1});
    m[12] = 37;
    m[13] = 2;
    GizmoChange c = editor::gizmoChange(GizmoKind::Move, m, {5, 0, 0}, {}, {1, 1, 1}, snapTo16);
    EXPECT_FLOAT_EQ(c.move.X, 27);
    EXPECT_FLOAT_EQ(c.move.Y, 0);
    EXPECT_FALSE(c.scaled);
    EXPECT_FALSE(c.rotated);
    // Extrude moves like Move, unsnapped.
    c = editor::gizmoChange(GizmoKind::Extrude, m, {5, 0, 0}, {}, {1, 1, 1}, snapTo16);
    EXPECT_FLOAT_EQ(c.move.X, 32);
    EXPECT_FLOAT_EQ(c.move.Y, 2);

    // Scale: per-axis factors against the scale before; the one farthest from 1
    // is the uniform one, the earlier on a tie; a zero scale counts as 0.0001.
    struct Case {
        Vector before;
        Vector lengths;
        Vector factors;
        float uniform;
    };
    const Case cases[] = {
        {{1, 1, 1}, {2, 1, 1}, {2, 1, 1}, 2},
        {{2, 1, 1}, {2, 0.5f, 1}, {1, 0.5f, 1}, 0.5f},
        {{1, 1, 1}, {1.5f, 0.5f, 1}, {1.5f, 0.5f, 1}, 1.5f},
        {{1, 1, 4}, {1, 1, 2}, {1, 1, 0.5f}, 0.5f},
        {{0, 1, -2}, {0.0002f, 1, 2}, {2, 1, 1}, 2},
    };
    for (const Case& k : cases) {
        GizmoMatrix s = editor::actorModelMatrix({1, 2, 3}, {}, GizmoKind::Scale, {1, 1, 1});
        const float lengths[3] = {k.lengths.X, k.lengths.Y, k.lengths.Z};
        for (size_t axis = 0; axis < 3; ++axis)
            for (size_t i = 0; i < 3; ++i)
                s[axis * 4 + i] *= lengths[axis];
        c = editor::gizmoChange(GizmoKind::Scale, s, {1, 2, 3}, {}, k.before, snapTo16);
        EXPECT_TRUE(c.scaled);
        EXPECT_NEAR(c.axisFactors.X, k.factors.X, 1e-3f) << k.lengths.X;
        EXPECT_NEAR(c.axisFactors.Y, k.factors.Y, 1e-3f) << k.lengths.X;
        EXPECT_NEAR(c.axisFactors.Z, k.factors.Z, 1e-3f) << k.lengths.X;
        EXPECT_NEAR(c.uniform, k.uniform, 1e-3f) << k.lengths.X;
        // No snapping outside the move kind.
        EXPECT_FLOAT_EQ(c.move.X, 0);
    }

    // Rotate: the turn from the primary actor's rotation to the matrix's, the
    // axes normalised first; a zero axis stays zero and the others decide.
    GizmoMatrix r = editor::actorModelMatrix({}, {0, 8192, 0}, GizmoKind::Rotate, {1, 1, 1});
    for (float& value : r)
        value *= 3;
    r[15] = 1;
    c = editor::gizmoChange(GizmoKind::Rotate, r, {}, {0, 60000, 0}, {1, 1, 1}, snapTo16);
    EXPECT_TRUE(c.rotated);
    EXPECT_TRUE(same(c.turn, {0, 8192 - 60000 + 65536, 0}));
    r = editor::actorModelMatrix({}, {0, 16384, 0}, GizmoKind::Rotate, {1, 1, 1});
    r[4] = r[5] = r[6] = 0;
    c = editor::gizmoChange(GizmoKind::Rotate, r, {}, {}, {1, 1, 1}, snapTo16);
    EXPECT_TRUE(same(c.turn, {0, 16384, 0}));
}

TEST(ActorGizmo, ContextHitRadiusAndGizmoMenu) {
    const std::pair<float, float> radii[] = {{0, 256}, {15.9f, 256}, {16, 256}, {30, 900}, {48, 2304}, {200, 2304}};
    for (const auto& [radius, squared] : radii)
        EXPECT_FLOAT_EQ(editor::contextHitRadiusSquared(radius), squared) << radius;

    const auto entries = editor::gizmoMenuEntries(GizmoKind::Rotate, editor::EditMode::Vertex);
    ASSERT_EQ(entries.size(), 5u);
    const char* shortcuts[] = {"", "G", "R", "T", "X"};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].kind, GizmoKind(i));
        EXPECT_EQ(entries[i].shortcut, shortcuts[i]);
        EXPECT_EQ(entries[i].checked, i == 2) << i;
        EXPECT_EQ(entries[i].enabled, i != 4) << i;
    }
    EXPECT_EQ(entries[0].label, "Off");
    EXPECT_EQ(entries[2].label, "\xEE\xAE\xB5  Rotate");
    EXPECT_TRUE(editor::gizmoMenuEntries(GizmoKind::Off, editor::EditMode::Face)[4].enabled);
}

TEST(ActorGizmo, SetupAndHints) {
    EXPECT_EQ(editor::actorGizmoSetup(GizmoKind::Move).space, editor::GizmoSpace::World);
    EXPECT_EQ(editor::actorGizmoSetup(GizmoKind::Extrude).operation, editor::GizmoOperation::Translate);
    EXPECT_EQ(editor::actorGizmoSetup(GizmoKind::Rotate).space, editor::GizmoSpace::Local);
    EXPECT_EQ(editor::actorGizmoSetup(GizmoKind::Scale).operation, editor::GizmoOperation::Scale);
    EXPECT_EQ(editor::actorGizmoSetup(GizmoKind::Scale).space, editor::GizmoSpace::Local);
    // The turn since the press, the shorter way round.
    EXPECT_EQ(editor::actorGizmoHint(GizmoKind::Rotate, {}, {}, {0, 65000, 100}, {-5461, 100, 100}, {}),
              "\uEF20  pitch -30\u00B0  yaw 3.5\u00B0  roll 0\u00B0");
    EXPECT_EQ(editor::actorGizmoHint(GizmoKind::Scale, {}, {}, {}, {}, {2, 1.25f, -0.04f}),
              "\uEA27  2 x 1.3 x -0");
    EXPECT_EQ(editor::actorGizmoHint(GizmoKind::Extrude, {1, 2, 3}, {4, 6, 3}, {}, {}, {}),
              "\uF22F  3, 4, 0   \uF291 5");
}

TEST(ActorGizmo, OrthoPixelToWorld) {
    // (mouse - origin - size / 2) / zoom + centre, the vertical axis divided by zoom x sign.
    const editor::OrthoView front{"Front", 0, 2, -1.0f, 100, 50, 0.5f};
    const Vector at = editor::screenToOrtho(front, {420, 130}, {200, 30}, {400, 300}, {7, 8, 9});
    EXPECT_FLOAT_EQ(at.X, (420 - 200 - 200) / 0.5f + 100);
    EXPECT_FLOAT_EQ(at.Y, 8);
    EXPECT_FLOAT_EQ(at.Z, (130 - 30 - 150) / (0.5f * -1) + 50);
}

} // namespace
} // namespace vc::test
