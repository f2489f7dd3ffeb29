#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vc {

// The six choices of the special-brush dialog.
struct SpecialBrushChoices {
    bool masked = false;
    bool transparent = false;
    bool invisible = false;
    bool zonePortal = false;
    // 0 solid, 1 semi-solid, 2 non-solid.
    int32_t solidity = 0;
    bool twoSided = false;
};

// A named set of choices and the poly flags they give.
struct SpecialBrushPreset {
    std::string name;
    int32_t polyFlags = 0;
    SpecialBrushChoices choices;
};

// The poly flags an additive brush gets from the choices.
int32_t specialBrushFlags(const SpecialBrushChoices& choices);
// The special-brush presets in the order the editor offers them; made once.
const std::vector<SpecialBrushPreset>& specialBrushPresets();
// The zone presets: regular additive brushes under a zone's name.
std::vector<SpecialBrushPreset> zonePresets();

} // namespace vc
