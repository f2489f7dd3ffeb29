#include "editor/panels/mesh_preview.h"

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/vm/startup.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vc::test {
namespace {

using editor::PreviewTriangle;

DrawTriangle tri(int a, int b, int c, std::uint32_t flags = 0, std::int32_t texture = 0) {
    DrawTriangle t;
    t.vertex[0] = a;
    t.vertex[1] = b;
    t.vertex[2] = c;
    t.flags = flags;
    t.textureIndex = texture;
    return t;
}

std::vector<std::int32_t> order(const std::vector<PreviewTriangle>& triangles) {
    std::vector<std::int32_t> out;
    for (const PreviewTriangle& t : triangles)
        out.push_back(t.index);
    return out;
}

TEST(MeshPreview, PlaybackDragAndWheelStayInTheirRanges) {
    // Rate 10 over 20 frames: half the sequence a second, looping.
    EXPECT_FLOAT_EQ(editor::advanceMeshPosition(0.0f, 1.0f, 10.0f, 20), 0.5f);
    EXPECT_NEAR(editor::advanceMeshPosition(0.9f, 1.0f, 10.0f, 20), 0.4f, 1e-5f);
    EXPECT_FLOAT_EQ(editor::advanceMeshPosition(0.25f, 1.0f, 2.0f, 0), 0.25f);  // 0 frames count as 1
    // A 200-pixel drag, as twenty frames of 10 pixels, from 0.2 each way.
    float down = 0.2f, up = 0.2f;
    for (int i = 0; i < 20; ++i) {
        down = editor::dragMeshPitch(down, 10.0f);
        up = editor::dragMeshPitch(up, -10.0f);
    }
    EXPECT_FLOAT_EQ(down, 1.5f);
    EXPECT_FLOAT_EQ(up, -1.5f);
    float zoom = 1.0f, out = 1.0f;
    for (int i = 0; i < 40; ++i) {
        zoom = editor::wheelMeshZoom(zoom, 1.0f);
        out = editor::wheelMeshZoom(out, -1.0f);
    }
    EXPECT_FLOAT_EQ(zoom, 20.0f);
    EXPECT_FLOAT_EQ(out, 0.1f);
    EXPECT_FLOAT_EQ(editor::wheelMeshZoom(3.0f, 0.0f), 3.0f);
}

TEST(MeshPreview, FitOrderFilterAndShade) {
    // Looking down +X (yaw 0, pitch 0): side is Y, up is Z, depth is X.
    const std::vector<Vector> points = {{0, -10, -10}, {0, 10, -10}, {0, 0, 10}, {5, 0, 0},
                                        {0, 0, 0},     {1, 0, 0},    {2, 0, 0}};
    editor::MeshPreviewView view{0.0f, 0.0f, 1.0f, 100.0f, 50.0f, 200.0f, 100.0f};
    const std::vector<DrawTriangle> triangles = {
        tri(0, 1, 3),        // depth sum 5
        tri(0, 1, 2),        // depth sum 0, faces the viewer
        tri(0, 1, 7),        // an index equal to the point count
        tri(0, 1, 2, 0x1),   // invisible
        tri(4, 5, 6),        // on a line: depth sum 3
        tri(0, 1, 2, 0x2),   // other flags draw; depth sum 0 again, after index 1
        tri(-1, 1, 2),       // a negative index
    };
    const std::vector<PreviewTriangle> out = editor::meshPreviewTriangles(points, triangles, view);
    EXPECT_EQ(order(out), (std::vector<std::int32_t>{1, 5, 4, 0}));
    ASSERT_EQ(out.size(), 4u);
    // The box runs X 0..5, Y -10..10, Z -10..10: centre (2.5, 0, 0), radius
    // |(2.5, 10, 10)| = 14.36; scale = 100 * 0.48 / 14.36.
    const float scale = 100.0f * 0.48f / std::sqrt(2.5f * 2.5f + 200.0f);
    EXPECT_NEAR(out[0].x[0], 200.0f + 10.0f * scale, 1e-3f);
    EXPECT_NEAR(out[0].y[0], 100.0f + 10.0f * scale, 1e-3f);
    EXPECT_NEAR(out[0].y[2], 100.0f - 10.0f * scale, 1e-3f);
    EXPECT_EQ(out[0].level, 255);  // faces the viewer
    EXPECT_EQ(out[2].level, 89);   // degenerate: 0.35
    // Turned a quarter about the vertical axis the face is seen edge-on.
    view.yaw = 1.5707964f;
    const std::vector<PreviewTriangle> turned = editor::meshPreviewTriangles(points, {tri(0, 1, 2)}, view);
    ASSERT_EQ(turned.size(), 1u);
    EXPECT_EQ(turned[0].level, 89);
    EXPECT_TRUE(editor::meshPreviewTriangles({}, triangles, view).empty());
}

TEST(MeshPreview, TextureChoiceAndColours) {
    startEngine(kitGameDataDir().string());
    UObject* package = objects::findOrCreatePackage(Name("PreviewSkins"));
    UClass* textureClass = objects::findClass("Engine.Texture");
    ASSERT_NE(textureClass, nullptr);
    UObject* own = objects::constructObject(textureClass, package, Name("Own"), 0);
    UObject* skin = objects::constructObject(textureClass, package, Name("Skin"), 0);
    UObject* notTexture = objects::constructObject(objects::findClass("Core.Package"), package, Name("Grp"), 0);
    const std::vector<UObject*> meshTextures = {own, nullptr, notTexture};
    const std::vector<UObject*> skins = {skin, skin, skin, skin, nullptr};
    struct Row {
        std::int32_t index;
        UObject* expected;
    };
    for (const Row& row : {Row{0, own}, Row{1, skin}, Row{2, skin}, Row{3, skin}, Row{4, nullptr},
                           Row{5, nullptr}, Row{-1, nullptr}})
        EXPECT_EQ(editor::previewTexture(meshTextures, skins, row.index), row.expected) << row.index;
    // 0xAABBGGRR: grey when textured, (g, 3g/4, g/2) when not.
    EXPECT_EQ(editor::previewTexturedColour(89), 0xFF595959u);
    EXPECT_EQ(editor::previewUntexturedColour(89), 0xFF2C4259u);
    EXPECT_EQ(editor::previewUntexturedColour(255), 0xFF7FBFFFu);
    EXPECT_EQ(editor::kPreviewWireColour, 0xFFFFC878u);
}

} // namespace
} // namespace vc::test
