/*
 * Checks the water and ice textures in two ways. Some tests set properties on texture objects,
 * call update with chosen times and read the state the table keeps for that texture; the others
 * fill a bare state by hand and run single steps on it, with no clock involved. For water, drops
 * write into a grid of heights and the water step turns that grid into the image. For ice, a
 * source and a glass picture are combined at a moving position. Scripted random numbers outlive
 * the call that sets them, so they have to be cleared after use.
 */
#include "tests/resources/procedural/procedural_fixture.h"

#include <cmath>
#include <vector>

namespace vc::test {
namespace {

using Drop = std::array<uint8_t, 8>;

// A 64 x 64 wave state with rest heights and one drop.
FireSimulation waveState(const Drop& drop) {
    FireSimulation s = bareState(3, 64, 64);
    // The grid has half as many cells as the image has texels: 64 rows of 32 cells, 2048 bytes.
    // Still water is 128, so a cell with another value was reached by a drop or a wave.
    s.heights.assign(64 * 64 / 2, 128);
    s.drops[0] = drop;
    s.dropCount = 1;
    return s;
}

// Grid cell (column, row) of a 64-wide state.
uint8_t cell(const FireSimulation& s, int column, int row) {
    // The stride of 32 holds only for a 64-wide state. A drop's y counts pairs of rows, so a drop
    // at (3, 2) is looked for in column 3, rows 4 and 5.
    return s.heights[size_t(row * 32 + column)];
}

using WaterSetup = ProceduralTest;

TEST_F(WaterSetup, HeightsRestAndDropCountIsClamped) {
    // A negative count becomes 0 and one above the 256 drop slots becomes 256; 5 passes through
    // unchanged.
    for (auto [numDrops, count] : {std::pair{-1, 0}, std::pair{5, 5}, std::pair{300, 256}}) {
        SCOPED_TRACE(numDrops);
        UTexture* wave = texture("WaveTexture", 64, 64);
        set<int32_t>(wave, "NumDrops", numDrops);
        // Only one byte is written, the first of the first drop, which is why drops[0][0] is the
        // byte compared below.
        set<uint8_t>(wave, "Drops", 17);
        FireSimulation s;
        FireSimulation::setupFromProperties(s, wave);
        EXPECT_EQ(s.heights, std::vector<uint8_t>(64 * 32, 128));
        EXPECT_EQ(s.dropCount, count);
        EXPECT_EQ(s.drops[0][0], 17) << "the Drops bytes are copied";
    }
}

TEST_F(WaterSetup, WaveWithoutDropsTurnsUniformAtItsFirstStep) {
    UTexture* wave = texture("WaveTexture", 64, 64);
    set<uint8_t>(wave, "WaveAmp", 100);
    set<uint8_t>(wave, "PhongRange", 40);
    set<uint8_t>(wave, "PhongSize", 30);
    set<uint8_t>(wave, "BumpMapLight", 64);
    set<float>(wave, "MaxFrameRate", 30.0f);
    ASSERT_TRUE(update(wave, 0.0));
    EXPECT_EQ(rgba, std::vector<uint8_t>(64 * 64 * 4, 0)) << "before the first step";
    // At 30 frames a second a frame lasts 0.033 s, so 0.05 s lies between one frame and two and
    // exactly one step is expected.
    ASSERT_TRUE(update(wave, 0.05));
    const FireSimulation* s = table.find(wave);
    EXPECT_EQ(s->stepCount, 1);
    // Index 512 is four times the rest height 128. The entry must not be 0, or the uniform image
    // could not be told from the blank one before the step.
    EXPECT_NE(s->table[512], 0);
    EXPECT_EQ(s->image, std::vector<uint8_t>(64 * 64, s->table[512]));
}

TEST(WaterDrops, StillDropWritesItsTwoCellsEveryStep) {
    FireSimulation s = waveState({0, 0, 3, 2, 0, 0, 0, 200});
    for (int step = 0; step < 3; ++step) {
        // The drop has to run before the cells are read and again after each water step, because
        // the step moves the heights on. The height written here is the drop's last byte, 200.
        s.runDrops();
        EXPECT_EQ(cell(s, 3, 4), 200) << step;
        EXPECT_EQ(cell(s, 3, 5), 200) << step;
        s.stepWater();
    }
}

TEST(WaterDrops, PeriodicDropFiresWhenItsCounterWraps) {
    FireSimulation s = waveState({18, 10, 3, 2, 0, 0, 0, 64});
    std::vector<int> fired;
    for (int step = 1; step <= 9; ++step) {
        // No water step runs here, so a 10 written earlier would stay in the grid and count as a
        // new firing. Resetting the heights leaves just this step's write.
        std::fill(s.heights.begin(), s.heights.end(), uint8_t(128));
        s.runDrops();
        if (cell(s, 3, 4) == 10) {
            fired.push_back(step);
            EXPECT_EQ(cell(s, 3, 5), 245);
        }
    }
    // Gaining 64 a step, a byte wraps at steps 4 and 8, since 4 x 64 = 256. The drop also fires
    // one step later, when the sum is back at 64, and for the same reason at step 1. The second
    // cell gets the complement, 255 - 10 = 245.
    EXPECT_EQ(fired, (std::vector<int>{1, 4, 5, 8, 9}));
}

TEST(WaterDrops, RainDrawsThreeWordsWhenItFires) {
    // The first word decides whether the drop fires: 16 does and 3 does not, and then no further
    // words are drawn. When it fires, the second word places it in y and the third in x, so the
    // order of the script matters.
    for (auto [script, draws] : {std::pair{std::vector<uint32_t>{16, 128, 64}, 3}, std::pair{std::vector<uint32_t>{3}, 1}}) {
        FireSimulation s = waveState({16, 10, 3, 2, 0, 0, 0, 8});
        setProceduralRandomScript(script);
        // The call count keeps running across tests, so only the difference over this one call
        // means anything.
        const uint64_t before = proceduralRandomCalls();
        s.runDrops();
        EXPECT_EQ(proceduralRandomCalls() - before, uint64_t(draws));
        if (draws == 3) {
            // py = 2 + (128 * 8 >> 8) = 6, px = 3 + (64 * 8 >> 8) = 5: cells (5, 12) and (5, 13).
            EXPECT_EQ(cell(s, 5, 12), 10);
            EXPECT_EQ(cell(s, 5, 13), 245);
        }
    }
    // These tests have no fixture to clean up after them, so the script is cleared by hand.
    setProceduralRandomScript({});
}

TEST(WaterDrops, UnusedTypesDoNothing) {
    for (int type = 20; type < 256; ++type) {
        if (type == 64 || type == 65) continue;
        SCOPED_TRACE(type);
        // The last four bytes are all nonzero, so a type that moved a counter or a position would
        // change the drop and be caught even if it wrote no height.
        const Drop drop{uint8_t(type), 10, 3, 2, 4, 5, 6, 7};
        FireSimulation s = waveState(drop);
        const uint64_t before = proceduralRandomCalls();
        s.runDrops();
        ASSERT_EQ(s.heights, std::vector<uint8_t>(64 * 32, 128));
        ASSERT_EQ(s.drops[0], drop);
        ASSERT_EQ(proceduralRandomCalls(), before);
    }
}

TEST(WaterDrops, ShapesAndCircles) {
    struct Case {
        Drop drop;
        std::vector<std::pair<int, int>> cells;
        Drop after;
    };
    // Each case lists cells that must hold the depth 50 and the drop's bytes after one run. Only
    // the circling drop changes its own bytes; its py = 2 + 7 = 9 gives rows 18 and 19.
    const Case cases[] = {
        // Line along x: n = d >> 1 = 2, k from 0 to 2.
        {{8, 50, 3, 2, 0, 0, 0, 4}, {{3, 4}, {4, 4}, {5, 4}, {3, 5}, {5, 5}}, {8, 50, 3, 2, 0, 0, 0, 4}},
        // Down: rows 2, 3, 4 in drop units.
        {{9, 50, 3, 2, 0, 0, 0, 4}, {{3, 4}, {3, 6}, {3, 8}, {3, 9}}, {9, 50, 3, 2, 0, 0, 0, 4}},
        // A 2 x 2 square from (3, 2).
        {{17, 50, 3, 2, 0, 0, 0, 4}, {{3, 4}, {4, 4}, {3, 6}, {4, 7}}, {17, 50, 3, 2, 0, 0, 0, 4}},
        // Circling: a + 256 b gains c + 256 d = 0x4000, so b becomes 64: px = 3 + (255 >> 4), py = 2 + (127 >> 4).
        {{6, 50, 3, 2, 0, 0, 0, 64}, {{18, 18}, {18, 19}}, {6, 50, 3, 2, 0, 64, 0, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.drop[0]));
        FireSimulation s = waveState(c.drop);
        s.runDrops();
        // Only the listed cells are checked, so extra cells written by a shape would go unnoticed.
        for (auto [column, row] : c.cells)
            EXPECT_EQ(cell(s, column, row), 50) << column << "," << row;
        EXPECT_EQ(s.drops[0], c.after);
    }
}

TEST(WaterStep, BlocksShiftByOneTexelOnAlternateSteps) {
    // The odd step over a grid equals the even step over that grid moved by
    // one cell each way, drawn one texel up and left.
    FireSimulation odd = bareState(3, 16, 16), even = bareState(3, 16, 16);
    // Because 7 is odd, 256 neighbouring entries all differ, so a slightly wrong table index shows
    // up as a wrong texel.
    for (int j = 0; j < 1024; ++j)
        odd.table[j] = even.table[j] = uint8_t(j * 7 + 3);
    odd.heights.resize(128);
    even.heights.resize(128);
    uint32_t u = 99;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 8; ++c) {
            // A fixed seed keeps the grid the same on every run. The byte comes from the higher
            // bits, as the low bits of such a generator repeat quickly.
            u = u * 1103515245u + 12345u;
            odd.heights[size_t(r * 8 + c)] = uint8_t(u >> 16);
        }
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 8; ++c)
            even.heights[size_t(((r + 1) & 15) * 8 + ((c + 1) & 7))] = odd.heights[size_t(r * 8 + c)];
    // An odd parity selects the shifted step, while the even state keeps its initial parity. The
    // value counts up rather than toggling, hence 2 after the step.
    odd.waveParity = 1;
    odd.stepWater();
    even.stepWater();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(odd.image[size_t(y * 16 + x)], even.image[size_t(((y + 1) & 15) * 16 + ((x + 1) & 15))])
                << x << "," << y;
    EXPECT_EQ(odd.waveParity, 2);
}

