// The builder tools' verbs: the switches of their windows, the advanced zones
// added from the builder brush, the height-map terrain, and the shape and
// floor families handed on to their own dispatchers.

#include "editor/app/editor.h"
#include "editor/brush/argument_reader.h"
#include "editor/geometry/floor_lofter.h"
#include "editor/geometry/height_map.h"
#include "editor/geometry/special_brushes.h"
#include "engine/core/name.h"

#include <string>

namespace vc::editor {

bool Editor::builderCommand(const std::string& verb, const std::string& rest) {
    if (verb == "shape") return shapeCommand(rest);
    if (verb == "floor") return floorCommand(rest);
    // A switch hides its window only on exactly "0"; anything else shows it.
    bool* window = verb == "shapeeditor"        ? &shapeEditorOpen
                   : verb == "floorlofter"      ? &floorLofterOpen
                   : verb == "heightmapdialog"  ? &heightMapDialogOpen
                   : verb == "addspecialdialog" ? &addSpecialDialogOpen
                                                : nullptr;
    if (window) {
        *window = rest != "0";
        return true;
    }
    if (verb == "addzone") {
        // The whole rest is the name, so a trailing blank prevents a match.
        const std::string wanted = toLower(rest);
        for (const SpecialBrushPreset& preset : zonePresets()) {
            if (toLower(preset.name) != wanted) continue;
            if (!command("csgadd " + std::to_string(preset.polyFlags))) return false;
            statusText = preset.name + " added; it takes effect the next time geometry is rebuilt";
            return true;
        }
        statusText = "no advanced zone " + rest;
        return false;
    }
    if (verb == "heightmap") {
        ArgumentReader in(rest);
        const std::string file = in.word();
        const double step = in.number(heightMapStep);
        const double scale = in.number(heightMapScale);
        const double base = in.number(heightMapBase);
        return runBuilderOnBuilderBrush("Height Map", [&](UObject* brush, std::string& error) {
            HeightMapImage image;
            if (!readHeightMap(file, image, &error)) return false;
            // One vertex per pixel: a picture too large is refused before its
            // grid (eight bytes a pixel) is made.
            if (!floorGridSizeFits(int64_t(image.width) - 1, int64_t(image.height) - 1, &error)) return false;
            return buildFloorBrush(FloorGrid(image, step, scale, base), brush, &error);
        });
    }
    statusText = "unknown builder command " + verb;
    return false;
}

} // namespace vc::editor
