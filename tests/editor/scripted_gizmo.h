#pragma once

// A gizmo layer the test drives: it reports use and hover as set, puts the
// matrix it is given in place of the caller's, and records what it was asked.

#include "editor/app/gizmo.h"

#include <optional>

namespace vc::test {

class ScriptedGizmo final : public editor::GizmoLayer {
public:
    void beginFrame() override {}
    void setDrawList() override {}
    void setRect(float, float, float, float) override {}
    bool manipulate(const editor::GizmoMatrix&, const editor::GizmoMatrix&, editor::GizmoOperation operation,
                    editor::GizmoSpace space, editor::GizmoMatrix& matrix, float snapDegrees) override {
        ++calls;
        lastOperation = operation;
        lastSpace = space;
        lastSnap = snapDegrees;
        fed = matrix;
        if (!next || *next == matrix) return false;
        matrix = *next;
        return true;
    }
    bool isUsing() const override { return using_; }
    bool isOver() const override { return over; }

    // What the next calls do.
    std::optional<editor::GizmoMatrix> next;
    bool using_ = false;
    bool over = false;
    // What the last call was given.
    int calls = 0;
    editor::GizmoOperation lastOperation = editor::GizmoOperation::Translate;
    editor::GizmoSpace lastSpace = editor::GizmoSpace::World;
    float lastSnap = 0;
    editor::GizmoMatrix fed{};
};

} // namespace vc::test
