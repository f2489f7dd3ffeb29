#pragma once

// The narrow interface of the editor object: the operations of other areas
// that an area's panels call, without the object's layout. An area's panels
// (e.g. editor/panels/script_panels.h) take it and the area states they use
// as virtual bases, so their files depend on those states alone and not on
// editor/app/editor.h with every state; the editor object implements it.

#include "engine/core/math_types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vc {
class EditorHistory;
class UClass;
struct Rotator;
class GLTextureCache;
class SceneRenderer;
class UObject;
class UProperty;
} // namespace vc

namespace vc::editor {

class LogCapture;
struct MenuEntry;
struct PanelControl;

class EditorServices {
public:
    // Runs the command line now; whether it succeeded.
    virtual bool command(const std::string& line) = 0;
    // Records the last ImGui item's rectangle under "window/label" while the probes are on.
    virtual void probeItem(const std::string& window, const std::string& label) = 0;
    // Whether the probes are on.
    virtual bool probing() const = 0;
    // The class tree's lists, read again from the loaded classes.
    virtual void buildClassList() = 0;
    // A Script Editor tab's close button: closed at once unless modified.
    virtual void closeScriptTabOrAsk(std::size_t index) = 0;
    virtual void drawSelectSurfacesMenu() = 0;
    // The property grid's category header and rows.
    virtual bool beginPropertyCategory(const std::string& category, float nameWidth) = 0;
    virtual void objectPropertyRow(UObject* object, UProperty* property, std::int32_t element, bool undoable) = 0;
    // Draws the entries, probing each under "menu/label".
    virtual void drawMenuEntries(const std::string& menu, const std::vector<MenuEntry>& entries) = 0;
    // The 2D shape editor's verb and window.
    virtual bool shapeCommand(const std::string& rest) = 0;
    virtual void drawShapeEditorWindow() = 0;
    // Rebuilds the builder brush with `build` inside one undo step labelled
    // `label`; the reply is "built " + label or the error `build` gave.
    virtual bool runBuilderOnBuilderBrush(const std::string& label,
                                          const std::function<bool(UObject* brush, std::string& error)>& build) = 0;

    // The GUI's textures of the engine's textures, and the scene renderer
    // (null before start-up).
    virtual GLTextureCache& textures() = 0;
    virtual SceneRenderer* renderer() = 0;
    // Where the shared perspective camera stands: the listener of the sounds the editor plays.
    virtual Vector listenerLocation() const = 0;

    // A line typed into the Log window's command box: run at once, unless it
    // would replace a modified level, which is asked about first.
    virtual bool typedCommand(const std::string& line) = 0;
    // The actor made the only selection; the cameras brought to the selection.
    virtual void selectActor(UObject* actor) = 0;
    virtual void focusSelection() = 0;
    // The captured standard error: the Log window's lines.
    virtual LogCapture& log() = 0;

    // The undo history.
    virtual EditorHistory& undoHistory() = 0;
    // The actor menus' "Add ... Here" entries, for the point of the last right click.
    virtual std::vector<MenuEntry> addActorHereEntries() = 0;

    // A panel's buttons and fields as the controls give them, probed under the window.
    virtual void drawPanelControls(const std::vector<PanelControl>& controls, const char* probeWindow) = 0;

    // The selected actors, the primary one first; moves and turns of them all.
    virtual std::vector<UObject*> selectedActors() const = 0;
    virtual void moveSelectionBy(const Vector& offset) = 0;
    virtual void rotateSelectionBy(const Rotator& rotation) = 0;
    // A mover's keyframes and base follow its placement again.
    virtual void refreshMover(UObject* actor) = 0;

    // The views draw the brush's outline, or every brush's, from its polygons again.
    virtual void forgetBrushOutline(const UObject* actor) = 0;
    virtual void forgetBrushOutlines() = 0;
    // The class browser's selected class; null when none.
    virtual UClass* browserClass() const = 0;

    // The loaded class of that name (or package.name); null when none.
    virtual UClass* findClass(const std::string& name) = 0;

    // Whether the actor is selected; the actor added to the selection or taken out of it.
    virtual bool isSelected(UObject* actor) const = 0;
    virtual void toggleSelected(UObject* actor) = 0;
    // The class browser's toolbar with its menu and dialogs.
    virtual void classToolbar() = 0;

    // The level's builder brush; null when it has none.
    virtual UObject* builderBrush() const = 0;

protected:
    // Never deleted through this interface.
    ~EditorServices() = default;
};

} // namespace vc::editor
