#pragma once

#include "tools/kit/box_room.h"

#include <vector>

namespace vc::test {

// A 1024 x 1024 room with a square pillar in its middle; with `pit`, a pit
// 200 deep and 200 wide in its floor beside the pillar (x and y 150 to 350).
inline BoxRoomModel roomWithPillar(bool pit) {
    std::vector<SolidBlock> blocks{boxBlock({-64, -64, 0}, {64, 64, 511})};
    if (pit) {
        blocks.push_back(boxBlock({-511, -511, -200}, {150, 511, 0}));
        blocks.push_back(boxBlock({350, -511, -200}, {511, 511, 0}));
        blocks.push_back(boxBlock({150, -511, -200}, {350, 150, 0}));
        blocks.push_back(boxBlock({150, 350, -200}, {350, 511, 0}));
    }
    return roomWithBlocks({-512, -512, pit ? -200.0f : 0.0f}, {512, 512, 512}, 32, blocks);
}

// Room A (x -1700 to -676, y -512 to 512) and room B (x -512 to 512, y 900
// to 1924), 1024 x 1024 each, joined by a corridor 300 wide that runs east
// from A and turns north into B.
inline BoxRoomModel twoRoomsAndACorridor() {
    return roomWithBlocks({-1700, -512, 0}, {512, 1924, 512}, 32,
                          {boxBlock({-1699, 512, 0}, {-676, 1923, 511}), boxBlock({-676, 150, 0}, {-512, 1923, 511}),
                           boxBlock({-512, 150, 0}, {-150, 900, 511}), boxBlock({-676, -511, 0}, {-150, -150, 511}),
                           boxBlock({-150, -511, 0}, {511, -150, 511}), boxBlock({150, -150, 0}, {511, 900, 511})});
}

} // namespace vc::test
