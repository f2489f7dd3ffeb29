// The editor's camera, picking and overlay members: each hands its records to
// the free functions of viewport_camera.h and viewport_overlays.h.

#include "editor/app/editor.h"
#include "editor/app/viewport_gui.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"

#include <SDL2/SDL_scancode.h>

namespace vc::editor {
namespace {

ImU32 packed(LineColour c) {
    return IM_COL32(c.r, c.g, c.b, c.a);
}

} // namespace

void DrawListSink::line(ImVec2 a, ImVec2 b, LineColour colour, float thickness) {
    list_->AddLine(a, b, packed(colour), thickness);
}

// The two zeros are the corner rounding and the flags; they keep the corners square and put the
// thickness in its own parameter.
void DrawListSink::rect(ImVec2 min, ImVec2 max, LineColour colour, float thickness) {
    list_->AddRect(min, max, packed(colour), 0.0f, 0, thickness);
}

// The texture name is widened to pointer size before it becomes an ImTextureID, whichever kind of
// type that is. The corners 0, 0 and 1, 1 show the whole texture, and the white tint leaves its
// colours as they are.
void DrawListSink::image(uint32_t texture, ImVec2 min, ImVec2 max) {
    list_->AddImage(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture)), min, max, ImVec2(0, 0),
                    ImVec2(1, 1), IM_COL32_WHITE);
}

void DrawListSink::fillRect(ImVec2 min, ImVec2 max, LineColour colour) {
    list_->AddRectFilled(min, max, packed(colour));
}

// A segment count of 0 lets ImGui choose one that suits the radius.
void DrawListSink::circle(ImVec2 centre, float radius, LineColour colour, float thickness) {
    list_->AddCircle(centre, radius, packed(colour), 0, thickness);
}

void DrawListSink::text(ImVec2 at, LineColour colour, const std::string& text) {
    list_->AddText(at, packed(colour), text.c_str(), text.c_str() + text.size());
}

// Copies the GUI's input into a plain record, so the camera maths needs no ImGui. Nothing here
// asks whether a view is hovered or a text field has the keyboard; the caller decides when the
// input may move the camera.
CameraInput cameraInputFromGui() {
    const ImGuiIO& io = ImGui::GetIO();
    CameraInput input;
    // The wheel and the mouse movement are this frame's amounts, so applying the record twice in a
    // frame would double the motion.
    input.wheel = io.MouseWheel;
    input.mouseDelta = io.MouseDelta;
    input.rightDown = io.MouseDown[ImGuiMouseButton_Right];
    // Keys are indexed by SDL scancode in this GUI version.
    input.forward = ImGui::IsKeyDown(SDL_SCANCODE_W);
    input.back = ImGui::IsKeyDown(SDL_SCANCODE_S);
    input.right = ImGui::IsKeyDown(SDL_SCANCODE_D);
    input.left = ImGui::IsKeyDown(SDL_SCANCODE_A);
    input.up = ImGui::IsKeyDown(SDL_SCANCODE_E);
    input.down = ImGui::IsKeyDown(SDL_SCANCODE_Q);
    input.ctrl = io.KeyCtrl;
    input.frameTime = io.DeltaTime;
    return input;
}

OrthoInput orthoInputFromGui(bool hovered, bool canvasActive) {
    const ImGuiIO& io = ImGui::GetIO();
    OrthoInput input;
    input.wheel = io.MouseWheel;
    input.hovered = hovered;
    // With a threshold of 0 the button counts as dragging from the moment it is down; a negative
    // one would wait for ImGui's drag distance first.
    input.panning = canvasActive && ImGui::IsMouseDragging(ImGuiMouseButton_Right, 0.0f);
    input.mouseDelta = io.MouseDelta;
    return input;
}

// A copy: changing it moves nothing until the fields are written back, as applyCameraControls
// does.
PerspectiveCamera Editor::perspectiveCamera() const {
    return {cameraLocation, cameraRotation, cameraFov, cameraSpeed};
}

CameraView Editor::cameraView(ImVec2 corner, ImVec2 size) const {
    return CameraView(perspectiveCamera(), {corner, size});
}

bool Editor::projectToView(const Vector& point, Vector& view) const {
    // The rectangle plays no part in the camera-space point.
    return cameraView({}, {}).toView(point, view);
}

// Second half of a projection: it takes the camera-space point that projectToView gives and needs
// the pane's real rectangle, which that step ignores.
ImVec2 Editor::viewToScreen(const Vector& view, ImVec2 corner, ImVec2 size) const {
    return cameraView(corner, size).toScreen(view);
}

