// "shape SUBVERB ...": edits of the 2D shape document, its file and the five
// lofts that rebuild the builder brush from it; and the wrapper every
// builder tool runs the builder brush's rebuild through.

#include "editor/brush/argument_reader.h"
#include "editor/brush/brush_build_panels.h"
#include "editor/brush/brush_model.h"
#include "editor/services/editor_history.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vc::editor {
namespace {

// Copies at most 255 bytes and always ends the text with a zero, so a longer path is cut in the
// buffer. Bytes after the zero keep their old content.
void setPath(std::array<char, 256>& buffer, const std::string& path) {
    const size_t length = std::min(path.size(), buffer.size() - 1);
    std::memcpy(buffer.data(), path.data(), length);
    buffer[length] = '\0';
}

} // namespace

// On success both the brush and the model's polygon list are present, so callers may use
// model->polys unchecked. On null, statusText holds the reason, and brush may still have been set.
UModel* BrushBuildPanels::builderBrushModel(UObject*& brush) {
    brush = builderBrush();
    if (!brush) {
        statusText = "no builder brush";
        return nullptr;
    }
    UModel* model = loadBrushModel(brush);
    if (!model || !model->polys) {
        statusText = "The builder brush has no model";
        return nullptr;
    }
    return model;
}

bool BrushBuildPanels::runBuilderOnBuilderBrush(
    const std::string& label, const std::function<bool(UObject* brush, std::string& error)>& build) {
    // Without a polygon list there is nothing to rebuild and nothing the undo
    // step could restore: refused before any step.
    UObject* brush = nullptr;
    UModel* model = builderBrushModel(brush);
    if (!model) return false;

    // Opened before build runs, so that the step covers the brush, its model and its polygon list
    // ahead of any change. Each path from here ends in commit or cancel.
    undoHistory().begin(level, {brush, model, model->polys}, label);
    std::string error;
    // build signals failure by returning false, and its error text then becomes the status.
    const bool built = build(brush, error);
    if (built)
        undoHistory().commit();
    else
        undoHistory().cancel();
    // Done after a failure as well, because build may have changed the brush before it gave up.
    forgetBrushOutline(brush);
    statusText = built ? "built " + label : error;
    return built;
}

// Reads the shape index and then the vertex index, and checks them before anything is indexed. A
// caller must not use ref after false, since it still holds the rejected numbers.
bool BrushBuildPanels::readShapeVertex(ArgumentReader& in, ShapeVertexRef& ref) {
    ref.shape = in.number<uint64_t>(0);
    ref.vertex = in.number<uint64_t>(0);
    if (shapeVertexExists(shapeSet, ref)) return true;
    statusText = "no shape vertex there";
    return false;
}

