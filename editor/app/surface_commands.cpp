// The verbs that edit the selected surfaces, pick surfaces, choose and apply
// the current texture, and set the grid, the BSP build options, the camera,
// the orthographic zoom and the browser tab. Every surface edit is one undo
// step through editSelectedSurfaces; the edits themselves are the named
// functions below, bound to their parsed arguments.

#include "editor/app/command_verbs.h"
#include "editor/app/editor.h"
#include "editor/geometry/builder_brush.h"
#include "editor/geometry/surface_tools.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <sstream>

namespace vc::editor {
namespace {

// Parses the text after a verb and either edits the selected surfaces or stores an editor setting.
// For an edit, the verb binds its parsed values to one of the small edit functions and hands the
// result to editSelectedSurfaces, which supplies the model as the last argument. The editor is
// bound by reference, so the edit reads selectedSurfaces when it runs, not when it is bound. The
// setting verbs write straight into the editor's state, where drawing and later verbs find it.
void panEdit(const Editor& editor, int32_t u, int32_t v, bool absolute, UModel& model) {
    geometry::panSurfaces(model, editor.selectedSurfaces, u, v, absolute);
}

void scaleEdit(const Editor& editor, bool absolute, std::array<float, 4> factor, UModel& model) {
    geometry::scaleSurfaceTextures(model, editor.selectedSurfaces, absolute, factor[0], factor[1], factor[2],
                                   factor[3]);
}

// Passes a rotation as the four factors of a relative scale. For 30 degrees they are about 0.866,
// 0.5, -0.5 and 0.866.
void rotateEdit(const Editor& editor, float cosine, float sine, UModel& model) {
    geometry::scaleSurfaceTextures(model, editor.selectedSurfaces, false, cosine, sine, -sine, cosine);
}

void alignEdit(const Editor& editor, int32_t mode, UModel& model) {
    geometry::alignSurfaces(model, editor.selectedSurfaces, mode);
}

// The casts keep the bit pattern, so a flag in the top bit survives the change to a signed type.
void flagsEdit(const Editor& editor, uint32_t set, uint32_t clear, UModel& model) {
    geometry::setSurfaceFlags(model, editor.selectedSurfaces, int32_t(set), int32_t(clear));
}

// The next word converted as C's strtoul does in base 0 (0x hexadecimal,
// leading 0 octal); no word reads as 0.
uint32_t flagWord(std::istringstream& words) {
    std::string word;
    words >> word;
    return uint32_t(std::strtoul(word.c_str(), nullptr, 0));
}

} // namespace

// Only the exact verb surfpanabs asks for an absolute pan; any other verb arriving here pans
// relatively.
bool Editor::surfPanVerb(const std::string& verb, const std::string& rest) {
    const auto [u, v] = readNumbers<int32_t, 2>(rest, {0, 0});
    return editSelectedSurfaces("Pan surface", std::bind_front(panEdit, std::cref(*this), u, v, verb == "surfpanabs"));
}

bool Editor::surfScaleVerb(const std::string& rest) {
    std::istringstream in(rest);
    // Numbers left off the end keep these values, so "2" alone gives 2 0 0 1. The mode word comes
    // after all four numbers and is reached only when they all parse.
    std::array<float, 4> factor{1, 0, 0, 1};
    std::string mode;
    in >> factor[0] >> factor[1] >> factor[2] >> factor[3] >> mode;
    // Any mode but "relative", including none, counts as absolute.
    return editSelectedSurfaces("Scale surface", std::bind_front(scaleEdit, std::cref(*this), mode != "relative",
                                                                 factor));
}

bool Editor::surfRotateVerb(const std::string& rest) {
    // The argument is in degrees: 90 becomes about 1.571 radians, with cosine 0 and sine 1. Text
    // that is no number reads as 0, which gives the factors 1 0 0 1.
    const double theta = std::strtod(rest.c_str(), nullptr) * std::numbers::pi / 180.0;
    return editSelectedSurfaces("Rotate surface", std::bind_front(rotateEdit, std::cref(*this),
                                                                  float(std::cos(theta)), float(std::sin(theta))));
}

bool Editor::surfAlignVerb(const std::string& rest) {
    std::istringstream in(rest);
    std::string word;
    in >> word;
    // Matching is exact and case-sensitive; a missing or unknown word gives mode 0.
    const int32_t mode = word == "floor" ? 1 : word == "wall" ? 2 : word == "wallpan" ? 3 : word == "onetile" ? 4 : 0;
    return editSelectedSurfaces("Align surface", std::bind_front(alignEdit, std::cref(*this), mode));
}

bool Editor::surfFlagsVerb(const std::string& rest) {
    std::istringstream in(rest);
    // Read in two separate statements because the order in which call arguments are evaluated is
    // unspecified: the first word must be the bits to set, the second those to clear.
    const uint32_t set = flagWord(in);
    const uint32_t clear = flagWord(in);
    return editSelectedSurfaces("Surface flags", std::bind_front(flagsEdit, std::cref(*this), set, clear));
}

bool Editor::surfDetailVerb(const std::string& rest) {
    std::istringstream in(rest);
    std::string word;
    in >> word;
    // "lowest" is the bits of "low" and "high" together. A word not listed gives 0, so the edit
    // then has only the detail mask to clear and nothing to set.
    const uint32_t bits = word == "low" ? 0x8000u : word == "high" ? 0x800000u : word == "lowest" ? 0x808000u : 0u;
    return editSelectedSurfaces("Light map detail",
                                std::bind_front(flagsEdit, std::cref(*this), bits, geometry::kLightmapDetailMask));
}

bool Editor::surfaceVerb(const std::string& rest) {
    const auto [x, y] = readNumbers<float, 2>(rest, {0, 0});
    // The coordinates are screen pixels, like the mouse position in perspectiveWindow, and are
    // measured against the rectangle that function last stored. A hit is added to the selection; a
    // miss returns false and leaves it alone.
    const int32_t surface = pickSurface(viewRay({x, y}, perspectiveViewRect.pos, perspectiveViewRect.size));
    if (surface < 0) return false;
    selectedSurfaces.insert(surface);
    return true;
}

bool Editor::textureVerb(const std::string& rest) {
    UObject* found = objects::loadObject(rest, nullptr);
    objects::flushLoadQueue();
    auto* texture = dynamic_cast<UTexture*>(found);
    // The cast yields null both for a missing object and for one of another type, so both end
    // here, and currentTexture keeps its previous value.
    if (!texture || !texture->isAName(Name("Texture"))) {
        statusText = "no texture " + rest;
        return false;
    }
    currentTexture = texture;
    return true;
}

bool Editor::applyTextureVerb(const std::string& rest) {
    // A given name first goes through the texture verb, so a failed load stops here before any
    // surface changes. With no name the current texture is applied.
    if (!rest.empty() && !command("texture " + rest)) return false;
    if (!level || !level->model || !currentTexture) return false;
    geometry::setSurfaceTexture(*level->model, selectedSurfaces, currentTexture);
    // Makes the renderer drop what it cached before the change; there may be no renderer yet.
    if (sceneRenderer) sceneRenderer->invalidateCaches();
    statusText = "applied " + currentTexture->name.toString() + " to " + std::to_string(selectedSurfaces.size()) +
                 " surfaces";
    return true;
}

bool Editor::gridVerb(const std::string& rest) {
    std::istringstream in(rest);
    // The defaults hold for whatever is left out: "32 0" sets a spacing of 32 on all three axes
    // with snapping off, while no argument gives 16 with snapping on.
    float size = 16;
    int32_t snap = 1;
    in >> size >> snap;
    GridSettings& grid = editorGrid();
    grid.gridSize = {size, size, size};
    grid.snapLocation = snap != 0;
    return true;
}

bool Editor::rotGridVerb(const std::string& rest) {
    const auto [angle, snap] = readNumbers<int32_t, 2>(rest, {1024, 1});
    GridSettings& grid = editorGrid();
    grid.rotationGrid = {angle, angle, angle};
    grid.snapRotation = snap != 0;
    return true;
}

bool Editor::bspOptionsVerb(const std::string& rest) {
    std::istringstream in(rest);
    // This local hides the editor's own level member inside the function.
    std::string level;
    int32_t balance = 15, zones = 1, optimize = 1;
    in >> level >> balance >> zones >> optimize;
    // A missing or unknown word selects 2. For example, "good 150" gives optimisation 1 and a
    // balance clamped to 100, with zones and geometry optimisation left on.
    rebuildOptions.optimisation = level == "lame" ? 0 : level == "good" ? 1 : 2;
    rebuildOptions.balance = std::clamp(balance, 0, 100);
    rebuildOptions.buildZones = zones != 0;
    rebuildOptions.optimiseGeometry = optimize != 0;
    return true;
}

bool Editor::cameraVerb(const std::string& rest) {
    std::istringstream in(rest);
    std::array<float, 3> at{0, 0, 0};
    int32_t pitch = 0, yaw = 0;
    in >> at[0] >> at[1] >> at[2] >> pitch >> yaw;
    cameraLocation = {at[0], at[1], at[2]};
    cameraRotation = {pitch, yaw, 0};
    // Centres the shared orthographic views on the camera by picking each view's two axes. For 100
    // 200 300, Top gets 100 and 200, Front 100 and 300, Side 200 and 300.
    for (OrthoView& view : orthoViews) {
        view.centreU = at[size_t(view.axisU)];
        view.centreV = at[size_t(view.axisV)];
    }
    return true;
}

bool Editor::zoomVerb(const std::string& rest) {
    // Stored as read: the panes bring a zoom that is no positive number into range.
    const float zoom = float(std::strtod(rest.c_str(), nullptr));
    // Only the three shared views change; a pane that does not share keeps the zoom of its private
    // view.
    for (OrthoView& view : orthoViews)
        view.zoom = zoom;
    return true;
}

bool Editor::tabVerb(const std::string& rest) {
    browserTabRequest = rest;
    return true;
}

} // namespace vc::editor
