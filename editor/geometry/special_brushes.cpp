// The poly flags of special brushes and the named presets of the special-brush and zone menus.

#include "editor/geometry/special_brushes.h"

#include "editor/geometry/poly.h"

#include <utility>

namespace vc {

// Every choice adds its own bit, with no check of one against another, so all choices at their
// defaults give 0. The bits are gathered unsigned and cast once at the end, since the presets
// store them as int32_t.
int32_t specialBrushFlags(const SpecialBrushChoices& choices) {
    uint32_t flags = 0;
    if (choices.masked) flags |= PolyFlag::Masked;
    if (choices.transparent) flags |= PolyFlag::Translucent;
    if (choices.invisible) flags |= PolyFlag::Invisible;
    if (choices.zonePortal) flags |= PolyFlag::ZonePortal;
    // Only 1 and 2 add a bit; any other solidity, not just 0, comes out as solid.
    if (choices.solidity == 1) flags |= PolyFlag::Semisolid;
    if (choices.solidity == 2) flags |= PolyFlag::NotSolid;
    if (choices.twoSided) flags |= PolyFlag::TwoSided;
    return int32_t(flags);
}

const std::vector<SpecialBrushPreset>& specialBrushPresets() {
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    static const std::vector<SpecialBrushPreset> presets = [] {
        // Choices in field order: masked, transparent, invisible, zone portal, solidity, two-sided.
        const std::vector<std::pair<const char*, SpecialBrushChoices>> named = {
            {"Regular Brush", {false, false, false, false, 0, false}},
            {"Invisible collision hull", {false, false, true, false, 1, false}},
            {"Zone Portal", {false, false, true, true, 2, true}},
            {"Semisolid Pillar", {false, false, false, false, 1, false}},
            {"Transparent Window", {false, true, false, false, 2, false}},
            {"Masked Decoration", {true, false, false, false, 2, false}},
            {"Masked Wall", {true, false, false, false, 1, false}},
            {"Water", {false, true, false, true, 2, true}},
        };
        std::vector<SpecialBrushPreset> made;
        // The flags are computed from the choices, so the two cannot disagree: "Water" gets
        // Translucent, ZonePortal, NotSolid and TwoSided.
        for (const auto& [name, choices] : named)
            made.push_back({name, specialBrushFlags(choices), choices});
        return made;
    }();
    return presets;
}

// Flags 0 and default choices equal those of "Regular Brush"; only the names differ. Each call
// makes a new list.
std::vector<SpecialBrushPreset> zonePresets() {
    return {{"Cutaway Zone", 0, {}}, {"No-Terrain Zone", 0, {}}, {"No-Cut Zone", 0, {}}};
}

} // namespace vc