// Tries the verbs in turn, and each branch returns for itself. Selected vertices are stored as
// indices, so edits that can renumber points clear the selection. Edits of the shape document open
// no undo step here; the five lofts do, through runBuilderOnBuilderBrush.
bool BrushBuildPanels::shapeCommand(const std::string& rest) {
    ArgumentReader in(rest);
    const std::string verb = in.word();
    const auto snapped = [&] {
        // Two separate statements fix the reading order to x, then y; as arguments of a single
        // call the order would be unspecified.
        const double x = in.number(0.0);
        const double y = in.number(0.0);
        return snapToGrid2D(x, y, shapeGrid);
    };
    // Needs a ref that readShapeVertex accepted. The returned reference ends with the next
    // insertion into or removal from that list.
    const auto point = [&](const ShapeVertexRef& ref) -> ShapePoint& {
        return shapeSet.shapes[ref.shape].points[ref.vertex];
    };
    ShapeVertexRef ref;

    if (verb == "new") {
        // The grid and the loft depths are kept; the document, selection and file path start over.
        shapeSet = ShapeSet();
        shapeSelection.clear();
        shapeFilePath.fill('\0');
        return true;
    }
    if (verb == "addshape") {
        // Appending renumbers nothing, so the selection can stay.
        shapeSet.shapes.push_back(defaultShape());
        return true;
    }
    if (verb == "move" || verb == "insert") {
        if (!readShapeVertex(in, ref)) return false;
        // Read after the vertex, as the arguments stand in that order: "move 0 2 64 32" moves
        // vertex 2 of shape 0 towards (64, 32). For "insert", the new point goes behind the named
        // one, here to index 3; after the last vertex that is the end of the list.
        const ShapePoint at = snapped();
        if (verb == "move")
            point(ref) = at;
        else
            shapeSet.shapes[ref.shape].points.insert(
                shapeSet.shapes[ref.shape].points.begin() + std::ptrdiff_t(ref.vertex) + 1, at);
        shapeSelection.clear();
        return true;
    }
    if (verb == "split") {
        if (!readShapeVertex(in, ref)) return false;
        shapeSet.shapes[ref.shape].splitSide(ref.vertex, shapeGrid);
        shapeSelection.clear();
        return true;
    }
    if (verb == "delete") {
        if (!readShapeVertex(in, ref)) return false;
        // A refused deletion returns before the selection is cleared.
        if (!shapeSet.shapes[ref.shape].deleteVertex(ref.vertex)) {
            statusText = "a shape needs at least 3 vertices";
            return false;
        }
        shapeSelection.clear();
        return true;
    }
    if (verb == "deleteshape") {
        const uint64_t shape = in.number<uint64_t>(0);
        if (shape >= shapeSet.shapes.size()) {
            statusText = "no shape " + std::to_string(shape);
            return false;
        }
        shapeSet.shapes.erase(shapeSet.shapes.begin() + std::ptrdiff_t(shape));
        // Later shapes have moved down by one, so kept references would name the wrong shape.
        shapeSelection.clear();
        return true;
    }
    if (verb == "select") {
        if (!readShapeVertex(in, ref)) return false;
        // Picking a vertex twice lists it twice; descendingUniqueVertices removes such repeats.
        shapeSelection.push_back(ref);
        return true;
    }
    if (verb == "origin") {
        const ShapePoint origin = snapped();
        shapeSet.originX = origin.x;
        shapeSet.originY = origin.y;
        return true;
    }
    if (verb == "grid") {
        // Zero and negative input become 1, so snapping does not get a grid below 1 from here.
        shapeGrid = std::max(in.number(shapeGrid), 1);
        return true;
    }
    if (verb == "flip") {
        // Any word other than "h", or none, flips the other way.
        shapeSet.flip(in.word() == "h");
        shapeSelection.clear();
        return true;
    }
    if (verb == "save" || verb == "load") {
        // The path is the remainder of the line rather than one word.
        const std::string path = in.rest();
        std::string error;
        const bool done = verb == "save" ? shapeSet.save(path, &error) : shapeSet.load(path, &error);
        if (!done) {
            statusText = error;
            return false;
        }
        // Reached after success, so a failed save or load leaves the remembered path and the
        // selection alone.
        setPath(shapeFilePath, path);
        shapeSelection.clear();
        statusText = (verb == "save" ? "saved " : "loaded ") + path;
        return true;
    }
    if (verb == "sheet")
        return runBuilderOnBuilderBrush("2D Sheet", [&](UObject* brush, std::string& error) { return shapeSet.loftSheet(brush, &error); });
    if (verb == "extrude") {
        // Stored before the loft runs, so the depth remains for the next use even when the loft
        // fails. The other lofts with parameters do the same.
        extrudeDepth = in.number(extrudeDepth);
        return runBuilderOnBuilderBrush("2D Extrude", [&](UObject* brush, std::string& error) {
            return shapeSet.loftExtrude(brush, &error, extrudeDepth);
        });
    }
    if (verb == "extrudepoint") {
        extrudePointDepth = in.number(extrudePointDepth);
        return runBuilderOnBuilderBrush("2D Extrude to Point", [&](UObject* brush, std::string& error) {
            return shapeSet.loftExtrudeToPoint(brush, &error, extrudePointDepth);
        });
    }
    if (verb == "bevel") {
        // The depth has to be read before the cap height, as both come from the same reader.
        bevelDepth = in.number(bevelDepth);
        bevelCapHeight = in.number(bevelCapHeight);
        return runBuilderOnBuilderBrush("2D Extrude to Bevel", [&](UObject* brush, std::string& error) {
            return shapeSet.loftBevel(brush, &error, bevelDepth, bevelCapHeight);
        });
    }
    if (verb == "revolve") {
        revolveSidesPer360 = in.number(revolveSidesPer360);
        revolveSides = in.number(revolveSides);
        // loftRevolve takes its two side counts ahead of the brush, unlike the other lofts.
        return runBuilderOnBuilderBrush("2D Revolve", [&](UObject* brush, std::string& error) {
            return shapeSet.loftRevolve(revolveSidesPer360, revolveSides, brush, &error);
        });
    }
    statusText = "unknown shape command " + verb;
    return false;
}

} // namespace vc::editor
