/*
 * Checks the fire simulation from single sparks up to whole textures. Hand-computed cases run one
 * spark under scripted random draws, so its plots, its changed record and its number of draws are
 * exact. Further tests step the whole simulation, where sparks plot into the image before the heat
 * flow averages it. The last group sets up fire textures from properties, including one that is
 * saved and reloaded. A random script outlives the test that sets it, so those tests clear it at
 * their end.
 */
#include "engine/resources/texture.h"
#include "tests/resources/procedural/procedural_fixture.h"

#include <algorithm>
#include <optional>
#include <set>

namespace vc::test {
namespace {

using Spark = std::array<uint8_t, 8>;

// A 16 x 16 fire state whose image is all 0xEE, so that plots of 0 show.
FireSimulation fireState(int32_t width = 16, int32_t height = 16) {
    FireSimulation s = bareState(1, width, height);
    std::fill(s.image.begin(), s.image.end(), uint8_t(0xEE));
    s.buildHeatTable(255);
    return s;
}

// One spark's input and what a single run is expected to change. The defaults describe a run that
// spawns nothing and keeps its spark.
struct SparkCase {
    SparkCase(Spark in, std::vector<uint32_t> random, Spark out, std::vector<std::pair<int, uint8_t>> plots,
              int draws, std::optional<Spark> spawned = std::nullopt, int count = 1)
        : in(in), random(std::move(random)), out(out), plots(std::move(plots)), draws(draws), spawned(spawned),
          count(count) {}
    // Bytes 0 to 3 are kind, heat, x and y. The use of bytes 4 to 7 depends on the kind; kind 2,
    // for one, adds byte 7 to the heat: 100 + 40 = 140.
    Spark in;
    // Handed out one word per draw. Draws beyond the script return 0, which could pass unnoticed,
    // so draws is checked as well.
    std::vector<uint32_t> random;
    // Slot 0 after the run. For kind 32 with heat 50, the heat drops by 5 to 45, byte 4 at 127
    // takes x from 3 to 4, and byte 5 at 129 counts as -127 and takes y from 4 to 3.
    Spark out;
    // Texel index, y * 16 + x, and the value plotted there. For kind 1, 16 * 128 / 256 = 8 and 32
    // * 64 / 256 = 8 shift the plot from (3, 4) to (11, 12), which is texel 12 * 16 + 11 = 203.
    std::vector<std::pair<int, uint8_t>> plots;
    int draws;
    // Expected record in slot 1. When it is set, the test expects 2 active sparks and does not
    // look at count.
    std::optional<Spark> spawned;
    // 0 stands for a spark removed by its own run. Its slot keeps the changed record: heat 3 less
    // 5 wraps to the 254 listed in out.
    int count;
};

// One run of each kind from the table of kinds, worked out by hand. The
// spark sits at (3, 4) (texel 67) of a 16 x 16 fire with room for 8 sparks.
TEST(FireSparks, EachKindPlotsChangesAndDraws) {
    // The numbers also fix the order inside a run. Kind 2 plots the old heat 100 and then stores
    // 140, while kinds 32 and 33 subtract first and plot the result, 45 and 60. Kinds that both
    // move their spark and plot do so at the texel being left, so the plot stays at 67.
    const SparkCase cases[] = {
        {{0, 100, 3, 4, 10, 20, 30, 40}, {77}, {0, 100, 3, 4, 10, 20, 30, 40}, {{67, 77}}, 1},
        {{1, 100, 3, 4, 16, 32, 30, 40}, {128, 64}, {1, 100, 3, 4, 16, 32, 30, 40}, {{203, 100}}, 2},
        {{2, 100, 3, 4, 10, 20, 30, 40}, {}, {2, 140, 3, 4, 10, 20, 30, 40}, {{67, 100}}, 0},
        {{3, 200, 3, 4, 10, 20, 30, 100}, {9}, {3, 9, 3, 4, 10, 20, 30, 100}, {{67, 200}}, 1},
        {{4, 100, 3, 4, 10, 20, 30, 40}, {5, 11, 12}, {4, 100, 3, 4, 10, 20, 30, 40}, {}, 3,
         Spark{32, 100, 3, 4, 11, 12, 30, 40}, 2},
        {{5, 100, 3, 4, 10, 20, 30, 40}, {5, 70}, {5, 100, 3, 4, 10, 20, 30, 40}, {}, 2,
         Spark{33, 100, 3, 4, 7, 129, 0, 2}, 2},
        {{6, 100, 3, 4, 10, 20, 30, 40}, {63, 200}, {6, 100, 3, 4, 10, 20, 30, 40}, {}, 2,
         Spark{34, 100, 3, 4, 9, 0, 50, 0}, 2},
        {{7, 100, 3, 4, 10, 20, 30, 40}, {0, 10}, {7, 100, 3, 4, 10, 20, 30, 40}, {}, 2,
         Spark{34, 100, 3, 4, 73, 227, 30, 0}, 2},
        {{8, 100, 3, 4, 10, 20, 30, 40}, {0, 10}, {8, 100, 3, 4, 10, 20, 30, 40}, {}, 2,
         Spark{34, 100, 3, 4, 138, 227, 30, 0}, 2},
        {{9, 100, 3, 4, 64, 100, 30, 40}, {}, {9, 100, 3, 4, 104, 100, 30, 40}, {{70, 227}}, 0},
        {{10, 100, 3, 4, 64, 100, 30, 40}, {}, {10, 100, 3, 4, 104, 100, 30, 40}, {}, 0},
        {{11, 100, 3, 4, 0, 64, 5, 6}, {}, {11, 100, 3, 4, 5, 70, 5, 6}, {{116, 255}}, 0},
        {{12, 100, 3, 4, 192, 100, 30, 40}, {}, {12, 100, 3, 4, 232, 100, 30, 40}, {{67, 227}}, 0},
        {{13, 100, 3, 4, 10, 20, 30, 40}, {63}, {13, 100, 3, 4, 10, 20, 30, 40}, {}, 1,
         Spark{33, 100, 3, 4, 10, 20, 0, 40}, 2},
        {{14, 100, 3, 4, 10, 20, 30, 40}, {63}, {14, 100, 3, 4, 10, 20, 30, 40}, {}, 1,
         Spark{42, 100, 3, 4, 10, 20, 0, 40}, 2},
        {{15, 100, 3, 4, 10, 20, 30, 40}, {5, 6, 3, 1, 2, 7}, {15, 100, 5, 15, 40, 20, 30, 40}, {}, 6,
         Spark{39, 100, 8, 10, 0, 10, 20, 40}, 2},
        {{16, 100, 3, 4, 10, 20, 30, 40}, {19, 2, 3, 50, 60, 1, 12, 0}, {16, 100, 8, 4, 10, 20, 30, 40}, {}, 8,
         Spark{38, 100, 5, 7, 50, 60, 30, 0}, 2},
        {{17, 100, 3, 4, 10, 20, 32, 40}, {100, 128, 64, 200}, {17, 100, 3, 4, 10, 20, 32, 40}, {}, 4,
         Spark{35, 0, 3, 12, 73, 129, 255, 0}, 2},
        {{18, 100, 3, 4, 10, 20, 30, 40}, {1, 2, 130, 0, 0}, {18, 100, 3, 4, 10, 20, 30, 40}, {}, 5,
         Spark{35, 0, 4, 6, 3, 129, 255, 0}, 2},
        {{19, 100, 3, 4, 10, 20, 30, 40}, {1, 2, 40, 0, 0}, {19, 100, 3, 4, 10, 20, 30, 40}, {}, 5,
         Spark{36, 0, 4, 6, 249, 129, 0, 0}, 2},
        {{20, 100, 3, 4, 10, 20, 30, 40}, {1, 2, 0, 0, 0, 0}, {20, 100, 3, 4, 10, 20, 30, 40}, {}, 6,
         Spark{37, 0, 4, 6, 10, 20, 40, 0}, 2},
        {{21, 100, 3, 4, 10, 20, 32, 40}, {128, 64}, {21, 100, 3, 4, 10, 20, 32, 40}, {}, 2,
         Spark{37, 0, 3, 12, 10, 20, 40, 0}, 2},
        {{22, 100, 3, 4, 10, 20, 30, 40}, {}, {22, 100, 3, 4, 10, 20, 30, 40}, {{67, 20}}, 0},
        {{23, 100, 3, 4, 4, 2, 1, 40}, {0, 0, 0, 0, 0}, {23, 100, 3, 4, 4, 2, 0, 40},
         {{67, 100}, {68, 100}, {85, 100}, {86, 100}}, 5},
        {{24, 100, 3, 4, 4, 2, 0, 50}, {60, 3}, {24, 100, 3, 4, 4, 2, 4, 50}, {}, 2},
        {{25, 100, 3, 4, 10, 20, 16, 10}, {10, 64, 0, 0, 0, 0, 0, 0, 0}, {25, 100, 3, 4, 10, 20, 16, 10},
         {{51, 89}, {52, 78}, {53, 67}, {54, 57}, {55, 46}, {56, 35}}, 9},
        {{26, 100, 3, 4, 10, 20, 30, 40}, {}, {26, 100, 3, 4, 40, 20, 30, 40}, {}, 0,
         Spark{39, 100, 3, 4, 0, 10, 20, 40}, 2},
        {{27, 100, 3, 4, 10, 20, 30, 40}, {19, 1, 2, 50, 60, 0, 0}, {27, 100, 3, 4, 10, 20, 30, 40}, {}, 7,
         Spark{43, 100, 4, 6, 50, 0, 30, 60}, 2},
        {{28, 100, 3, 4, 10, 20, 30, 40}, {}, {28, 100, 3, 4, 50, 20, 30, 40}, {}, 0,
         Spark{40, 100, 3, 4, 10, 20, 30, 2}, 2},
        {{29, 100, 3, 4, 64, 20, 5, 40}, {}, {29, 100, 3, 4, 69, 20, 5, 40}, {{70, 159}}, 0},
        {{30, 100, 3, 4, 10, 192, 30, 6}, {}, {30, 100, 3, 4, 10, 198, 30, 6}, {{67, 159}}, 0},
        {{31, 100, 3, 4, 10, 20, 30, 40}, {}, {31, 100, 3, 4, 10, 20, 30, 40}, {}, 0},
        {{32, 50, 3, 4, 127, 129, 30, 40}, {5, 5}, {32, 45, 4, 3, 127, 129, 30, 40}, {{67, 45}}, 2},
        // Heat 3 is removed; heat 5 plots 0 and lives on.
        {{32, 3, 3, 4, 0, 0, 30, 40}, {}, {32, 254, 3, 4, 0, 0, 30, 40}, {}, 0, std::nullopt, 0},
        {{32, 5, 3, 4, 0, 0, 30, 40}, {0, 0}, {32, 0, 3, 4, 0, 0, 30, 40}, {{67, 0}}, 2},
        {{33, 100, 3, 4, 0, 0, 30, 40}, {0, 0}, {33, 60, 3, 4, 0, 0, 30, 40}, {{67, 60}}, 2},
        // The subtraction wraps: heat 10 less d 20 is 246.
        {{33, 10, 3, 4, 0, 0, 30, 20}, {0, 0}, {33, 246, 3, 4, 0, 0, 30, 20}, {{67, 246}}, 2},
        {{34, 100, 3, 4, 0, 121, 30, 40}, {0, 0}, {34, 100, 3, 5, 0, 124, 29, 40}, {{67, 100}}, 2},
        {{35, 100, 3, 4, 5, 20, 200, 40}, {2}, {35, 100, 4, 2, 5, 20, 197, 40}, {{67, 197}}, 1},
        {{36, 100, 3, 4, 251, 20, 100, 40}, {2}, {36, 100, 2, 2, 251, 20, 104, 40}, {{67, 104}}, 1},
        {{37, 100, 3, 4, 0, 0, 100, 40}, {0, 0}, {37, 100, 3, 4, 0, 0, 104, 40}, {{67, 104}}, 2},
        {{38, 100, 3, 4, 0, 0, 0, 40}, {}, {38, 100, 3, 4, 0, 0, 255, 40}, {}, 0, std::nullopt, 0},
        {{39, 100, 3, 4, 0, 0, 5, 16}, {5, 0}, {39, 100, 4, 3, 0, 1, 4, 16}, {{67, 100}}, 2},
        {{40, 100, 3, 4, 0, 129, 5, 7}, {5, 5}, {40, 100, 4, 3, 7, 129, 4, 7}, {{67, 100}}, 2},
        {{41, 100, 3, 4, 0, 0, 30, 40}, {0, 0}, {41, 70, 3, 4, 0, 0, 30, 40}, {{67, 70}}, 2},
        {{42, 100, 3, 4, 0, 120, 30, 40}, {0, 0}, {42, 60, 3, 5, 0, 123, 30, 40}, {{67, 60}}, 2},
        {{43, 100, 3, 4, 121, 20, 5, 0}, {0, 5}, {43, 100, 3, 3, 128, 20, 4, 0}, {{67, 100}}, 2},
    };
    for (const SparkCase& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.in[0]) + " heat " + std::to_string(c.in[1]));
        FireSimulation s = fireState();
        s.stepCount = 1;
        s.sparks.assign(8, Spark{});
        s.sparkLimit = 8;
        s.sparkCount = 1;
        s.sparks[0] = c.in;
        // Cases without draws still get a script, so an unexpected draw yields a fixed word and is
        // then reported by the call count.
        setProceduralRandomScript(c.random.empty() ? std::vector<uint32_t>{0xDEAD} : c.random);
        const uint64_t before = proceduralRandomCalls();
        // Calling runSpark directly leaves out the heat flow of stepFire, so the image departs
        // from 0xEE only where the spark plotted.
        s.runSpark(0);
        EXPECT_EQ(proceduralRandomCalls() - before, uint64_t(c.draws));
        EXPECT_EQ(s.sparks[0], c.out);
        EXPECT_EQ(s.sparkCount, c.spawned ? 2 : c.count);
        if (c.spawned) {
            EXPECT_EQ(s.sparks[1], *c.spawned);
        }
        std::vector<uint8_t> expected(256, 0xEE);
        for (auto [at, value] : c.plots)
            expected[size_t(at)] = value;
        EXPECT_EQ(s.image, expected);
    }
    setProceduralRandomScript({});
}

