// The automation of the command line: actions stored by frame and run after
// the frame's GUI is drawn (commands, screenshots, state lines and checked
// expectations), read by a harness on standard output.

#include "editor/app/command_table.h"
#include "editor/app/editor.h"
#include "editor/geometry/brush_transform.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace vc::editor {
namespace {

// A harness reads one line per state or verdict: line breaks of the status
// text are printed as blanks.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string brushVerticesChecked(std::size_t count) {
    return std::to_string(count) + " brush vertices checked";
}

} // namespace

// A coordinate is on the grid when it lies less than 0.01 from the nearest multiple. With a grid
// of 16, 47.995 snaps to 48 and is 0.005 off, so it passes; 40 also snaps to 48 and is 8 off, so
// it fails.
bool isOnGrid(float gridSize, const Vector& point) {
    for (const float v : {point.X, point.Y, point.Z}) {
        // Separate statements, so no multiply-subtract is fused.
        const float snapped = std::round(v / gridSize) * gridSize;
        const float off = v - snapped;
        // Written as a negated comparison so that NaN counts as off the grid. A grid size of 0
        // ends up here, since infinity times 0 is NaN.
        if (!(std::fabs(off) < 0.01f)) return false;
    }
    return true;
}

// Input actions are expanded now into events, each indexed under its own frame, which need not be
// the one given. Any other action is stored as text and split only when its frame runs.
void Editor::addAutomationAction(std::int32_t frame, const std::string& action) {
    const std::size_t first = inputEvents.size();
    if (expandInputAction(frame, action, inputEvents)) {
        // expandInputAction appends to the list, so the new events are those from the old size
        // onwards.
        for (std::size_t i = first; i < inputEvents.size(); ++i)
            inputEventIndex.add(inputEvents[i].frame, i);
        return;
    }
    // The size before push_back is the index of the new entry, so the index has to be updated
    // first.
    frameActionIndex.add(frame, frameActions.size());
    frameActions.push_back({frame, action});
}

// A verb other than these four is passed over silently. The result of a command is not kept
// either; a script checks it with a following 'expect status'.
void Editor::runFrameActions(std::int32_t frame, int width, int height) {
    for (const std::size_t index : frameActionIndex.at(frame)) {
        const CommandLine action = splitCommandLine(frameActions[index].action);
        if (action.verb == "exec") {
            command(action.rest);
        } else if (action.verb == "shot") {
            saveScreenshot(width, height, action.rest);
        } else if (action.verb == "state") {
            printState();
        } else if (action.verb == "expect") {
            if (checkExpectation(action.rest))
                ++expectationsPassed;
            else
                ++expectationsFailed;
        }
    }
}

void Editor::printState() {
    const Vector location = selectedActor ? readField<Vector>(selectedActor, offsets::Actor::Location) : Vector{};
    const Rotator rotation = selectedActor ? readField<Rotator>(selectedActor, offsets::Actor::Rotation) : Rotator{};
    const std::string name = selectedActor ? selectedActor->name.toString() : "none";
    // The status comes last on the line because it may contain blanks. With nothing selected the
    // name is 'none' and the numbers of location and rotation are zero.
    std::printf("state selected=%s location=%.1f,%.1f,%.1f rotation=%d,%d,%d actors=%zu undo=%zu redo=%zu "
                "surfaces=%zu selection=%zu status=%s\n",
                name.c_str(), double(location.X), double(location.Y), double(location.Z), int(rotation.Pitch),
                int(rotation.Yaw), int(rotation.Roll), actors.size(), history.undoCount(), history.redoCount(),
                selectedSurfaces.size(), selectedActors().size(), oneLine(statusText).c_str());
    // Output to a pipe is buffered, so without the flush a waiting harness would not see the line
    // yet.
    std::fflush(stdout);
}

bool Editor::checkExpectation(const std::string& text) {
    const CommandLine expectation = splitCommandLine(text);
    const std::string& kind = expectation.verb;
    std::vector<Vector> vertices;
    UObject* brush = activeBrush();
    // These are world positions of the active brush. Without such a brush the list is empty:
    // 'vertex' then fails and 'novertex' passes.
    if (isBrushActor(brush))
        for (const Poly& poly : brushWorldPolys(brush))
            vertices.insert(vertices.end(), poly.vertices.begin(), poly.vertices.end());

    std::istringstream numbers(expectation.rest);
    const auto near = [&](float x, float y, float z) {
        for (const Vector& v : vertices) {
            const float dx = v.X - x, dy = v.Y - y, dz = v.Z - z;
            // Compares squared distances, so the limit is half a unit. Offsets of 0.3, 0.3 and 0.2
            // sum to 0.22 and match; 0.5 along one axis gives exactly 0.25 and does not.
            if (dx * dx + dy * dy + dz * dz < 0.25f) return true;
        }
        return false;
    };
    bool passed = false;
    std::string detail = brushVerticesChecked(vertices.size());
    if (kind == "status") {
        // Any part of the status text may match, with case significant; an expectation without
        // text passes for every status.
        passed = expectation.rest.empty() || statusText.find(expectation.rest) != std::string::npos;
        detail = "status is '" + oneLine(statusText) + "'";
    } else if (kind == "vertex" || kind == "novertex") {
        float x = 0, y = 0, z = 0;
        numbers >> x >> y >> z;
        passed = near(x, y, z) == (kind == "vertex");
    } else if (kind == "grid" || kind == "offgrid") {
        float grid = 16;
        // When no number is given, the extraction fails before it writes and grid stays 16.
        numbers >> grid;
        bool allOn = true;
        for (const Vector& v : vertices)
            allOn = allOn && isOnGrid(grid, v);
        // 'offgrid' needs just one vertex off the grid. The test for empty is needed because allOn
        // starts as true, which would let 'grid' pass with nothing checked.
        passed = !vertices.empty() && allOn == (kind == "grid");
    } else if (kind == "mainscale") {
        float least = 1;
        numbers >> least;
        detail.clear();
        bool anyBrush = false, allAbove = true;
        for (UObject* actor : selectedActors()) {
            if (!isBrushActor(actor)) continue;
            anyBrush = true;
            const Vector scale = brushMainScale(actor);
            // Strictly greater on all three axes and for each selected brush: with the default of
            // 1, an unscaled brush fails.
            allAbove = allAbove && scale.X > least && scale.Y > least && scale.Z > least;
            char components[96];
            // Only the printout is rounded to tenths. A scale of 1.04 passes against 1 although it
            // is printed as 1.
            std::snprintf(components, sizeof components, "=%g,%g,%g ", std::round(scale.X * 10) / 10,
                          std::round(scale.Y * 10) / 10, std::round(scale.Z * 10) / 10);
            detail += actor->name.toString() + components;
        }
        passed = anyBrush && allAbove;
    } else {
        detail = "unknown expectation";
    }
    std::printf("expect %s: %s (%s)\n", text.c_str(), passed ? "passed" : "FAILED", detail.c_str());
    std::fflush(stdout);
    return passed;
}

} // namespace vc::editor