TEST_F(WaterSetup, WetWithoutAmplitudeShowsItsSource) {
    UTexture* picture = texture("Engine.Texture", 16, 16);
    // Multiplying by 3 modulo 256 gives 256 different bytes, so any texel taken from the wrong
    // place changes the image.
    for (size_t k = 0; k < 256; ++k)
        picture->mips[0].data[k] = uint8_t(k * 3 + 1);
    UPalette* colours = palette(256);
    set<UObject*>(picture, "Palette", colours);
    UTexture* wet = texture("WetTexture", 16, 16);
    set<UObject*>(wet, "SourceTexture", picture);
    set<int32_t>(wet, "NumDrops", 1);
    set<uint8_t>(wet, "Drops", 5);
    EXPECT_TRUE(update(wet, 0.0));
    const FireSimulation* s = table.find(wet);
    EXPECT_EQ(s->image, picture->mips[0].data);
    EXPECT_EQ(s->palette, colours) << "the source's palette";
    // With an amplitude the rows bend.
    UTexture* bent = texture("WetTexture", 16, 16);
    set<UObject*>(bent, "SourceTexture", picture);
    // The same picture and drop as before, so the amplitude alone accounts for the difference.
    set<uint8_t>(bent, "WaveAmp", 255);
    set<int32_t>(bent, "NumDrops", 1);
    set<uint8_t>(bent, "Drops", 5);
    EXPECT_TRUE(update(bent, 0.0));
    EXPECT_NE(table.find(bent)->image, picture->mips[0].data);
}