TEST(FireSparks, PassOrderSpawningAndRemoval) {
    // A spark spawned during the pass runs in it.
    FireSimulation s = fireState();
    s.sparks.assign(4, Spark{});
    s.sparkLimit = 4;
    s.sparkCount = 1;
    // Kind 26 makes no draws itself and spawns a kind 39 spark whose byte 6 is the parent's byte
    // 5, here 5. The new spark's own run lowers that to 4 and takes both scripted draws.
    s.sparks[0] = {26, 100, 3, 4, 0, 5, 0, 0};
    setProceduralRandomScript({0, 0});
    uint64_t before = proceduralRandomCalls();
    s.stepFire();
    EXPECT_EQ(s.sparkCount, 2);
    EXPECT_EQ(s.sparks[1][6], 4) << "the new spark counted down in its first pass";
    EXPECT_EQ(proceduralRandomCalls() - before, 2u);

    // Spawning stops at the limit, and a full list makes no spawn draws.
    s = fireState();
    s.sparks.assign(4, Spark{});
    s.sparkLimit = 4;
    s.sparkCount = 3;
    // Only the first of these can spawn: its new kind 32 spark fills slot 3 and brings the count
    // to the limit of 4.
    s.sparks[0] = s.sparks[1] = s.sparks[2] = {4, 100, 3, 4, 0, 0, 0, 0};
    setProceduralRandomScript({0, 0, 0, 0, 0});
    before = proceduralRandomCalls();
    s.stepFire();
    EXPECT_EQ(s.sparkCount, 4);
    EXPECT_EQ(proceduralRandomCalls() - before, 5u) << "three for the spawn, two for the spawned spark's drift";

    // A removed spark's slot takes the last active spark, which does not run in this pass.
    s = fireState();
    s.sparks.assign(4, Spark{});
    s.sparkLimit = 4;
    s.sparkCount = 2;
    s.sparks[0] = {38, 100, 3, 4, 0, 0, 0, 0};
    s.sparks[1] = {2, 100, 5, 5, 0, 0, 0, 9};
    s.stepFire();
    EXPECT_EQ(s.sparkCount, 1);
    // Kind 2 adds its byte 7 to the heat when it runs, which would give 109. Heat 100 shows that
    // the moved spark was skipped.
    EXPECT_EQ(s.sparks[0], (Spark{2, 100, 5, 5, 0, 0, 0, 9}));
    setProceduralRandomScript({});
}

