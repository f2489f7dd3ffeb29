/*
 * Checks the texture browser's plain calculations, which need neither a running editor nor a GUI:
 * thumbnail columns, format names, preview sizes and the information lines for a null texture.
 */
#include "editor/panels/texture_browser.h"

#include <gtest/gtest.h>

namespace vc::editor {
namespace {

TEST(TextureBrowser, ThumbnailColumns) {
    struct Row {
        float width;
        std::int32_t size;
        std::int32_t columns;
    };
    // The rows fit 8 units of spacing per column: 2 * (128 + 8) = 272 gives two columns and 271
    // only one. Narrow, zero and negative widths still give one.
    for (const Row& row : {Row{272, 128, 2}, Row{271, 128, 1}, Row{100, 128, 1}, Row{0, 64, 1}, Row{-5, 32, 1},
                           Row{288, 64, 4}, Row{287, 64, 3}})
        EXPECT_EQ(thumbnailColumns(row.width, row.size), row.columns) << row.width << " " << row.size;
}

TEST(TextureBrowser, FormatNamesAndPreviewSizes) {
    const char* names[] = {"P8", "RGB32", "RGB64", "DXT1", "RGB24", "Unknown", "Unknown", "Unknown"};
    for (std::uint8_t format = 0; format < 8; ++format)
        EXPECT_STREQ(textureFormatName(format), names[format]) << int(format);
    EXPECT_STREQ(textureFormatName(255), "Unknown");
    struct Row {
        std::uint32_t width, height;
        float previewWidth, previewHeight;
    };
    // The longer side is reduced to 256 and the shape kept, so 128 x 1024 becomes 32 x 256.
    // Smaller textures are not enlarged, and an empty one stays at zero.
    for (const Row& row : {Row{512, 128, 256, 64}, Row{64, 64, 64, 64}, Row{128, 1024, 32, 256},
                           Row{256, 256, 256, 256}, Row{0, 0, 0, 0}}) {
        const PreviewSize preview = texturePreviewSize(row.width, row.height);
        EXPECT_FLOAT_EQ(preview.width, row.previewWidth) << row.width << "x" << row.height;
        EXPECT_FLOAT_EQ(preview.height, row.previewHeight) << row.width << "x" << row.height;
    }
    EXPECT_TRUE(textureInfoLines(nullptr).empty());
}

} // namespace
} // namespace vc::editor
