// The kit's box-room blocks wind their node polygons as the level build does
// (the renderer culls the other winding, so a kit map would show nothing).

#include "tests/geometry/scenes.h"

#include "tools/kit/box_room.h"

namespace vc::test {
namespace {

// For each node with a polygon: the polygon's own normal (the level build's
// right-hand rule) against its surface's normal; 1 when they agree.
std::vector<float> windings(const UModel& model) {
    std::vector<float> agreement;
    for (const BspNode& node : model.nodes) {
        if (node.vertexCount < 3 || node.surface < 0) continue;
        Poly poly;
        for (int32_t k = 0; k < node.vertexCount; ++k)
            poly.vertices.push_back(model.points[size_t(model.vertexPool[size_t(node.firstVertex + k)].point)]);
        if (geometry::computeNormal(poly) == 0) continue;
        agreement.push_back(dot(poly.normal, model.vectors[size_t(model.surfaces[size_t(node.surface)].normal)]));
    }
    return agreement;
}

TEST_F(GeometryTest, KitBlocksWindTheirPolygonsAsTheLevelBuild) {
    // The level build's own room, from the inward faces a subtracted box gives.
    Built level(boxFaces({-256, -256, 0}, {256, 256, 256}, true));
    buildScene(level.model);
    const std::vector<float> built = windings(level.model);
    ASSERT_GE(built.size(), 6u);
    for (float a : built)
        EXPECT_GT(a, 0.99f);

    const struct {
        const char* name;
        BoxRoomModel blocks;
    } cases[] = {
        {"room with a ramp and a box",
         inZone(roomWithBlocks({-256, -256, 0}, {256, 256, 256}, 32,
                               {rampBlock({0, -64, 0}, {128, 64, 64}), boxBlock({-128, -32, 0}, {-64, 32, 32})}),
                1)},
        {"pillar field", pillarField(3, 128, 32, 128)},
        {"brush box", brushBox({16, 32, 64})},
    };
    for (const auto& c : cases) {
        UModel model;
        c.blocks.buildInto(model);
        const std::vector<float> kit = windings(model);
        // Every face but those cut to nothing (the ramp's low end).
        EXPECT_GE(kit.size(), c.blocks.blocks.size() * 6 - 1) << c.name;
        for (float a : kit)
            EXPECT_GT(a, 0.99f) << c.name;
    }
}

} // namespace
} // namespace vc::test
