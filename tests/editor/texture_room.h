#pragma once

// The surface room with two texture packages in the game data's Textures
// folder. TestTex: Brick (RGBA8), Zebra (P8 with the palette Pal), quartz
// (512 x 128, Format 1, not drawable) and Odd (Format 7) directly in it;
// Walls.Red (Format 2), Walls.Plain (Format 4) and Walls.Brick.Red (DXT1,
// masked and two-sided) in groups; the fire texture Flame. OtherTex:
// Rock.Stone (RGBA8). Both packages are offered by the Textures tab.

#include "tests/editor/surface_room.h"

#include <string>

namespace vc::test {

class TextureRoomFixture : public SurfaceRoomFixture {
protected:
    void SetUp() override;
    // The object of that dotted path, loaded.
    UObject* load(const std::string& path) const;
};

} // namespace vc::test
