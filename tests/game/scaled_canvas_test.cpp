/*
 * Checks that ScaledCanvas passes drawing calls to an inner canvas with positions and sizes
 * multiplied by its factor, and reports its own size divided by it. A recording canvas shows what
 * arrives inside, and a second one that stores a single number is used to count allocations. The
 * scaled canvas borrows the inner one, so the inner one must outlive it.
 */
#include "game/scaled_canvas.h"
#include "tests/audio/allocation_tracker.h"
#include "tests/fixtures/recording_canvas.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace vc::test {
namespace {

TEST(ScaledCanvas, ScalesPositionsAndSizesButNotTextureRectangles) {
    RecordingCanvas inner;
    inner.canvasWidth = 1280;
    inner.canvasHeight = 720;
    // With factor 2 the 1280 by 720 canvas measures 640 by 360 to the one who draws on it.
    ScaledCanvas scaled(&inner, 2.0f);
    EXPECT_EQ(scaled.width(), 640.0f);
    EXPECT_EQ(scaled.height(), 360.0f);

    const CanvasColor red{1, 0, 0, 1};
    scaled.drawRect(3, 5, 5, 10, 10, red);
    // The position 1, 2 and size 3, 4 double, but the texture rectangle 0, 0, 64, 64 picks a part
    // of the image and must stay the same at any scale.
    scaled.drawTile(nullptr, 2, true, 1, 2, 3, 4, 0, 0, 64, 64, red);
    scaled.setClip(1, 2, 30, 40);
    scaled.drawLine(1, 2, 3, 4, red);
    scaled.clearClip();

    // One inner call for each outer one, in the same order, so the index below tells which call is
    // meant.
    ASSERT_EQ(inner.calls.size(), 5u);
    const RecordingCanvas::Call& rect = inner.calls[0];
    EXPECT_EQ(rect.kind, "rect");
    EXPECT_EQ(rect.style, 3);
    EXPECT_EQ(rect.color.G, 0.0f);
    EXPECT_EQ((std::array{rect.x, rect.y, rect.width, rect.height}), (std::array{10.f, 10.f, 20.f, 20.f}));
    const RecordingCanvas::Call& tile = inner.calls[1];
    EXPECT_EQ((std::array{tile.x, tile.y, tile.width, tile.height}), (std::array{2.f, 4.f, 6.f, 8.f}));
    EXPECT_EQ((std::array{tile.u, tile.v, tile.ul, tile.vl}), (std::array{0.f, 0.f, 64.f, 64.f}));
    EXPECT_EQ(tile.style, 2);
    EXPECT_TRUE(tile.smooth);
    const RecordingCanvas::Call& clip = inner.calls[2];
    EXPECT_EQ(clip.kind, "clip");
    EXPECT_EQ((std::array{clip.x, clip.y, clip.width, clip.height}), (std::array{2.f, 4.f, 60.f, 80.f}));
    const RecordingCanvas::Call& line = inner.calls[3];
    EXPECT_EQ(line.kind, "line");
    // For a line the record's width and height hold the second end point: 3, 4 arrives as 6, 8.
    EXPECT_EQ((std::array{line.x, line.y, line.width, line.height}), (std::array{2.f, 4.f, 6.f, 8.f}));
    EXPECT_EQ(inner.calls[4].kind, "unclip");
}

TEST(ScaledCanvas, FactorsMultiplyDownAChain) {
    RecordingCanvas inner;
    inner.scaleFactor = 1.25f;
    inner.canvasWidth = 1200;
    ScaledCanvas middle(&inner, 1.5f);
    ScaledCanvas outer(&middle, 2.0f);
    // The reported scale takes in the inner canvas's own factor: 2 * 1.5 * 1.25 = 3.75. The width
    // is divided just by the two wrappers, 1200 / 3 = 400.
    EXPECT_FLOAT_EQ(outer.scale(), 3.0f * 1.25f);
    EXPECT_FLOAT_EQ(outer.width(), 400.0f);
    outer.drawRect(1, 1, 1, 1, 1, {});
    ASSERT_EQ(inner.calls.size(), 1u);
    // Position 1 arrives as 3 and not 3.75, because the inner canvas's own factor is not applied
    // to what is passed to it.
    EXPECT_FLOAT_EQ(inner.calls[0].x, 3.0f);
}

// A canvas that keeps only what it was last given, so that the scaled
// canvas's own allocations are all that is counted.
class LastCallCanvas : public Canvas2D {
public:
    float width() const override { return 100; }
    float height() const override { return 100; }
    void setClip(float x, float, float, float) override { last = x; }
    void clearClip() override { last = 0; }
    void drawTile(UTexture*, uint8_t, bool, float x, float, float, float, float, float, float, float,
                  const CanvasColor&) override {
        last = x;
    }
    void drawRect(uint8_t, float x, float, float, float, const CanvasColor&) override { last = x; }
    void drawLine(float x1, float, float, float, const CanvasColor&) override { last = x1; }
    float scale() const override { return 1; }
    // The x of the latest draw or clip call, or 0 after clearClip.
    float last = 0;
};

TEST(ScaledCanvas, DestroyingItLeavesTheInnerCanvasAndNoCallAllocates) {
    LastCallCanvas inner;
    auto scaled = std::make_unique<ScaledCanvas>(&inner, 2.0f);
    // Read after the scaled canvas is made, so its own allocation is not counted. The recording
    // canvas would not do here, as its growing list of calls allocates.
    const uint64_t before = allocationCount();
    for (int i = 0; i < 100; ++i) {
        scaled->drawTile(nullptr, 1, false, float(i), 0, 1, 1, 0, 0, 1, 1, {});
        scaled->drawRect(1, float(i), 0, 1, 1, {});
        scaled->drawLine(float(i), 0, 1, 1, {});
        scaled->setClip(float(i), 0, 1, 1);
        scaled->clearClip();
    }
    EXPECT_EQ(allocationCount(), before);
    scaled.reset();
    // The inner canvas still works after the wrapper is gone, and 7 arrives unscaled because it is
    // called directly.
    inner.drawRect(1, 7, 0, 1, 1, {});
    EXPECT_EQ(inner.last, 7.0f);
    EXPECT_EQ(inner.width(), 100.0f);
}

} // namespace
} // namespace vc::test
