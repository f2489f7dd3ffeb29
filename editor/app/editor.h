#pragma once

// The editor program's single top-level object: everything the editor knows,
// its start-up, its frame loop and the layout of the whole window. Its
// methods are spread over editor/app, the panels and brush editing.

// The editor's state is split by area into the bases below, each in a header
// of its own. A file that includes this header depends on every area's state;
// an area's panels are methods of a base of their own (script_panels.h,
// builder_tool_panels.h, content_panels.h, diagnostic_panels.h, surface_panels.h,
// property_panels.h, actor_panels.h, brush_build_panels.h) that sees only the
// states they use and the narrow interface of editor/app/editor_services.h, so
// their files do not.
#include "editor/app/command_state.h"
#include "editor/app/diagnostic_panels.h"
#include "editor/app/map_state.h"
#include "editor/app/selection_state.h"
#include "editor/app/status_state.h"
#include "editor/app/view_state.h"
#include "editor/app/workspace_state.h"
#include "editor/brush/brush_build_panels.h"
#include "editor/brush/brush_edit_state.h"
#include "editor/brush/builder_tool_panels.h"
#include "editor/panels/actor_panels.h"
#include "editor/panels/content_panels.h"
#include "editor/panels/property_panels.h"
#include "editor/panels/script_panels.h"
#include "editor/panels/surface_panels.h"

#include "editor/app/editor_options.h"
#include "editor/app/keys.h"
#include "editor/app/log_capture.h"
#include "editor/brush/component_pick.h"
#include "editor/brush/overlay_items.h"
#include "editor/panels/actor_drag.h"
#include "editor/services/editor_history.h"
#include "engine/core/math_types.h"
#include "engine/core/name.h"
#include "engine/render/gl/gl_texture_cache.h"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

struct SDL_Window;

namespace vc {
class SceneRenderer;
class UClass;
class ULevel;
class UMesh;
class UModel;
class UObject;
class UProperty;
class UTexture;
} // namespace vc