TEST(FireSparks, BoltsRunAlongTheirLongerAxisFromTheRightEnd) {
    setProceduralRandomScript(std::vector<uint32_t>(16, 0));
    FireSimulation flat = fireState();
    // cx 8 exceeds cy 3, so the bolt runs along x with one plot per column: 8 plots in 8 different
    // columns. Heat 200 at both ends sets the plots apart from the 0xEE background.
    flat.drawBolt(3, 4, 8, 3, 200, 200);
    std::set<int> columns;
    int plotted = 0;
    for (int k = 0; k < 256; ++k)
        if (flat.image[size_t(k)] != 0xEE) {
            ++plotted;
            columns.insert(k % 16);
        }
    EXPECT_EQ(plotted, 8);
    EXPECT_EQ(columns.size(), 8u);

    // cx 9 (negative 9) and cy 2 is the bolt from the far end with cx 8 and cy 3 (negative 3).
    FireSimulation reversed = fireState(), direct = fireState();
    // The script is set again before the second bolt so that both get the same words. The direct
    // bolt starts where the reversed one ends, at 12 - 9 = 3 and 4 + 2 = 6, and the two end heats
    // trade places.
    setProceduralRandomScript({3, 50, 7, 90, 12, 200, 31, 0, 66});
    reversed.drawBolt(12, 4, 9, 2, 40, 160);
    setProceduralRandomScript({3, 50, 7, 90, 12, 200, 31, 0, 66});
    direct.drawBolt(3, 6, 8, 3, 160, 40);
    EXPECT_EQ(reversed.image, direct.image);
    // Rules out that the images are equal merely because neither bolt plotted.
    EXPECT_NE(direct.image, fireState().image);
    setProceduralRandomScript({});
}

