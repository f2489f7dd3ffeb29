#pragma once

// The gizmo tests' fixture: the editor on a new map with a scripted gizmo
// layer in place of its own, and a drag through it as whole editor frames.

#include "engine/core/math_types.h"
#include "tests/editor/editor_kit.h"
#include "tests/editor/scripted_gizmo.h"

#include <functional>
#include <memory>

namespace vc::test {

// The matrix with its origin moved by `by`.
inline editor::GizmoMatrix translated(editor::GizmoMatrix m, const Vector& by) {
    m[12] += by.X;
    m[13] += by.Y;
    m[14] += by.Z;
    return m;
}

class GizmoDragFixture : public EditorFixture {
protected:
    using MatrixChange = std::function<editor::GizmoMatrix(const editor::GizmoMatrix&)>;

    void SetUp() override {
        EditorFixture::SetUp();
        builder = startOnNewMap();
        ASSERT_NE(builder, nullptr);
        auto layer = std::make_unique<ScriptedGizmo>();
        gizmo = layer.get();
        editor->gizmoLayer = std::move(layer);
    }
    // A frame with the gizmo held and unmoved: the drag begins.
    void press() {
        gizmo->next.reset();
        gizmo->using_ = true;
        frame();
    }
    // A frame in which the gizmo turns the matrix it was fed last into what
    // `change` makes of it.
    void moveTo(const MatrixChange& change) {
        gizmo->next = change(gizmo->fed);
        frame();
    }
    // A frame with the gizmo let go: the drag ends.
    void release() {
        gizmo->next.reset();
        gizmo->using_ = false;
        frame();
    }
    void drag(const MatrixChange& change) {
        press();
        moveTo(change);
        release();
    }

    UObject* builder = nullptr;
    ScriptedGizmo* gizmo = nullptr;
};

} // namespace vc::test
