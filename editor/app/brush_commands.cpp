// The verbs the dispatcher carries out itself on the builder brush and the
// level geometry: shaping the builder brush, adding it to the level by CSG,
// intersecting it with the level, movers, brush files, and the geometry and
// lighting builds.

#include "editor/app/command_verbs.h"
#include "editor/app/editor.h"
#include "editor/geometry/brush_actors.h"
#include "editor/geometry/builder_brush.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/poly_list_text.h"
#include "editor/geometry/primitive_brushes.h"
#include "editor/geometry/special_brushes.h"
#include "editor/services/lighting_build.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/registry.h"
#include "engine/core/saturating.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_set>

namespace vc::editor {
namespace {

constexpr uint32_t kPolysObjectFlags = 0x70001;
// A typed side count past this asks for more walls than anyone draws, and for
// memory enough to end the editor with its unsaved work.
constexpr int32_t kMaxCylinderSides = 1024;

// builderParts fills in all three or none, so callers test polys alone.
struct BuilderParts {
    UObject* brush = nullptr;
    UModel* model = nullptr;
    UPolys* polys = nullptr;
};

// Null when there is no brush, when its field is empty, or when the field holds an object that is
// not a model.
UModel* brushModel(UObject* brush) {
    return brush ? dynamic_cast<UModel*>(readField<UObject*>(brush, offsets::Actor::Brush)) : nullptr;
}

// The builder brush with its model loaded and its polygon list loaded, made
// first when the model has none; null parts when there is no builder brush
// with a model.
BuilderParts builderParts(UObject* brush, ULevel* level) {
    UModel* model = brushModel(brush);
    if (!model) return {};
    // The model has to be loaded before its polys is tested; otherwise a list not yet read would
    // look absent and be replaced by an empty one.
    objects::ensureLoaded(model);
    objects::flushLoadQueue();
    if (!model->polys) {
        UObject* package = level ? level->outermost() : brush->outermost();
        auto* made = dynamic_cast<UPolys*>(
            objects::constructObject(findEngineClass("Polys"), package, Name(), kPolysObjectFlags));
        if (!made) return {};
        // The list is made here and has nothing to be read from a package, so it is marked before
        // ensureLoaded gets to see it.
        made->loaded = true;
        model->polys = made;
    }
    objects::ensureLoaded(model->polys);
    objects::flushLoadQueue();
    return {brush, model, model->polys};
}

// Uses standard error, which keeps these reports apart from the state and expect lines that
// automation prints on standard output.
void printLine(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

} // namespace

bool Editor::shapeVerb(const std::string& verb, const std::string& rest) {
    const BuilderParts builder = builderParts(builderBrush(), level);
    if (!builder.polys) {
        statusText = "no builder brush";
        return false;
    }
    // The third number is a height for a cube but a side count for a cylinder, where it is
    // clamped: 2 becomes 3 and 5000 becomes 1024. The default of 256 lies inside that range. A
    // verb other than 'cube' and 'cylinder' makes a sheet, which ignores the number.
    const auto [a, b, c] = readNumbers<float, 3>(rest, {256, 256, 256});
    if (verb == "cube")
        buildCubeBrush(*builder.polys, currentTexture, a, b, c);
    else if (verb == "cylinder")
        buildCylinderBrush(*builder.polys, std::clamp(saturatingInt(c), 3, kMaxCylinderSides), currentTexture, a,
                           b);
    else
        buildSheetBrush(*builder.polys, currentTexture, a, b);
    // The bounds and the cached polygons were derived from the old list, so both are renewed once
    // the new shape is in place.
    geometry::refreshBounds(*builder.model);
    brushPolygonCache.drop(builder.brush);
    statusText = "builder brush is a " + verb;
    return true;
}

// Handles adding and subtracting; whatever is not 'csgadd' subtracts. Without a builder brush or a
// level it returns before an undo step is opened.
bool Editor::csgVerb(const std::string& verb, const std::string& rest) {
    UObject* builder = builderBrush();
    if (!builder || !level) return false;
    const bool add = verb == "csgadd";
    // Base 0 lets the prefix choose the notation: '32' and '0x20' are the same flags, and a
    // leading 0 means octal. Text that is no number gives 0. When subtracting, the argument is
    // ignored.
    const uint32_t flags = add && !rest.empty() ? uint32_t(std::strtoul(rest.c_str(), nullptr, 0)) : 0;
    setCurrentTexture(currentTexture);
    // The step is opened before addBrush changes anything, and from here on each way out has to
    // close it with commit or cancel.
    history.begin(level, {level->model}, add ? "Add brush" : "Subtract brush");
    UObject* brush = addBrush(level, builder, add ? 1 : 2, int32_t(flags));
    if (!brush) {
        history.cancel();
        return false;
    }
    history.commit();
    refreshAfterGeometryChange();
    selectActor(brush);
    statusText = "created " + brush->name.toString();
    return true;
}

// Runs the preset through the dispatcher as a 'csgadd' command, so undo, refresh and selection are
// handled there. The flags are written in decimal, which csgVerb reads back unchanged. The first
// preset that matches wins.
bool Editor::addSpecialVerb(const std::string& rest) {
    for (const SpecialBrushPreset& preset : specialBrushPresets())
        if (matchesPresetName(preset.name, rest))
            return command("csgadd " + std::to_string(uint32_t(preset.polyFlags)));
    statusText = "no special brush preset " + rest;
    return false;
}

bool Editor::intersectVerb(const std::string& verb) {
    UObject* builder = builderBrush();
    if (!builder) return false;
    UModel* model = brushModel(builder);
    // The polygon list changes too: without it in the step, undo would keep the cut polygons.
    std::vector<UObject*> covered{builder, model};
    if (model && model->polys) covered.push_back(model->polys);
    history.begin(level, covered, verb == "intersect" ? "Brush from intersection" : "Brush from deintersection");
    // The last argument selects the operation: false for 'intersect', true for 'deintersect'.
    const bool done = intersectBuilderBrush(level, builder, verb == "deintersect");
    if (done)
        history.commit();
    else
        history.cancel();
    brushPolygonCache.drop(builder);
    statusText = verb + (done ? " done" : " failed");
    return done;
}

bool Editor::addMoverVerb(const std::string& rest) {
    // A bare verb uses the stock mover class; otherwise the whole argument is taken as the class
    // name.
    UClass* moverClass = rest.empty() ? objects::findClass("Engine.Mover") : findClass(rest);
    UObject* builder = builderBrush();
    if (!builder) return false;
    setCurrentTexture(currentTexture);
    history.begin(level, {}, "Add mover");
    UObject* mover = addMover(level, builder, moverClass);
    if (!mover) {
        history.cancel();
        statusText = "cannot add mover";
        return false;
    }
    history.commit();
    // The actor list is brought up to date before the new mover is selected, so the selection
    // refers to an actor already in the list.
    refreshActorList();
    selectActor(mover);
    statusText = "created " + mover->name.toString();
    return true;
}

bool Editor::brushExportVerb(const std::string& rest) {
    // Without a file name builderParts is not called at all, since it could create a polygon list
    // as a side effect.
    const BuilderParts builder = rest.empty() ? BuilderParts{} : builderParts(builderBrush(), level);
    if (!builder.polys) {
        statusText = "brushexport needs a file";
        return false;
    }
    std::ofstream out(rest, std::ios::binary | std::ios::trunc);
    out << exportPolyList(*builder.polys);
    // Buffered data may fail only when it reaches the disk, so the stream is flushed before it is
    // tested. A file that could not be opened leaves the stream failed as well, and the one test
    // covers both.
    out.flush();
    if (!out) {
        statusText = "cannot write " + rest;
        return false;
    }
    statusText = "exported brush to " + rest;
    return true;
}

bool Editor::brushImportVerb(const std::string& rest) {
    std::istringstream words(rest);
    std::string file;
    int32_t merge = 0;
    uint32_t flags = 0;
    // The file name ends at the first blank. Numbers left out stay 0: 'a.txt 1' merges with flags
    // 0, and 'a.txt 0 32' sets flags 32 without merging.
    words >> file >> merge >> flags;
    const BuilderParts builder = builderParts(builderBrush(), level);
    // A folder opens but reads as nothing: that must not empty the builder brush.
    std::error_code error;
    std::ifstream in;
    if (builder.polys && !file.empty() && !std::filesystem::is_directory(file, error))
        in.open(file, std::ios::binary);
    // One test covers a missing builder brush, an empty name, a folder and a file that does not
    // open, since in each case the stream was never opened. Past this point all the parts of
    // builder are set.
    if (!in.is_open()) {
        statusText = "cannot read " + file;
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Opened only after the file has been read, so a failed read leaves no empty step. It has to
    // cover the polygon list as well as the model, because both are changed below.
    history.begin(level, {builder.brush, builder.model, builder.polys}, "Brush import");
    builder.model->polysLinked = 0;
    importPolyList(*builder.polys, text.data(), text.size());
    geometry::finishImportedPolys(*builder.model, flags, merge != 0);
    history.commit();
    brushPolygonCache.drop(builder.brush);
    // Counted after finishImportedPolys has run, so this is what the brush now holds and not
    // necessarily the number in the file.
    statusText = "imported " + std::to_string(builder.polys->polys.size()) + " brush polygons";
    return true;
}

bool Editor::rebuildVerb(const std::string& verb) {
    // A copy, so the verb's choices don't alter the stored options. 'rebuildgeometry' turns the
    // BSP part off, 'rebuildbsp' does that part alone, and another verb builds the geometry and
    // leaves the BSP part as stored.
    RebuildOptions options = rebuildOptions;
    options.rebuildGeometry = verb != "rebuildbsp";
    if (verb == "rebuildgeometry") options.rebuildBsp = false;
    if (verb == "rebuildbsp") options.rebuildBsp = true;
    setCurrentTexture(currentTexture);
    // The regions are restored before the build and stored again after it. Storing them earlier
    // would record the state from before the build. lightVerb keeps the same order.
    restoreActorRegions(true);
    const BuildStats stats = rebuildCommand(level, options);
    levelBuiltSinceSave = true;
    storeActorRegions();
    refreshAfterGeometryChange();
    statusText = "geometry: " + std::to_string(stats.brushes) + " brushes, " + std::to_string(stats.nodes) +
                 " nodes, " + std::to_string(stats.surfaces) + " surfaces, " + std::to_string(stats.zones) +
                 " zones";
    printLine(statusText);
    return true;
}

bool Editor::lightVerb(const std::string& rest) {
    std::unordered_set<UObject*> chosen;
    const bool selectedOnly = rest == "selected";
    if (selectedOnly && selectedActor) chosen.insert(selectedActor);
    restoreActorRegions(true);
    // Null stands for no restriction. With 'selected' and no selected actor an empty set is passed
    // instead, so that case is not mistaken for lighting the whole level.
    const LightingCounts counts = buildLighting(level, selectedOnly ? &chosen : nullptr);
    levelBuiltSinceSave = true;
    storeActorRegions();
    // There may be no renderer yet; one that exists must drop what it cached under the old
    // lighting.
    if (sceneRenderer) sceneRenderer->invalidateCaches();
    statusText = "lighting: " + std::to_string(counts.lights) + " lights, " + std::to_string(counts.lightMaps) +
                 " lightmaps";
    printLine(statusText);
    return true;
}

} // namespace vc::editor