namespace vc::editor {

class ArgumentReader;
class Editor;
struct MenuEntry;
struct ModeToolbar;
struct PanelControl;
struct ComponentGizmoSetup;

// The browser's tabs, in the order they are drawn.
struct BrowserTab {
    const char* key;
    const char* label;
    unsigned icon;
    void (Editor::*draw)();
};

// Sizes of the side windows for a drawable width.
float browserWidth(float width);
float propertiesWidth(float width);

// Sorted stems of the entries of `folder` with the extension (compared
// exactly); throws when the folder cannot be listed.
std::vector<std::string> listPackageNames(const std::filesystem::path& folder, const std::string& extension);

// Whether every component of the point lies within 0.01 of a multiple of the
// grid size, computed in single precision.
bool isOnGrid(float gridSize, const Vector& point);

// The system clipboard's text (SDL2): the editor's clipboard members start as these.
void setSystemClipboardText(const std::string& text);
std::string systemClipboardText();

// The area states are virtual bases, shared with the area panels' bases
// (e.g. ScriptPanels), which see only the states they use.
class Editor final : public virtual SelectionState,
                     public virtual ViewState,
                     public virtual MapState,
                     public virtual StatusState,
                     public virtual CommandState,
                     public virtual BrushEditState,
                     public virtual WorkspaceState,
                     public virtual EditorServices,
                     public ScriptPanels,
                     public ContentPanels,
                     public DiagnosticPanels,
                     public SurfacePanels,
                     public PropertyPanels,
                     public ActorPanels,
                     public BrushBuildPanels,
                     public BuilderToolPanels {
public:
    Editor(SDL_Window* window, const EditorOptions& options, const std::filesystem::path& gameProgramPath);
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    void init();
    // Loops over runFrame while `running` is set.
    void run();
    // One iteration of the frame loop.
    void runFrame();
    void drawUi(int width, int height);
    // Writes the default framebuffer to a BMP file; false (with a line on
    // standard error) when the file was not written.
    bool saveScreenshot(int width, int height, const std::string& path);

    // --- Operations of the other editor areas -----------------------------
    // Main menu.
    void drawMainMenu();
    // Map lifecycle.
    bool openMap(const std::string& name);
    bool openMapFile(const std::filesystem::path& path);
    bool newMap(const std::string& name);
    bool setLevel(ULevel* newLevel, const std::string& name);
    bool saveMapFile(const std::filesystem::path& path);
    void playMap(const std::filesystem::path& path);
    // Unsaved work (editor/app/unsaved_prompt.cpp). The level is modified when
    // the history stands at another state than at the last open or save, or a
    // build changed it since.
    bool levelModified() const;
    void markLevelSaved();
    // The File menu's map changes and Quit, and the window's close button:
    // done at once unless the level is modified, else asked about first.
    void replaceMapOrAsk(const std::string& line);
    // A line typed into the Log window's command box: run at once, unless it
    // would replace a modified level, which is asked about first.
    bool typedCommand(const std::string& line) override;
    // Asks about a modified level, then about modified Script Editor buffers.
    void quitOrAsk();
    void quitOrAskScripts();
    // Where "save" writes a level that has no file yet.
    std::filesystem::path firstSavePath() const;
    // The File menu's Save and Ctrl+S: saves, unless that would be a first
    // save over a file already there, which asks for another name instead.
    void saveOrAskName();
    void drawSaveNameQuestion();
    // A Script Editor tab's close button: closed at once unless modified.
    void closeScriptTabOrAsk(std::size_t index) override;
    // "answer" save, discard or cancel: answers the open question.
    bool answerVerb(const std::string& rest);
    void drawUnsavedQuestion();
    // Collects the exit of every played game that has ended, without waiting
    // for one that still runs; each frame and each play calls it. A game that
    // failed is reported in the status and on standard error (the log).
    void reapPlayedGames();
    // Level actor services.
    void refreshActorList();
    UClass* findClass(const std::string& name) override;
    void buildClassList() override;
    UObject* spawnActor(UClass* cls, const Vector& location, const Rotator& rotation, UObject* templateActor);
    UObject* levelInfoActor() const;
    // Whether the actor takes part in the editor's lists and selections.
    static bool countsAsActor(const UObject* actor);
    void cameraToPlayerStart();
    void focusSelection() override;
    void restoreActorRegions(bool restore);
    void storeActorRegions();
    void refreshAfterGeometryChange();
    void selectActor(UObject* actor) override;
    // Command dispatcher and its handlers. A script's critical error ends the
    // outermost running command (its open undo step rolled back) with the
    // message in the status and on standard error, instead of the program.
    bool command(const std::string& line) override;
    bool dispatchCommand(const std::string& line);
    void installCriticalHandler();
    void restoreCriticalHandler();
    // Script verbs.
    bool editScriptVerb(const std::string& rest);
    bool newClassVerb(const std::string& rest);
    bool exportScriptsVerb(const std::string& rest);
    bool savePackageVerb(const std::string& rest);
    // Map, actor and brush verbs.
    bool builderVerb();
    bool newVerb(const std::string& rest);
    bool saveVerb();
    bool saveAsVerb(const std::string& rest);
    bool playVerb();
    bool undoVerb();
    bool redoVerb();
    bool selectVerb(const std::string& rest);
    // move, moveto and rotate.
    bool moveVerb(const std::string& verb, const std::string& rest);
    bool setVerb(const std::string& rest);
    bool addVerb(const std::string& rest);
    bool duplicateVerb();
    bool deleteVerb();
    // cube, cylinder and sheet.
    bool shapeVerb(const std::string& verb, const std::string& rest);
    // csgadd and csgsubtract.
    bool csgVerb(const std::string& verb, const std::string& rest);
    bool addSpecialVerb(const std::string& rest);
    // intersect and deintersect.
    bool intersectVerb(const std::string& verb);
    bool addMoverVerb(const std::string& rest);
    bool brushExportVerb(const std::string& rest);
    bool brushImportVerb(const std::string& rest);
    // rebuild, rebuildgeometry and rebuildbsp.
    bool rebuildVerb(const std::string& verb);
    bool lightVerb(const std::string& rest);
    // Surface, texture and view-setting verbs.
    // surfpan and surfpanabs.
    bool surfPanVerb(const std::string& verb, const std::string& rest);
    bool surfScaleVerb(const std::string& rest);
    bool surfRotateVerb(const std::string& rest);
    bool surfAlignVerb(const std::string& rest);
    bool surfFlagsVerb(const std::string& rest);
    bool surfDetailVerb(const std::string& rest);
    bool gridVerb(const std::string& rest);
    bool rotGridVerb(const std::string& rest);
    bool bspOptionsVerb(const std::string& rest);
    bool surfaceVerb(const std::string& rest);
    bool textureVerb(const std::string& rest);
    bool applyTextureVerb(const std::string& rest);
    bool cameraVerb(const std::string& rest);
    bool zoomVerb(const std::string& rest);
    bool tabVerb(const std::string& rest);
    bool consoleCommand(const std::string& verb, const std::string& rest);
    bool viewCommand(const std::string& verb, const std::string& rest);
    // Automation and synthetic input.
    void addAutomationAction(std::int32_t frame, const std::string& action);
    void runFrameActions(std::int32_t frame, int width, int height);
    void feedInputEvents(std::int32_t frame);
    // One line on standard output: the selection, counts and status.
    void printState();
    // Evaluates one expectation and prints its verdict line.
    bool checkExpectation(const std::string& text);
    // Panes, grid, shortcuts, actor drag.
    void drawPanes(ImVec2 corner, ImVec2 size);
    // The panes that follow the shared views take them over again.
    void resetPaneViews();
    void releasePaneTargets();
    void releaseViewTarget();
    void drawGridWindow();
    void handleShortcuts();

    // Cameras and picking, over the shared perspective camera and the pane
    // rectangle given (editor_viewports.cpp).
    PerspectiveCamera perspectiveCamera() const;
    CameraView cameraView(ImVec2 corner, ImVec2 size) const;
    // Camera-space point; true when it lies in front.
    bool projectToView(const Vector& point, Vector& view) const;
    ImVec2 viewToScreen(const Vector& view, ImVec2 corner, ImVec2 size) const;
    // The visible part of the segment, yellow or in the colour given.
    void projectSegment(LineSink& sink, const Vector& a, const Vector& b, ImVec2 corner, ImVec2 size) const;
    void projectSegmentToScreen(LineSink& sink, const Vector& a, const Vector& b, ImVec2 corner, ImVec2 size,
                                LineColour colour) const;
    Vector viewRay(ImVec2 mouse, ImVec2 corner, ImVec2 size) const;
    UObject* pickActor(ImVec2 mouse, ImVec2 corner, ImVec2 size) const;
    int32_t pickSurface(const Vector& direction) const;
    // The actor nearest the mouse in an orthographic pane, among those not hidden in the view.
    UObject* pickActorOrtho(const OrthoView& view, ImVec2 mouse, ImVec2 corner, ImVec2 size) const;
    void applyCameraControls(const CameraInput& input);
    // Viewport overlays.
    bool isBrushActor(const UObject* actor) const;
    UObject* builderBrush() const override;
    LineColour brushColor(const UObject* actor) const;
    const std::vector<Segment>& cachedBrushPolygons(UObject* actor);
    void collectLevelEdges();
    void drawPathLinksOrtho(LineSink& sink, const OrthoView& view, ImVec2 corner, ImVec2 size) const;
    void drawPathLinksPerspective(LineSink& sink, ImVec2 corner, ImVec2 size) const;
    // The icon at p in an orthographic pane of that zoom; false when none was drawn.
    bool drawActorIcon(LineSink& sink, UObject* actor, ImVec2 p, float zoom);
    void drawActorCylinder(LineSink& sink, const UObject* actor, ImVec2 corner, ImVec2 size) const;
    void drawSelectedSurfaces(LineSink& sink, ImVec2 corner, ImVec2 size) const;

    // Editor panels.
    bool actorGizmo(ImVec2 corner, ImVec2 size);
    void boxSelectOrtho(OrthoView& view, ImVec2 corner, ImVec2 size);
    void clickSelect(UObject* actor, bool ctrl);
    std::vector<UObject*> deletableSelection() const;
    void drawT3dMenu();
    void drawViewOptionsMenu();
    bool isHiddenInView(UObject* actor, const OrthoView& view) const;
    bool isSelected(UObject* actor) const override;
    void moveSelectionBy(const Vector& offset) override;
    void rotateSelectionBy(const Rotator& rotation) override;
    std::vector<UObject*> selectedActors() const override;
    bool selectionCommand(const std::string& verb, const std::string& rest);
    bool zClipAccepts(const OrthoView& view, Vector& a, Vector& b) const;
    // Brush and component editing.
    UObject* activeBrush() const;
    bool brushEditCommand(const std::string& verb, const std::string& rest);
    bool brushEditOrtho(OrthoView& view, ImVec2 corner, ImVec2 size, bool hovered);
    bool componentCommand(const std::string& verb, const std::string& rest);
    bool componentGizmo(ImVec2 corner, ImVec2 size);
    void drawBrushMenu();
    bool drawModeToolbar(ImVec2 corner);
    void drawMoverKeyMenu();
    void drawRebuildWindow();
    void drawBrushScaleWindow();
    void handleEditModeKeys();
    bool pathsCommand(const std::string& rest);
    bool pickPerspectiveComponent(ImVec2 mouse, ImVec2 corner, ImVec2 size, bool ctrl);
    void refreshMover(UObject* actor) override;
    // The two edits of the active brush, each inside one undo step: one of the
    // actor's own properties (always one step), one of its model's polygons
    // (true when it changed them; on false the polygons are put back and no
    // step stays).
    bool editActiveBrush(const std::string& label, const std::function<void(UObject*)>& edit);
    bool editActiveBrushModel(const std::string& label, const std::function<bool(UObject*, UModel&)>& edit);
    const ComponentCache& activeBrushComponents();
    void toggleComponentSelection(const Component& component, bool add);
    std::vector<Vector> selectedComponentPoints() const;
    bool clipCommand(const std::string& rest);
    // Opens the drag's undo step on the active brush and keeps its polygons.
    bool beginBrushDrag(bool component, const std::string& label);
    // Whether the brush, model, mode, gizmo kind, selection and open step are
    // still the drag's own.
    bool brushDragIntact();
    // With its own step still open: commits it when `keep`, else puts the
    // snapshot back and cancels it. A replaced step is left alone.
    void endBrushDrag(bool keep);
    // Once a frame: ends a drag that is no longer intact.
    void checkBrushDrag();
    // The perspective camera's matrices for the gizmo layer over a pane of that size.
    void gizmoMatrices(ImVec2 size, GizmoMatrix& view, GizmoMatrix& projection) const;
    // One frame of the gizmo layer over the pane with the camera's matrices and
    // the setup's operation; `matrix` follows the drag.
    GizmoFrame gizmoFrame(ImVec2 corner, ImVec2 size, const ComponentGizmoSetup& setup, GizmoMatrix& matrix);
    // Component hover, pick and drawing (editor/brush/component_hover.cpp,
    // component_overlay.cpp, mode_controls.cpp).
    // The perspective camera's pixel of a world point; none in front of depth 1.
    std::optional<ImVec2> projectToScreen(const Vector& point, ImVec2 corner, ImVec2 size) const;
    // projectToScreen over the perspective pane's image rectangle.
    ScreenProjection perspectiveProjection() const;
    // Whether the brush's own world polygons hide the point from the camera.
    bool isOccludedByBrush(const std::vector<Poly>& worldPolys, const Vector& point) const;
    std::vector<Component> componentsAt(const ScreenProjection& project, ImVec2 position, bool occlusion);
    Component nextComponentToPick(const std::vector<Component>& candidates) const;
    // World points of the active brush's component under the mouse; empty when none.
    std::vector<Vector> hoveredComponent(ImVec2 mouse);
    DrawItems componentOverlayItems(const ScreenProjection& project, const std::vector<Vector>& hovered,
                                    bool occlusion, const TextMeasure& measure);
    void drawComponentsPerspective(ImDrawList* list, const ScreenProjection& project,
                                   const std::vector<Vector>& hovered, bool occlusion);
    DrawItems brushDimensionItems(const OrthoView& view, ImVec2 corner, ImVec2 size, const TextMeasure& measure);
    void drawBrushDimensionsOrtho(ImDrawList* list, const OrthoView& view, ImVec2 corner, ImVec2 size);
    // The toolbar of a pane that wide, with the style's horizontal frame padding.
    ModeToolbar modeToolbar(float paneWidth, const TextMeasure& measure, float framePadding) const;
    std::vector<MenuEntry> editModeMenuEntries();
    // The "Edit Mode" submenu as one entry of the menu it sits in.
    MenuEntry editModeMenu();

    // --- Members ------------------------------------------------------------
    // Environment.
    SDL_Window* window = nullptr;
    EditorOptions options;
    std::filesystem::path gameProgramPath;
    // Commands running, nested ones included; the handler of critical script
    // errors the editor's own replaced.
    int commandDepth = 0;
    std::function<void(const std::string&)> previousCriticalHandler;
    // Games started by playMap whose exit is not collected yet, with the
    // file name of the map each plays.
    struct PlayedGame {
        pid_t pid = 0;
        std::string map;
        bool operator==(const PlayedGame&) const = default;
    };
    std::vector<PlayedGame> playedGames;

    // Owned services, destroyed in reverse: the log capture first (standard
    // error is the inherited one again), the scene renderer last. The area
    // states (the bases) hold no service and outlive them all.
    std::unique_ptr<SceneRenderer> sceneRenderer;
    GLTextureCache textureCache;
    GLTextureCache& textures() override { return textureCache; }
    SceneRenderer* renderer() override { return sceneRenderer.get(); }
    Vector listenerLocation() const override { return cameraLocation; }
    EditorHistory history;
    EditorHistory& undoHistory() override { return history; }
    // The history's state at the last open or save of the level, and whether
    // a build (geometry, lighting, paths) changed the level since.
    std::uint64_t savedHistoryState = 0;
    bool levelBuiltSinceSave = false;
    // A question about unsaved work waiting for its answer: about the level,
    // before `line` runs (or the editor quits when `quit`), or about the
    // Script Editor tab of `scriptClass`, before it closes.
    struct UnsavedQuestion {
        enum class Subject { None, Map, Script };
        Subject subject = Subject::None;
        std::string line;
        bool quit = false;
        UClass* scriptClass = nullptr;
        // The modal window is yet to be opened.
        bool popupPending = false;
    } unsavedQuestion;
    // The "Save Map As" window is yet to be opened.
    bool saveNameQuestion = false;
    LogCapture logCapture;
    LogCapture& log() override { return logCapture; }

    // Window toggles and menu buffers.
    bool showGrid = false;
    std::array<char, 128> saveAsName{};
    std::array<char, 256> brushFile{};
    bool mergeCoplanarsOnImport = true;

    static const std::array<BrowserTab, 8> browserTabs;

    // --- Content tabs, dialogs and verbs: ContentPanels ---------------------
    // --- Script Editor and class defaults window: ScriptPanels -------------
    // --- Actor selection, clipboard and search ------------------------------
    void toggleSelected(UObject* actor) override;
    void setSelection(const std::vector<UObject*>& list);
    // The path field of the File menu's T3D submenus.
    std::array<char, 256> t3dPath{};
    // The system clipboard; tests put their own in place.
    std::function<void(const std::string&)> setClipboardText = setSystemClipboardText;
    std::function<std::string()> getClipboardText = systemClipboardText;
    bool clipboardVerb(const std::string& verb);
    bool pasteVerb(const std::string& rest);
    bool addAtVerb(const std::string& rest);
    bool exportT3dVerb(const std::string& rest);
    bool importT3dVerb(const std::string& rest);
    bool hideVerb(const std::string& rest);
    bool unhideVerb();
    bool zClipVerb(const std::string& rest);
    // off, rotate, scale, extrude (face mode only); any other word the move kind.
    bool gizmoVerb(const std::string& rest);

    // Records the last ImGui item's rectangle under "window/label" while the probes are on.
    void probeItem(const std::string& window, const std::string& label) override;
    bool probing() const override { return uiProbes.enabled; }
    void forgetBrushOutline(const UObject* actor) override { brushPolygonCache.drop(actor); }
    void forgetBrushOutlines() override { brushPolygonCache.clear(); }
    UClass* browserClass() const override { return selectedClass; }

    // --- Console verbs (the diagnostics windows: DiagnosticPanels) ----------
    bool resultVerb(const std::string& rest);
    bool findVerb(const std::string& rest);
    bool setInfoVerb(const std::string& rest);
    bool useVerb(const std::string& rest);
    // --- Main menu (drawMainMenu above) -------------------------------------
    // The menus of the bar, left to right, as they stand now.
    std::vector<MenuEntry> mainMenu();
    // Draws the entries, probing each under "menu/label".
    void drawMenuEntries(const std::string& menu, const std::vector<MenuEntry>& entries) override;
    // The status text, the map's name and the number of actors.
    std::string statusLine() const;

    // --- Panes, their windows, View menu and view targets -------------------
    // (editor/app/panes.cpp, perspective_pane.cpp, ortho_pane.cpp, view_menu.cpp)
    void setPaneKind(std::int32_t pane, PaneKind kind);
    // Exchanges the pane's target, and its private camera when it has one,
    // with the editor's working ones; twice restores both.
    void swapPaneState(std::int32_t pane);
    void resizeViewTarget(std::int32_t width, std::int32_t height);
    void renderPerspectiveScene(std::int32_t width, std::int32_t height);
    void perspectiveWindow(ImVec2 corner, ImVec2 size);
    void orthoWindow(OrthoView& view, ImVec2 corner, ImVec2 size);
    void viewMenu(std::int32_t pane);
    // What the pane windows draw, through a sink the tests can record.
    void drawPerspectiveOverlays(LineSink& sink, ImVec2 corner, ImVec2 size);
    std::string perspectiveCaption() const;
    void drawOrthoContents(LineSink& sink, OrthoView& view, ImVec2 corner, ImVec2 size);
    // One frame of an actor drag in the view by that mouse movement.
    void dragSelectedActors(const OrthoView& view, ImVec2 mouseDelta);
    // The actor-selection steps the panes call.
    void beginOrthoDrag(OrthoView& view, UObject* actor);
    void orthoContextClick(OrthoView& view, ImVec2 corner, ImVec2 size, bool hovered);
    void perspectiveContextClick(ImVec2 mouse, ImVec2 corner, ImVec2 size);
    void drawSelectionOutlines(LineSink& sink, ImVec2 corner, ImVec2 size);
    // An orthographic pane's actor drag runs (its record is `actorDrag`), and
    // where its pressed actor stood at the press.
    bool draggingActors = false;
    Vector dragStartLocation;
    // The orthographic drag's point before snapping.
    Vector dragLocation;
    // The primary actor's placement when the gizmo's drag began, for the hint.
    Vector gizmoStartLocation;
    Rotator gizmoStartRotation;
    Vector gizmoStartScale;
    // The actor gizmo's drag runs (its record is `actorDrag`).
    bool gizmoDragging = false;
    // The actors a box between the two pixels holds in the view, the selection
    // appended when `add`, made the selection.
    void selectInBox(const OrthoView& view, ImVec2 low, ImVec2 high, ImVec2 corner, ImVec2 size, bool add);
    // The scale the actor gizmo works on: a brush's main scale, else DrawScale thrice.
    Vector gizmoScale(const UObject* actor) const;
    // --- The drag of the selected actors, by the panes or the gizmo (editor/panels/actor_drag.cpp) ---
    ActorDrag actorDrag;
    // Begins a drag of the selection (ending one still running as
    // interrupted) and opens its step `label` unless another step is open.
    void beginActorDrag(bool byGizmo, const std::string& label);
    // Whether the drag still moves what it began with: the same primary actor,
    // selection, edit mode (and gizmo kind), and its own step still the open one.
    bool actorDragIntact() const;
    // With its own step still open: commits it when `keep` and an actor moved,
    // else puts the actors back where they stood at the press and cancels it.
    // A step it did not open, or one that replaced its own, is left alone.
    void endActorDrag(bool keep);
    // Once a frame: ends a drag that is no longer intact, and the panes' drag
    // once the left button is up.
    void checkActorDrag();
    // --- Brush builders and the 2D shape editor: BrushBuildPanels ----------
    // --- Builder panel, Add Special Brush dialog, Rebuild window (editor/brush)
    // --- Property grid, Properties panel and inspector: PropertyPanels -----

    // --- Classes, Actors and Surface tabs; actor and surface menus ----------
    // (the Classes and Actors tabs and the actor menus: ActorPanels; the Surface tab: SurfacePanels)
    // --- Vertex editing in the orthographic panes; Brush and Mover menus, Brush Scale window ---
    // (editor/brush/ortho_vertex_edit.cpp, ortho_brush_edit.cpp, brush_menus.cpp)
    std::vector<MenuEntry> brushMenuEntries();
    // The "Mover" menu of the menu bar as one entry.
    MenuEntry moverKeyMenu();
    // Fills the fields from the active brush's main scale and shows the window.
    void openBrushScaleWindow();
    // "brush reset scale", then the fields back to 1.
    void resetBrushScaleFields();
    std::vector<MenuEntry> brushContextEntries();
    // A click on components of the active brush: selects and starts a drag; false when nothing was hit.
    bool pickOrthoComponent(const OrthoView& view, UObject* brush, const ScreenProjection& project, ImVec2 mouse,
                            bool ctrl);
    // One frame of the drag, and its end on release.
    void updateOrthoDrag(const OrthoView& view, UObject* brush, UModel& model);
};

} // namespace vc::editor