TEST(FireSparks, CaptureRepeatsUntilTheLastCaptureSparkIsGone) {
    FireSimulation s = fireState();
    std::fill(s.image.begin(), s.image.end(), uint8_t(0));
    s.sparks.assign(4, Spark{});
    s.sparkLimit = 4;
    s.sparkCount = 1;
    // Byte 4 is the value that capture writes to the image; byte 5 is what the spark plots and
    // what capture overwrites. 99 and 0 keep the two apart.
    s.sparks[0] = {22, 0, 3, 4, 99, 0, 0, 0};
    s.stepFire();
    // The spark plotted its b (0); the flow made that 1; capture reads 1 and writes a.
    EXPECT_EQ(s.sparks[0][5], 1);
    EXPECT_EQ(s.image[67], 99);
    EXPECT_TRUE(s.capturePending);
    s.stepFire();
    EXPECT_TRUE(s.capturePending);
    // The record stays in slot 0 but is inactive now. A step without an active capture spark ends
    // the capturing, so the spark brought back below keeps its 77.
    s.sparkCount = 0;
    s.stepFire();
    EXPECT_FALSE(s.capturePending);
    s.sparkCount = 1;
    s.sparks[0][5] = 77;
    s.stepFire();
    EXPECT_FALSE(s.capturePending);
    EXPECT_EQ(s.sparks[0][5], 77) << "no capture once it stopped";
}