void Editor::projectSegment(LineSink& sink, const Vector& a, const Vector& b, ImVec2 corner, ImVec2 size) const {
    projectSegmentToScreen(sink, a, b, corner, size, kSelectedColour);
}

void Editor::projectSegmentToScreen(LineSink& sink, const Vector& a, const Vector& b, ImVec2 corner, ImVec2 size,
                                    LineColour colour) const {
    drawSegment(sink, cameraView(corner, size), a, b, colour, kPerspectiveThickness);
}

Vector Editor::viewRay(ImVec2 mouse, ImVec2 corner, ImVec2 size) const {
    return cameraView(corner, size).ray(mouse);
}

// The namespace prefix is needed: inside the class a bare pickActor finds the members and hides
// the free function. The same holds for the other members here that share a free function's name.
UObject* Editor::pickActor(ImVec2 mouse, ImVec2 corner, ImVec2 size) const {
    return editor::pickActor(actors, cameraLocation, viewRay(mouse, corner, size));
}

// Takes a direction, not a pixel; viewRay makes one from the mouse position, and the ray starts at
// the camera.
int32_t Editor::pickSurface(const Vector& direction) const {
    return editor::pickSurface(level, cameraLocation, direction);
}

UObject* Editor::pickActorOrtho(const OrthoView& view, ImVec2 mouse, ImVec2 corner, ImVec2 size) const {
    // The callback leaves the hiding rules with the editor. It captures by reference, so it is
    // valid for this call alone.
    return editor::pickActorOrtho(view, actors, mouse, corner, size,
                                  [&](UObject* actor) { return isHiddenInView(actor, view); });
}

// Works on a copy, then stores location, rotation and speed. The field of view is not stored, so
// the editor's own value stays whatever happens to the copy's.
void Editor::applyCameraControls(const CameraInput& input) {
    PerspectiveCamera camera = perspectiveCamera();
    editor::applyCameraControls(camera, input);
    cameraLocation = camera.location;
    cameraRotation = camera.rotation;
    cameraSpeed = camera.speed;
}

bool Editor::isBrushActor(const UObject* actor) const {
    return editor::isBrushActor(actor);
}

// Looked up in the actor list at each call, so no pointer is kept that a change of the list could
// leave behind.
UObject* Editor::builderBrush() const {
    return findBuilderBrush(actors);
}

LineColour Editor::brushColor(const UObject* actor) const {
    return editor::brushColor(actor, builderBrush());
}

// Hands out a reference, so use it before the cache changes again.
const std::vector<Segment>& Editor::cachedBrushPolygons(UObject* actor) {
    return brushPolygonCache.lookup(actor, selectedActor);
}

// Replaces the whole list, so it has to run again after the level or its model changes. Without a
// level a null model is passed on.
void Editor::collectLevelEdges() {
    levelEdges = editor::collectLevelEdges(level ? level->model : nullptr);
}

// The switch is tested first, so the links are not gathered while they are hidden.
void Editor::drawPathLinksOrtho(LineSink& sink, const OrthoView& view, ImVec2 corner, ImVec2 size) const {
    if (showLinks) editor::drawPathLinksOrtho(sink, pathLinks(level), view, corner, size);
}

void Editor::drawPathLinksPerspective(LineSink& sink, ImVec2 corner, ImVec2 size) const {
    if (showLinks) editor::drawPathLinksPerspective(sink, pathLinks(level), cameraView(corner, size));
}

// With the icons switched off it returns false and leaves the sink untouched.
bool Editor::drawActorIcon(LineSink& sink, UObject* actor, ImVec2 p, float zoom) {
    if (!showActorIcons) return false;
    return editor::drawActorIcon(sink, actor, p, zoom, actor == selectedActor, [this](UTexture* texture) {
        // The record can be null; 0, the name OpenGL reserves for no texture, then stands in for
        // it.
        const GLTextureRecord* record = textureCache.maskedTextureFor(texture);
        return record ? record->glTexture : 0u;
    });
}

void Editor::drawActorCylinder(LineSink& sink, const UObject* actor, ImVec2 corner, ImVec2 size) const {
    drawSegments(sink, cameraView(corner, size), actorCylinderSegments(actor), kSelectedColour,
                 kPerspectiveThickness);
}

void Editor::drawSelectedSurfaces(LineSink& sink, ImVec2 corner, ImVec2 size) const {
    drawSegments(sink, cameraView(corner, size), selectedSurfaceSegments(level ? level->model : nullptr,
                                                                         selectedSurfaces),
                 kSurfaceOutlineColour, kPerspectiveThickness);
}

} // namespace vc::editor