using IceTest = ProceduralTest;

TEST_F(IceTest, PanningByStepsMovesOneTexelInSixtySteps) {
    UTexture* picture = texture("Engine.Texture", 16, 16);
    for (size_t k = 0; k < 256; ++k)
        picture->mips[0].data[k] = uint8_t(k);
    UTexture* pane = texture("Engine.Texture", 16, 16);
    UTexture* ice = texture("IceTexture", 16, 16);
    set<UObject*>(ice, "SourceTexture", picture);
    set<UObject*>(ice, "GlassTexture", pane);
    // A speed of 128 stands still; 129 is one unit above it and moves u by -1/60 a step. The pane
    // is all zeros and so adds no displacement of its own.
    set<uint8_t>(ice, "HorizPanSpeed", 129);
    set<uint8_t>(ice, "VertPanSpeed", 128);
    update(ice, 0.0);
    const FireSimulation* s = table.find(ice);
    EXPECT_NEAR(s->uDisplace, -2.0 / 120, 1e-6);
    EXPECT_EQ(s->image, picture->mips[0].data);
    // With the update at time 0 this makes 60 steps of 1/60 texel. The state pointer taken earlier
    // is read again afterwards, so the table must keep the state at the same address.
    for (int k = 1; k < 60; ++k)
        update(ice, k);
    EXPECT_NEAR(s->uDisplace, -1.0, 1e-4);
    EXPECT_EQ(s->uPosition, s->uDisplace);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(s->image[size_t(y * 16 + x)], picture->mips[0].data[size_t(y * 16 + ((x + 15) & 15))]);
}

