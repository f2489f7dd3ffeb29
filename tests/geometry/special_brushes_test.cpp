// The poly flags of the special-brush choices and the preset lists.

#include "editor/geometry/poly.h"
#include "editor/geometry/special_brushes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

namespace vc {
namespace {

// Checks how special-brush choices turn into poly flags, first one choice at a time and then
// through the preset lists. The expected flags come from tables, so a changed bit shows up as a
// failure under the name of its row. Solidity is a number rather than a switch: 1 gives the
// semi-solid bit, 2 the non-solid bit, and 3 or -1 no bit. The portal row adds up as 0x1 + 0x8 +
// 0x100 + 0x4000000 = 0x4000109, which the Zone Portal preset must give again.
TEST(SpecialBrushes, EachChoiceGivesItsBit) {
    struct Case {
        const char* name;
        SpecialBrushChoices choices;
        uint32_t flags;
    };
    const Case cases[] = {
        {"nothing", {}, 0},
        {"masked", {.masked = true}, PolyFlag::Masked},
        {"transparent", {.transparent = true}, PolyFlag::Translucent},
        {"invisible", {.invisible = true}, PolyFlag::Invisible},
        {"zone portal", {.zonePortal = true}, PolyFlag::ZonePortal},
        {"semi-solid", {.solidity = 1}, PolyFlag::Semisolid},
        {"non-solid", {.solidity = 2}, PolyFlag::NotSolid},
        {"solidity 3", {.solidity = 3}, 0},
        {"solidity -1", {.solidity = -1}, 0},
        {"two-sided", {.twoSided = true}, PolyFlag::TwoSided},
        {"portal", {.invisible = true, .zonePortal = true, .solidity = 2, .twoSided = true}, 0x4000109},
        {"every bit", {true, true, true, true, 1, true}, 0x4000127},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uint32_t(specialBrushFlags(c.choices)), c.flags) << c.name;
}

TEST(SpecialBrushes, PresetsInOrderWithTheirFlagsAndChoices) {
    struct Row {
        const char* name;
        uint32_t flags;
        bool masked, transparent, invisible, zonePortal;
        int32_t solidity;
        bool twoSided;
    };
    // The flags are written out as numbers, not built from the choices beside them, so both are
    // pinned independently. Water is transparent 0x4, non-solid 0x8, two-sided 0x100 and zone
    // portal 0x4000000, together 0x400010C.
    const Row rows[] = {
        {"Regular Brush", 0x0, false, false, false, false, 0, false},
        {"Invisible collision hull", 0x21, false, false, true, false, 1, false},
        {"Zone Portal", 0x4000109, false, false, true, true, 2, true},
        {"Semisolid Pillar", 0x20, false, false, false, false, 1, false},
        {"Transparent Window", 0xC, false, true, false, false, 2, false},
        {"Masked Decoration", 0xA, true, false, false, false, 2, false},
        {"Masked Wall", 0x22, true, false, false, false, 1, false},
        {"Water", 0x400010C, false, true, false, true, 2, true},
    };
    const std::vector<SpecialBrushPreset>& presets = specialBrushPresets();
    // Must stop the test on a mismatch, since the loop below indexes rows by the size of presets.
    ASSERT_EQ(presets.size(), std::size(rows));
    EXPECT_EQ(&specialBrushPresets(), &presets) << "made once";
    for (size_t i = 0; i < presets.size(); ++i) {
        const SpecialBrushPreset& p = presets[i];
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(p.name, r.name);
        EXPECT_EQ(uint32_t(p.polyFlags), r.flags);
        // Ties the stored flags to the choices, so a preset can't be edited on one side only.
        EXPECT_EQ(p.polyFlags, specialBrushFlags(p.choices));
        const SpecialBrushChoices& c = p.choices;
        EXPECT_EQ(c.masked, r.masked);
        EXPECT_EQ(c.transparent, r.transparent);
        EXPECT_EQ(c.invisible, r.invisible);
        EXPECT_EQ(c.zonePortal, r.zonePortal);
        EXPECT_EQ(c.solidity, r.solidity);
        EXPECT_EQ(c.twoSided, r.twoSided);
    }

    const std::vector<SpecialBrushPreset> zones = zonePresets();
    ASSERT_EQ(zones.size(), 3u);
    const char* names[] = {"Cutaway Zone", "No-Terrain Zone", "No-Cut Zone"};
    for (size_t i = 0; i < zones.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(zones[i].name, names[i]);
        // The zone presets differ from a regular brush by name alone: no flags, no switches set
        // and solidity 0.
        EXPECT_EQ(zones[i].polyFlags, 0);
        EXPECT_EQ(specialBrushFlags(zones[i].choices), 0);
        const SpecialBrushChoices& c = zones[i].choices;
        EXPECT_FALSE(c.masked || c.transparent || c.invisible || c.zonePortal || c.twoSided);
        EXPECT_EQ(c.solidity, 0);
    }
}

} // namespace
} // namespace vc