TEST(FireHeat, TableAddsOrCools) {
    // Averaging leaves a uniform image as it is, so the table's effect shows alone: 255 turns 0
    // into 1 and then 2, while 239 leaves 0 at 0.
    for (auto [renderHeat, after1, after2] : {std::tuple{255, 1, 2}, std::tuple{239, 0, 0}}) {
        SCOPED_TRACE(renderHeat);
        FireSimulation s = bareState(1, 16, 16);
        s.buildHeatTable(uint8_t(renderHeat));
        s.stepFire();
        EXPECT_EQ(s.image, std::vector<uint8_t>(256, uint8_t(after1)));
        s.stepFire();
        EXPECT_EQ(s.image, std::vector<uint8_t>(256, uint8_t(after2)));
    }
}

TEST(FireHeat, HeatRisesOneOrTwoRowsAndWraps) {
    struct Case {
        bool rising;
        int x, y;
        std::set<std::pair<int, int>> warmed;
    };
    // A texel averages its left neighbour, itself, its right neighbour and the texel below, so
    // heat at (6, 5) reaches (5, 5), (6, 5), (7, 5) and (6, 4). With rising set, the result lands
    // one row higher. From (0, 0), the column to the left wraps to 15 and so does the row above.
    const Case cases[] = {
        {false, 6, 5, {{5, 5}, {6, 5}, {7, 5}, {6, 4}}},
        {true, 6, 5, {{5, 4}, {6, 4}, {7, 4}, {6, 3}}},
        {false, 0, 0, {{15, 0}, {0, 0}, {1, 0}, {0, 15}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rising) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
        FireSimulation s = bareState(1, 16, 16);
        // 239 keeps cold texels at 0, so a texel that is nonzero after the step got its heat from
        // the hot one.
        s.buildHeatTable(239);
        s.rising = c.rising;
        s.image[size_t(c.y * 16 + c.x)] = 200;
        s.stepFire();
        std::set<std::pair<int, int>> warmed;
        for (int k = 0; k < 256; ++k)
            if (s.image[size_t(k)] != 0) warmed.insert({k % 16, k / 16});
        EXPECT_EQ(warmed, c.warmed);
    }
}

using FireSetup = ProceduralTest;

TEST_F(FireSetup, SparkListSizes) {
    struct Case {
        int32_t limit, num;
        std::vector<uint8_t> types;
        int32_t wantLimit, wantCount;
        size_t wantRecords;
        std::vector<uint8_t> wantTypes;
    };
    const std::vector<uint8_t> ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The second case shows the trimming. Limit 2 becomes 4. Kind 32 in slot 0 gives way to the
    // last spark, 34, then to 33, then to 7, and the list shrinks from 10 to 7. Cutting it to 4
    // leaves 7, 1, 2, 3. A negative count becomes 0, and a huge limit becomes 8192.
    const Case cases[] = {
        {100, 10, ten, 100, 10, 100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {2, 10, {32, 1, 2, 3, 4, 5, 6, 7, 33, 34}, 4, 4, 4, {7, 1, 2, 3}},
        {5, 3, ten, 5, 3, 5, {0, 1, 2}},
        {100, -3, ten, 100, 0, 100, {}},
        {1000000000, 2, ten, 8192, 2, 8192, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.num));
        auto* fire = dynamic_cast<UFireTexture*>(texture("FireTexture", 16, 16));
        ASSERT_NE(fire, nullptr);
        for (uint8_t type : c.types)
            fire->sparks.push_back({{type, 1, 2, 3, 4, 5, 6, 7}});
        set<int32_t>(fire, "SparksLimit", c.limit);
        set<int32_t>(fire, "NumSparks", c.num);
        FireSimulation s;
        FireSimulation::setupFromProperties(s, fire);
        EXPECT_EQ(s.sparkLimit, c.wantLimit);
        EXPECT_EQ(s.sparkCount, c.wantCount);
        EXPECT_EQ(s.sparks.size(), c.wantRecords);
        std::vector<uint8_t> types;
        for (int32_t i = 0; i < s.sparkCount; ++i)
            types.push_back(s.sparks[size_t(i)][0]);
        EXPECT_EQ(types, c.wantTypes);
    }
}

TEST_F(FireSetup, SmallFireNeverChanges) {
    auto* fire = dynamic_cast<UFireTexture*>(texture("FireTexture", 8, 4));
    // A step would raise this heat from 100 to 105, and RenderHeat 255 would warm the image to 1.
    // That neither happens shows the fire is output without being stepped.
    fire->sparks.push_back({{2, 100, 1, 1, 0, 0, 0, 5}});
    set<int32_t>(fire, "NumSparks", 1);
    set<int32_t>(fire, "SparksLimit", 1);
    set<uint8_t>(fire, "RenderHeat", 255);
    for (double time : {0.0, 1.0, 2.0})
        EXPECT_TRUE(update(fire, time));
    EXPECT_EQ(table.find(fire)->image, std::vector<uint8_t>(32, 0));
    EXPECT_EQ(table.find(fire)->sparks[0][1], 100);
}

TEST_F(FireSetup, SavedFireTextureSimulatesFromItsPackage) {
    auto* fire = dynamic_cast<UFireTexture*>(texture("FireTexture", 16, 16, "Saved"));
    fire->sparks.push_back({{2, 100, 3, 4, 0, 0, 0, 5}});
    set<int32_t>(fire, "NumSparks", 1);
    set<int32_t>(fire, "SparksLimit", 1);
    // 239 neither adds nor removes heat at the value reached here, so a quarter of 100 comes out
    // as exactly 25.
    set<uint8_t>(fire, "RenderHeat", 239);
    UPalette* colours = palette(256);
    set<UObject*>(fire, "Palette", colours);
    auto* back = dynamic_cast<UTexture*>(roundTrip({fire, colours})[0]);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(proceduralKind(back), 1);
    EXPECT_NE(texturePalette(*back), nullptr);
    EXPECT_TRUE(update(back, 0.0));
    const FireSimulation* s = table.find(back);
    ASSERT_EQ(s->sparkCount, 1);
    EXPECT_EQ(s->sparks[0][1], 105);
    // The spark's 100 at (3, 4) flowed into rows 3 and 4 at a quarter each.
    EXPECT_EQ(s->image[size_t(4 * 16 + 3)], 25);
    EXPECT_EQ(s->image[size_t(3 * 16 + 3)], 25);
}

} // namespace
} // namespace vc::test