TEST_F(IceTest, RealTimeIceMovesByElapsedTimeAndNeverSteps) {
    UTexture* picture = texture("Engine.Texture", 16, 16);
    UTexture* ice = texture("IceTexture", 16, 16);
    set<UObject*>(ice, "SourceTexture", picture);
    set<UObject*>(ice, "GlassTexture", picture);
    set<uint8_t>(ice, "TimeMethod", 1);
    set<uint8_t>(ice, "HorizPanSpeed", 129);
    set<uint8_t>(ice, "VertPanSpeed", 126);
    set<uint8_t>(ice, "PrimeCount", 5);
    EXPECT_TRUE(update(ice, 1.0));
    // Only the half second since the first update counts: 0.5 x 120 = 60. The two axes have
    // opposite signs: u at 129 goes to -1, and v at 126, two units below rest, goes to -2.
    EXPECT_TRUE(update(ice, 1.5));
    const FireSimulation* s = table.find(ice);
    EXPECT_EQ(s->stepCount, 0);
    EXPECT_EQ(s->primedCount, 0);
    EXPECT_FLOAT_EQ(s->masterCount, 60.0f);
    EXPECT_FLOAT_EQ(s->uDisplace, -1.0f);
    EXPECT_FLOAT_EQ(s->vDisplace, -2.0f);
}

TEST_F(IceTest, MissingGlassShowsTheSourceEnlargedAndStill) {
    UTexture* picture = texture("Engine.Texture", 8, 8);
    for (size_t k = 0; k < 64; ++k)
        picture->mips[0].data[k] = uint8_t(k + 1);
    UTexture* ice = texture("IceTexture", 16, 16);
    set<UObject*>(ice, "SourceTexture", picture);
    set<uint8_t>(ice, "HorizPanSpeed", 200);
    for (double time : {0.0, 1.0, 2.0, 3.0})
        EXPECT_TRUE(update(ice, time));
    const FireSimulation* s = table.find(ice);
    // Each source texel covers a 2 x 2 block: texel (5, 3) shows source texel (2, 1), whose value
    // is 11. The panning speed of 200 must have no effect.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(s->image[size_t(y * 16 + x)], picture->mips[0].data[size_t((y >> 1) * 8 + (x >> 1))]);
}

