#pragma once

// The builds of the builder brush: the brush builders' verb and panel and the
// 2D shape editor's verb, window and menu. Methods of the editor object
// through this base, which sees only the brush editing, map and status states
// and the editor's narrow interface (editor/app/editor_services.h): a change
// to another area's state does not rebuild them.

#include "editor/app/editor_services.h"
#include "editor/app/map_state.h"
#include "editor/app/status_state.h"
#include "editor/brush/brush_edit_state.h"

#include <functional>
#include <string>

namespace vc {
class UModel;
class UObject;
} // namespace vc

namespace vc::editor {

class ArgumentReader;

struct BrushBuildPanels : virtual BrushEditState,
                          virtual MapState,
                          virtual StatusState,
                          virtual EditorServices {
    // "brush build" with the rest of the line (editor/brush/brush_build_command.cpp).
    bool buildBrushCommand(const std::string& rest);
    // The builder panel (editor/brush/builder_panel.cpp).
    void drawBuilderPanel();
    // The 2D shape editor (editor/brush/shape_command.cpp, shape_editor_window.cpp).
    void drawShapeToolsMenu();
    // "shape" with the rest of the line after the verb ("floor": BuilderToolPanels).
    bool shapeCommand(const std::string& rest) override;
    // Reads a shape and a vertex index; false with "no shape vertex there"
    // when they name no point.
    bool readShapeVertex(ArgumentReader& in, ShapeVertexRef& ref);
    // Rebuilds the builder brush with `build` inside one undo step labelled
    // `label`; the reply is "built " + label or the error `build` gave.
    bool
    runBuilderOnBuilderBrush(const std::string& label,
                             const std::function<bool(UObject* brush, std::string& error)>& build) override;
    // The builder brush and its model with a polygon list, or null with the
    // reason ("no builder brush", "The builder brush has no model") as status.
    UModel* builderBrushModel(UObject*& brush);
    void drawShapeEditorWindow() override;
    void drawShapeCanvas();
    void splitSelectedShapeSides();
    void deleteSelectedShapeVertices();

protected:
    ~BrushBuildPanels() = default;
};

} // namespace vc::editor
