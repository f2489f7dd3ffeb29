// The brush editing verbs: "brush" transforms the active brush, "mover key"
// places the selected mover at one of its keys, "clipmode" and "clipmarker"
// set up the clip tool and "clip" runs it.

#include "editor/app/editor.h"
#include "editor/brush/argument_reader.h"
#include "editor/app/grid_snap.h"
#include "editor/geometry/brush_edit.h"
#include "editor/geometry/brush_transform.h"
#include "editor/geometry/builder_brush.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <cmath>
#include <cstdint>
#include <span>

namespace vc::editor {

namespace {

// Axis 0 for exactly "x", 1 for exactly "y", Z for any other word.
int mirrorAxis(const std::string& word) {
    if (word == "x") return 0;
    if (word == "y") return 1;
    return 2;
}

} // namespace

// The verbs named here are tested first; any other verb has its first word read as a "brush"
// subcommand. The transforms return what editActiveBrush or editActiveBrushModel reports, and
// refusals made here put their reason in statusText.
bool Editor::brushEditCommand(const std::string& verb, const std::string& rest) {
    if (verb == "mover") {
        ArgumentReader in(rest);
        const std::string word = in.word();
        const int key = in.number(0);
        UObject* mover = selectedActor;
        if (!mover || !mover->isAName(Name("Mover")) || word != "key") {
            statusText = "select a mover to choose its key";
            return false;
        }
        // The step is opened before the key changes and committed after, so the move belongs to
        // one undo step.
        history.begin(level, {mover}, "Set mover keyframe");
        gotoMoverKey(mover, key);
        history.commit();
        // The mover now stands elsewhere, so its cached polygons are out of date.
        brushPolygonCache.drop(mover);
        // Reads the key back from the mover instead of repeating the number typed. to_string
        // widens the byte to an int, so it prints as a number.
        statusText = "mover key " + std::to_string(readField<uint8_t>(mover, offsets::Mover::KeyNum));
        return true;
    }
    if (verb == "vertexmode") {
        // The edit mode verb does the switching, so both report alike.
        if (rest.empty()) return command(editMode == EditMode::Vertex ? "editmode object" : "editmode vertex");
        // Only exactly "0" leaves vertex mode; "1" or any other word enters it.
        return command(rest == "0" ? "editmode object" : "editmode vertex");
    }
    if (verb == "vertexmove") {
        ArgumentReader in(rest);
        Vector from{in.number(0.0f), 0, 0};
        from.Y = in.number(0.0f);
        from.Z = in.number(0.0f);
        Vector by{in.number(0.0f), 0, 0};
        by.Y = in.number(0.0f);
        by.Z = in.number(0.0f);
        return editActiveBrushModel("Vertex edit", [&](UObject* brush, UModel& model) {
            const Vector a = worldToBrush(brush, from);
            // Both ends are mapped and subtracted, because mapping the displacement as if it were
            // a point would mix in the brush's position. For an unrotated, unscaled brush, from X
            // 100 with by X 16 still gives an offset of 16.
            const Vector e = worldToBrush(brush, {from.X + by.X, from.Y + by.Y, from.Z + by.Z});
            const Vector offset{e.X - a.X, e.Y - a.Y, e.Z - a.Z};
            // With no vertex at the point the edit reports false and fixupPolys is skipped.
            if (geometry::moveMatchingVertices(model, std::span<const Vector>(&a, 1), offset) == 0) return false;
            geometry::fixupPolys(model);
            return true;
        });
    }
    // Switching the tool off brings back neither the earlier edit mode nor the component
    // selection, and the markers stay.
    if (verb == "clipmode") {
        if (rest.empty())
            clipMode = !clipMode;
        else
            clipMode = rest != "0";
        // Clicks in the panes then place markers instead of picking components.
        if (clipMode) {
            editMode = EditMode::Object;
            componentSelection.clear();
        }
        return true;
    }
    if (verb == "clipmarker") {
        ArgumentReader in(rest);
        Vector marker{in.number(0.0f), 0, 0};
        marker.Y = in.number(0.0f);
        marker.Z = in.number(0.0f);
        // One axis serves the whole set: a marker that names an axis changes it for the others
        // too, one that leaves it out keeps the current value.
        clipMarkerAxis = in.number(clipMarkerAxis);
        // A fourth marker starts a new set.
        if (clipMarkers.size() >= 3) clipMarkers.clear();
        clipMarkers.push_back(marker);
        return true;
    }
    if (verb == "clip") return clipCommand(rest);

    ArgumentReader in(rest);
    const std::string sub = in.word();
    if (sub == "scale") {
        // A factor left out counts as 1, so "brush scale 2" gives 2, 1, 1.
        const float x = in.number(1.0f), y = in.number(1.0f), z = in.number(1.0f);
        return editActiveBrush("Brush scale", [&](UObject* brush) { setBrushMainScale(brush, {x, y, z}); });
    }
    if (sub == "mirror") {
        const std::string axis = in.word();
        return editActiveBrush("Brush mirror " + axis,
                               [&](UObject* brush) { mirrorBrush(brush, mirrorAxis(axis)); });
    }
    if (sub == "reset") {
        const std::string what = in.word();
        // "all" has no test of its own: it takes the last branch, as does an empty or unknown
        // word, and resets the whole transform.
        return editActiveBrush("Brush reset " + what, [&](UObject* brush) {
            if (what == "rotation")
                resetBrushRotation(brush);
            else if (what == "scale")
                resetBrushScale(brush);
            else if (what == "pivot")
                resetBrushPivot(brush);
            else
                resetBrushTransform(brush);
        });
    }
    if (sub == "pivot") {
        Vector point{in.number(0.0f), 0, 0};
        point.Y = in.number(0.0f);
        point.Z = in.number(0.0f);
        if (in.word() == "snapped") point = snapToGrid(point);
        return editActiveBrush("Brush pivot", [&](UObject* brush) { setBrushPivot(brush, point); });
    }
    if (sub == "applytransform") {
        return editActiveBrushModel("Transform permanently", [](UObject* brush, UModel&) {
            applyBrushTransform(brush);
            return true;
        });
    }
    if (sub == "snap") {
        const Vector grid = editorGrid().gridSize;
        return editActiveBrushModel("Snap brush vertices", [&](UObject* brush, UModel&) {
            snapBrushVertices(brush, grid);
            return true;
        });
    }
    // Also reached by a verb that none of the tests above know; the message then names the first
    // word after it, not the verb.
    statusText = "unknown brush command " + sub;
    return false;
}

} // namespace vc::editor