TEST_F(IceTest, ChainReferringTwiceUpdatesEachLinkOncePerTime) {
    // Each ice texture takes the next as both source and glass: without the
    // check for sources already at this time the work doubles per link.
    UTexture* picture = texture("Engine.Texture", 16, 16);
    std::vector<UTexture*> chain;
    for (int k = 0; k < 40; ++k)
        chain.push_back(texture("IceTexture", 16, 16));
    for (size_t k = 0; k < chain.size(); ++k) {
        UTexture* next = k + 1 < chain.size() ? chain[k + 1] : picture;
        set<UObject*>(chain[k], "SourceTexture", next);
        set<UObject*>(chain[k], "GlassTexture", next);
    }
    // Only the front texture is updated; the others are reached through their references. With two
    // references per link, 40 links would otherwise mean about 2^40 updates.
    for (double time : {0.0, 1.0})
        EXPECT_TRUE(update(chain.front(), time));
    // The links within the depth bound were brought to the last time.
    for (size_t k = 0; k <= 32; ++k)
        ASSERT_EQ(table.find(chain[k])->lastTime, 1.0) << k;
}

TEST(IceMotion, CompositesMoveTheGlassOrTheSource) {
    for (bool moveIce : {true, false}) {
        SCOPED_TRACE(moveIce);
        FireSimulation s = bareState(5, 8, 8);
        s.source.resize(64);
        s.glass.resize(64);
        for (int k = 0; k < 64; ++k) {
            s.source[size_t(k)] = uint8_t(k);
            s.glass[size_t(k)] = uint8_t((k * 5) % 3);
        }
        // Style 9 adds no offset, and the rest speeds with zero elapsed time leave the position as
        // set, so only the compositing is tested.
        s.panningStyle = 9;
        s.horizPanSpeed = s.vertPanSpeed = 128;
        s.uPosition = 3.0f;
        s.vPosition = 10.0f;
        s.moveIce = moveIce;
        s.moveIceBy(0.0f);
        // The position wraps at the size of 8, so v = 10 & 7 = 2. For texel (0, 0), moving the
        // glass reads glass[19] = 2 and gives source[2]; moving the source gives source[19].
        const int u = 3, v = 2;
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 8; ++k) {
                const int expected = moveIce ? s.source[size_t(j * 8 + ((k + s.glass[size_t(((j + v) & 7) * 8 + ((k + u) & 7))]) & 7))]
                                             : s.source[size_t(((j + v) & 7) * 8 + ((k + u + s.glass[size_t(j * 8 + k)]) & 7))];
                ASSERT_EQ(s.image[size_t(j * 8 + k)], expected) << k << "," << j;
            }
    }
}

TEST(IceMotion, PanningStylesAddTheirOffsets) {
    // K = 0.0012 x 1000 = 1.2 and A = 10: sin K x A = 9.32, cos K x A = 3.62,
    // cos(1000 x 0.0011) x A = 4.54.
    const std::tuple<uint8_t, float, float> cases[] = {
        {0, 0, 0}, {1, 9, 4}, {2, 9, 5}, {3, 5, 0}, {4, 0, 2}, {5, 7, 7},
    };
    for (auto [style, u, v] : cases) {
        SCOPED_TRACE(int(style));
        FireSimulation s = bareState(5, 8, 8);
        s.panningStyle = style;
        s.horizPanSpeed = s.vertPanSpeed = 128;
        s.masterCount = 1000.0f;
        // A is one more than the amplitude, so 9 gives the 10 used above.
        s.amplitude = 9;
        // Starting at 7 tells the styles apart: 0 to 4 compute the position anew, while 5 leaves
        // it where it was.
        s.uPosition = s.vPosition = 7.0f;
        s.moveIceBy(0.0f);
        EXPECT_EQ(s.uPosition, u);
        EXPECT_EQ(s.vPosition, v);
    }
}

} // namespace
} // namespace vc::test
