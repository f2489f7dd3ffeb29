/*
 * Runs one complete and one incomplete texture through the recording device to pin down which ids
 * and record addresses stay the same between calls and which change after a clear.
 */
#include "engine/resources/texture.h"
#include "tests/render/recording_render_device.h"
#include "tests/resources/resource_fixture.h"

namespace vc::test {
namespace {

using RecordingTextures = ResourceTest;

// The recorder's texture records stand in for the device's cache: sized by
// the texture's first mip, null without data, new ids after a clear.
TEST_F(RecordingTextures, RecordsAreSizedByTheFirstMipAndNullWithoutData) {
    RecordingRenderDevice device;
    auto* texture = make<UTexture>("Texture", "Wall");
    set<uint8_t>(texture, "Format", uint8_t(TextureFormat::RGBA8));
    set<uint32_t>(texture, "bMasked", 1);
    // RGBA8 takes four bytes per texel, so both mips carry exactly the data their size calls for:
    // 32 and 8 bytes.
    texture->mips.push_back({.USize = 4, .VSize = 2, .data = std::vector<uint8_t>(4 * 2 * 4)});
    texture->mips.push_back({.USize = 2, .VSize = 1, .data = std::vector<uint8_t>(2 * 1 * 4)});
    auto* empty = make<UTexture>("Texture", "Empty");
    set<uint8_t>(empty, "Format", uint8_t(TextureFormat::RGBA8));
    // A 4 x 4 mip would need 64 bytes. With 7 the texture has a mip but no complete data.
    empty->mips.push_back({.USize = 4, .VSize = 4, .data = std::vector<uint8_t>(7)});

    EXPECT_EQ(device.textureFor(nullptr), nullptr);
    EXPECT_EQ(device.textureFor(empty), nullptr);
    // The second request finds the entry left by the first and must still give null.
    EXPECT_EQ(device.textureFor(empty), nullptr);
    uint32_t white = device.whiteTexture();
    const GLTextureRecord* record = device.textureFor(texture);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->width, 4u);
    EXPECT_EQ(record->height, 2u);
    EXPECT_TRUE(record->masked);
    EXPECT_EQ(record->mipCount, 2);
    EXPECT_NE(record->glTexture, 0u);
    EXPECT_NE(record->glTexture, white);
    EXPECT_EQ(device.textureFor(texture), record) << "one record per texture, at a fixed address";

    // The id is copied because the clear destroys the record.
    uint32_t before = record->glTexture;
    device.clearTextureCache();
    const GLTextureRecord* again = device.textureFor(texture);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->glTexture, before) << "uploaded again after a clear";
    EXPECT_EQ(device.whiteTexture(), white);
}

} // namespace
} // namespace vc::test
