/*
 * Checks how painting and erasing on procedural textures change the spark and drop lists stored in
 * them. The fixture starts the engine, fixes the random state and builds textures whose properties
 * are set through runtime field offsets. Tests then either call the single painting functions or
 * feed proceduralPaint a series of pointer positions and button states. That second route depends
 * on a ProceduralPaintState carried from call to call, which tells a press from a drag, a hold and
 * a release. Results are read back as raw 8-byte records together with the stored counts, so both
 * the bytes and their order in the list matter.
 */
#include "editor/services/procedural_paint.h"

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "tests/support/sandbox.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace vc::test {
namespace {

namespace Fire = offsets::FireTexture;
namespace Water = offsets::WaterTexture;
namespace Fractal = offsets::FractalTexture;

using Bytes = std::array<uint8_t, 8>;
using Point = std::pair<int, int>;

// The bytes 115, 110 and 225 expected below are the first three drawn from this state, so a
// different value here means new expected numbers in the tests that use them.
constexpr uint32_t InitialRandomState = 0x2545F491u;

// Fire, water and wave textures of the sample game data's Fire classes, each
// with a 64 x 32 first mip (unequal sides catch swapped axes).
class ProceduralPaint : public ::testing::Test {
protected:
    // The engine has to be running before a test looks up a class or reads an offset. The random
    // state is set for each test, so no result depends on which tests ran earlier.
    void SetUp() override {
        startEngine(kitGameDataDir().string());
        setPaintRandomState(InitialRandomState);
    }

    // A name without a dot is looked up in the Fire package, so "WaveTexture" becomes
    // "Fire.WaveTexture", while "Engine.Texture" is used as it stands. The added mip sets the
    // bounds painting is tested against: x 0 to 63 and y 0 to 31.
    UTexture* texture(const std::string& cls) {
        UClass* c = objects::findClass(cls.find('.') == std::string::npos ? "Fire." + cls : cls);
        EXPECT_NE(c, nullptr) << cls;
        auto* t = dynamic_cast<UTexture*>(
            objects::constructObject(c, objects::findOrCreatePackage(Name("PaintTest")), Name(), 0));
        EXPECT_NE(t, nullptr) << cls;
        if (t) t->mips.push_back({.USize = 64, .VSize = 32, .data = std::vector<uint8_t>(64 * 32)});
        return t;
    }
    // A fire texture of the spark type with room for 100 sparks and FX_
    // bytes that all differ.
    UFireTexture* fire(uint8_t sparkType = 0) {
        // The distinct property values let an expected record show which property landed in which
        // byte. The speeds sit on either side of 128, the value stored as zero, only when a test
        // changes them; here both lie below it.
        auto* f = dynamic_cast<UFireTexture*>(texture("FireTexture"));
        set<int32_t>(f, Fire::SparksLimit, 100);
        set<uint8_t>(f, Fire::SparkType, sparkType);
        set<uint8_t>(f, Fire::FX_Heat, 11);
        set<uint8_t>(f, Fire::FX_Size, 22);
        set<uint8_t>(f, Fire::FX_AuxSize, 33);
        set<uint8_t>(f, Fire::FX_Area, 44);
        set<uint8_t>(f, Fire::FX_Frequency, 55);
        set<uint8_t>(f, Fire::FX_Phase, 66);
        set<uint8_t>(f, Fire::FX_HorizSpeed, 100);
        set<uint8_t>(f, Fire::FX_VertSpeed, 77);
        set<uint8_t>(f, Fractal::DrawPhase, 5);
        set<uint8_t>(f, Fractal::AuxPhase, 9);
        return f;
    }
    // DrawPhase, GlobalPhase and the drop count are left as construction made them, so rows that
    // need another phase set it themselves.
    UTexture* water(uint8_t dropType, const std::string& cls = "WaveTexture") {
        UTexture* w = texture(cls);
        set<uint8_t>(w, Water::DropType, dropType);
        set<uint8_t>(w, Water::FX_Depth, 11);
        set<uint8_t>(w, Water::FX_Size, 22);
        set<uint8_t>(w, Water::FX_Frequency, 55);
        set<uint8_t>(w, Water::FX_Phase, 66);
        return w;
    }

    // ASSERT_TRUE returns from this helper only, not from the calling test: a failed write is
    // reported with its offset and the test runs on.
    template <typename T> static void set(UObject* object, int64_t offset, T value) {
        ASSERT_TRUE(writeField<T>(object, offset, value)) << offset;
    }
    template <typename T> static T get(const UObject* object, int64_t offset) {
        return readField<T>(object, offset);
    }
    static int32_t numSparks(const UObject* f) { return get<int32_t>(f, Fire::NumSparks); }
    static int32_t numDrops(const UObject* w) { return get<int32_t>(w, Water::NumDrops); }

    // The checked at() throws for a missing record, which makes the test fail instead of reading
    // past the list.
    static Bytes spark(const UFireTexture* f, size_t i) {
        Bytes b{};
        std::copy(std::begin(f->sparks.at(i).bytes), std::end(f->sparks.at(i).bytes), b.begin());
        return b;
    }
    // The live sparks' positions in list order.
    static std::vector<Point> positions(const UFireTexture* f) {
        // NumSparks decides how many records are live, not the length of the vector, which may be
        // longer. Bytes 2 and 3 of a record are its X and Y.
        std::vector<Point> out;
        for (int32_t i = 0; i < numSparks(f); ++i)
            out.emplace_back(f->sparks.at(size_t(i)).bytes[2], f->sparks.at(size_t(i)).bytes[3]);
        return out;
    }
    // Appends at NumSparks, not at the vector's end, and raises the count itself. It ignores
    // SparksLimit, so a test can place records that painting would refuse.
    static void putSpark(UFireTexture* f, Bytes b) {
        FireSpark s;
        std::copy(b.begin(), b.end(), s.bytes);
        const auto n = size_t(numSparks(f));
        f->sparks.resize(std::max(f->sparks.size(), n + 1));
        f->sparks[n] = s;
        set<int32_t>(f, Fire::NumSparks, int32_t(n + 1));
    }
    // Drops lie inside the object's own values, 8 bytes apart from Water::Drops on, so drop 2
    // starts 16 bytes in. Sparks, in contrast, are kept in a separate vector.
    static Bytes drop(const UObject* w, int32_t n) {
        Bytes b{};
        for (int32_t k = 0; k < 8; ++k)
            b[size_t(k)] = get<uint8_t>(w, Water::Drops + 8 * n + k);
        return b;
    }
    // Leaves NumDrops alone, so the caller must set the count before the drop is live.
    static void putDrop(UObject* w, int32_t n, Bytes b) {
        for (int32_t k = 0; k < 8; ++k)
            set<uint8_t>(w, Water::Drops + 8 * n + k, b[size_t(k)]);
    }

    // Googletest builds a new fixture for each test, so this starts out empty there; loops within
    // a test must reset it, or the first call of a round could pass for a drag.
    ProceduralPaintState state;
};

TEST_F(ProceduralPaint, RandomBytesFollowTheGeneratorFromItsSeed) {
    setPaintRandomState(InitialRandomState);
    EXPECT_EQ(paintRandomByte(), 115);
    EXPECT_EQ(paintRandomByte(), 110);
    EXPECT_EQ(paintRandomByte(), 225);

    // Going back to the start makes the spark's draw the first one again. Type 3 takes its byte 1
    // from the generator, hence 115.
    setPaintRandomState(InitialRandomState);
    UFireTexture* f = fire(3);
    paintSparkAt(f, state, 1, 2);
    ASSERT_EQ(numSparks(f), 1);
    EXPECT_EQ(spark(f, 0)[1], 115);
}

// The position and buttons must be remembered even when nothing can be painted, including for a
// null texture, and positions off the texture are stored unclipped, as -7 and 40 show.
TEST_F(ProceduralPaint, StateIsKeptForEveryTextureAndPenDownFollowsTheButton) {
    UObject* plain = texture("Engine.Texture");
    UFireTexture* f = fire(0);
    UObject* cases[] = {nullptr, plain, f, water(0)};
    for (UObject* t : cases) {
        SCOPED_TRACE(t ? t->fullName() : "null");
        state = {};
        proceduralPaint(t, state, 5, 6, true, false);
        EXPECT_EQ(state.prevX, 5);
        EXPECT_EQ(state.prevY, 6);
        EXPECT_TRUE(state.prevPaint);
        EXPECT_FALSE(state.prevErase);
        proceduralPaint(t, state, -7, 40, false, true);
        EXPECT_EQ(state.prevX, -7);
        EXPECT_EQ(state.prevY, 40);
        EXPECT_FALSE(state.prevPaint);
        EXPECT_TRUE(state.prevErase);
    }

    // With no button remembered, the next call counts as a press and stores the pen-down texel.
    // The call at (12, 19) is then a drag, and the one without buttons a release, which zeroes
    // both coordinates.
    state = {};
    proceduralPaint(f, state, 9, 17, true, false);
    EXPECT_EQ(get<uint8_t>(f, Fire::PenDownX), 9);
    EXPECT_EQ(get<uint8_t>(f, Fire::PenDownY), 17);
    proceduralPaint(f, state, 12, 19, true, false);
    EXPECT_EQ(get<uint8_t>(f, Fire::PenDownX), 9) << "a drag keeps the pen-down texel";
    proceduralPaint(f, state, 12, 19, false, false);
    EXPECT_EQ(get<uint8_t>(f, Fire::PenDownX), 0);
    EXPECT_EQ(get<uint8_t>(f, Fire::PenDownY), 0);

    // Being one of the Fire classes is not enough: IceTexture is refused, as are a plain texture
    // and null.
    const std::pair<UObject*, bool> paintable[] = {
        {fire(), true},
        {texture("WaterTexture"), true},
        {texture("WaveTexture"), true},
        {texture("WetTexture"), true},
        {texture("IceTexture"), false},
        {plain, false},
        {nullptr, false},
    };
    for (auto [t, expected] : paintable)
        EXPECT_EQ(isPaintableTexture(t), expected) << (t ? t->fullName() : "null");
}

TEST_F(ProceduralPaint, NothingIsPaintedOffTheFirstMipOrAtTheLimit) {
    // The first column and row past the mip, then negative values. INT_MIN catches a check that
    // narrows or negates the coordinate before comparing it.
    const Point outside[] = {{64, 0}, {0, 32}, {-1, 5}, {5, -1}, {INT_MIN, INT_MIN}};
    UFireTexture* f = fire(0);
    for (auto [x, y] : outside) {
        paintSparkAt(f, state, x, y);
        EXPECT_EQ(numSparks(f), 0) << x << ", " << y;
    }
    // The last texel in both directions still counts as inside.
    paintSparkAt(f, state, 63, 31);
    EXPECT_EQ(positions(f), (std::vector<Point>{{63, 31}}));

    // One spark is already stored, so a limit of 1 leaves no room and the count stays at 1. The
    // eraser at (60, 30) then reaches the spark at (63, 31), 3 + 1 = 4 away.
    set<int32_t>(f, Fire::SparksLimit, 1);
    paintSparkAt(f, state, 20, 10);
    EXPECT_EQ(numSparks(f), 1);
    eraseSparksNear(f, 60, 30, 12);
    EXPECT_EQ(numSparks(f), 0) << "the eraser still works at the limit";

    UTexture* w = water(0);
    for (auto [x, y] : outside)
        addWaterDrop(w, x, y);
    EXPECT_EQ(numDrops(w), 0);
}

// One row per spark type, painted at (10, 20) with the fixture's FX_ bytes:
// heat 11, size 22, aux size 33, area 44, frequency 55, phase 66, horizontal
// speed 100 (stored less 128: 228), vertical speed 77, DrawPhase 5, AuxPhase 9.
TEST_F(ProceduralPaint, EachSparkTypeIsFilledFromTheTexturesProperties) {
    struct Row {
        uint8_t type;
        // Each change names its field by the address of the offset constant. The loop compares
        // that address to tell GlobalPhase, written as an int32, from the properties that are one
        // byte wide.
        std::vector<std::pair<const int64_t*, int32_t>> changes;
        Bytes expected;
    };
    // Results wrap to a byte: 100 - 128 = -28 is stored as 228, and 77 - 128 = -51 as 205. Types
    // 10 and 12 add GlobalPhase times frequency to the phase, 66 + 3 * 55 = 231. For types 13 and
    // 14 byte 7 equals 255 / (size + 1) rounded down: 11 for size 22, 51 for size 4, 0 for size
    // 255. Type 11 is stored as 30 when only the horizontal speed is zero, and as 29 when the
    // vertical one is. Type 25 raises size 3 to 8.
    const Row rows[] = {
        {0, {}, {0, 11, 10, 20, 0, 0, 0, 0}},
        {4, {}, {4, 11, 10, 20, 0, 0, 0, 0}},
        {1, {}, {1, 11, 10, 20, 22, 33, 0, 0}},
        {2, {}, {2, 14, 10, 20, 0, 0, 0, 55}},
        {3, {}, {3, 115, 10, 20, 0, 0, 244, 55}},
        {7, {}, {7, 11, 10, 20, 0, 0, 22, 0}},
        {27, {}, {27, 11, 10, 20, 0, 0, 22, 0}},
        {9, {}, {9, 11, 10, 20, 66, 22, 0, 228}},
        {10, {{&Fractal::GlobalPhase, 3}}, {10, 11, 10, 20, 231, 22, 0, 228}},
        {11, {}, {11, 22, 10, 20, 66, 55, 228, 205}},
        {11, {{&Fire::FX_HorizSpeed, 128}}, {30, 22, 10, 20, 66, 55, 0, 205}},
        {11, {{&Fire::FX_VertSpeed, 128}}, {29, 22, 10, 20, 66, 55, 228, 0}},
        {11, {{&Fire::FX_HorizSpeed, 128}, {&Fire::FX_VertSpeed, 128}}, {29, 22, 10, 20, 66, 55, 0, 0}},
        {12, {}, {12, 11, 10, 20, 66, 22, 0, 228}},
        {12, {{&Fractal::GlobalPhase, 3}}, {12, 11, 10, 20, 231, 22, 0, 228}},
        {13, {}, {13, 11, 10, 20, 228, 50, 0, 11}},
        {13, {{&Fire::FX_Size, 4}}, {13, 11, 10, 20, 228, 50, 0, 51}},
        {14, {{&Fire::FX_Size, 255}}, {14, 11, 10, 20, 228, 50, 0, 0}},
        {15, {}, {15, 11, 10, 20, 128, 22, 128, 211}},
        {17, {}, {17, 11, 10, 20, 0, 0, 44, 0}},
        {20, {}, {20, 11, 10, 20, 228, 50, 0, 233}},
        {21, {}, {21, 11, 10, 20, 228, 50, 44, 233}},
        {22, {}, {22, 11, 10, 20, 11, 0, 0, 0}},
        {25, {}, {25, 11, 10, 20, 0, 0, 22, 96}},
        {25, {{&Fire::FX_Size, 3}}, {25, 11, 10, 20, 0, 0, 8, 96}},
        {26, {}, {26, 11, 10, 20, 66, 22, 55, 211}},
        {28, {}, {28, 11, 10, 20, 66, 128, 128, 55}},
        {29, {}, {29, 11, 10, 20, 0, 0, 0, 0}},
        {255, {}, {255, 11, 10, 20, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("type " + std::to_string(row.type));
        UFireTexture* f = fire(row.type);
        for (auto [offset, value] : row.changes) {
            if (offset == &Fractal::GlobalPhase)
                set<int32_t>(f, *offset, value);
            else
                set<uint8_t>(f, *offset, uint8_t(value));
        }
        // Reseeding in each round keeps type 3's random byte at 115 wherever its row stands in the
        // table.
        setPaintRandomState(InitialRandomState);
        paintSparkAt(f, state, 10, 20);
        ASSERT_EQ(numSparks(f), 1);
        EXPECT_EQ(spark(f, 0), row.expected);
        // Painting type 2 also moves the texture's DrawPhase on by FX_Phase, 5 + 66 = 71. Its byte
        // 1, 14, is the sum of the old DrawPhase 5 and AuxPhase 9.
        EXPECT_EQ(get<uint8_t>(f, Fractal::DrawPhase), row.type == 2 ? 71 : 5);
        EXPECT_EQ(get<uint8_t>(f, Fire::StarStatus), row.type == 22 ? 1 : 0);
    }
}

TEST_F(ProceduralPaint, FlameCopiesAndMirroring) {
    // FX_Phase 200 makes the copies' phases wrap.
    struct Row {
        // The room is the number of free places below the limit, and phases holds byte 4 of each
        // new spark in list order.
        uint8_t type, drawMode;
        int32_t room;
        std::vector<uint8_t> phases;
    };
    // Copies are spread evenly over the 256 phase steps: four are 64 apart (200, 264 - 256 = 8,
    // 72, 136), three are 85 apart (200, 29, 114) and two 128 apart (200, 72). If the room does
    // not hold the full set, only the first spark is added, not as many as fit: mode 4 with room
    // for 3 gives one.
    const Row rows[] = {
        {9, 4, 4, {200, 8, 72, 136}}, {9, 4, 3, {200}}, {10, 3, 3, {200, 29, 114}}, {10, 3, 2, {200}},
        {9, 2, 2, {200, 72}},         {9, 2, 1, {200}}, {9, 5, 9, {200}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("type " + std::to_string(row.type) + " mode " + std::to_string(row.drawMode) + " room " +
                     std::to_string(row.room));
        UFireTexture* f = fire(row.type);
        set<uint8_t>(f, Fire::FX_Phase, 200);
        set<uint8_t>(f, Fire::DrawMode, row.drawMode);
        // A spark that is already there shows that the copies go after it and that it counts
        // towards the limit, hence 1 + room below.
        putSpark(f, {5, 1, 1, 1, 0, 0, 0, 0});
        set<int32_t>(f, Fire::SparksLimit, 1 + row.room);
        paintSparkAt(f, state, 10, 20);
        ASSERT_EQ(numSparks(f), 1 + int32_t(row.phases.size()));
        for (size_t k = 0; k < row.phases.size(); ++k) {
            const Bytes expected{row.type, 11, 10, 20, row.phases[k], 22, 0, 228};
            EXPECT_EQ(spark(f, 1 + k), expected) << k;
        }
    }

    // Copies take the first spark's type, X and bytes 5 and 7; heat is FX_Heat, byte 6 zero.
    UFireTexture* f = fire(0);
    FireSpark prototype;
    const Bytes from{28, 90, 7, 8, 1, 2, 3, 4};
    std::copy(from.begin(), from.end(), prototype.bytes);
    // The last two arguments become the phase in byte 4 and the Y in byte 3. So 28, 7, 2 and 4
    // survive from the prototype, while heat 90 gives way to 11, Y 8 to 30, byte 4 to 99 and byte
    // 6 to 0.
    services::addSpark(*f, prototype, 99, 30);
    EXPECT_EQ(spark(f, 0), (Bytes{28, 11, 7, 30, 99, 2, 0, 4}));

    // Mirrored about the pen-down column.
    f = fire(9);
    // Painted 10 left of the pen-down column, the spark has byte 5 equal to its size plus twice
    // that distance, 10 + 2 * 10 = 30. Painted 10 to the right, it starts at X 20 and its
    // horizontal speed is negated, so 228 becomes 256 - 228 = 28.
    set<uint8_t>(f, Fire::DrawMode, 1);
    set<uint8_t>(f, Fire::PenDownX, 20);
    set<uint8_t>(f, Fire::FX_Size, 10);
    paintSparkAt(f, state, 10, 5);
    paintSparkAt(f, state, 30, 5);
    EXPECT_EQ(spark(f, 0), (Bytes{9, 11, 10, 5, 66, 30, 0, 228}));
    EXPECT_EQ(spark(f, 1), (Bytes{9, 11, 20, 5, 66, 10, 0, 28}));
}

// A press adds one spark and drags rewrite that same record, so the count must stay at 1 until the
// next press. Byte 7 is zero while the line is open; the release stores the frequency there.
TEST_F(ProceduralPaint, LineSparksStretchFromThePressAndEndOnRelease) {
    for (uint8_t frequency : {uint8_t(0), uint8_t(55)}) {
        SCOPED_TRACE(int(frequency));
        UFireTexture* f = fire(23);
        set<uint8_t>(f, Fire::FX_Heat, 0x40);
        set<uint8_t>(f, Fire::FX_Frequency, frequency);
        state = {};
        proceduralPaint(f, state, 10, 10, true, false);
        EXPECT_EQ(spark(f, 0), (Bytes{23, 0, 10, 10, 0, 0, 0, 0}));
        EXPECT_EQ(state.lineX, 10);
        EXPECT_EQ(state.lineY, 10);
        // Bytes 4 and 5 hold the distances from the press without sign: from (10, 10) to (7, 14)
        // they are 3 and 4. The start point in bytes 2 and 3 stays put.
        proceduralPaint(f, state, 7, 14, true, false);
        ASSERT_EQ(numSparks(f), 1);
        EXPECT_EQ(f->sparks.size(), 1u);
        EXPECT_EQ(spark(f, 0), (Bytes{23, 0x43, 10, 10, 3, 4, 0, 0}));
        // One texel from the press on both axes is too short for a line, so heat and lengths fall
        // back to zero while the record stays open.
        proceduralPaint(f, state, 11, 11, true, false);
        EXPECT_EQ(spark(f, 0), (Bytes{23, 0, 10, 10, 0, 0, 0, 0}));
        proceduralPaint(f, state, 11, 11, false, false);
        // Zero would leave the line marked as open, so a frequency of 0 is stored as 1.
        EXPECT_EQ(spark(f, 0)[7], frequency == 0 ? 1 : frequency);
        proceduralPaint(f, state, 20, 5, true, false);
        ASSERT_EQ(numSparks(f), 2);
        EXPECT_EQ(spark(f, 1), (Bytes{23, 0, 20, 5, 0, 0, 0, 0}));
        EXPECT_EQ(state.lineX, 20);
    }
    // Holding still also ends the line, and only the newest open one changes.
    UFireTexture* f = fire(24);
    putSpark(f, {24, 0, 1, 1, 0, 0, 0, 0});
    putSpark(f, {24, 0, 2, 2, 0, 0, 0, 0});
    // This stands for an earlier call with the paint button down at (3, 3). The next call at the
    // same place is therefore a hold and not a press, which would have added a third spark.
    state = {3, 3, true, false, 0, 0};
    proceduralPaint(f, state, 3, 3, true, false);
    EXPECT_EQ(spark(f, 0)[7], 0);
    EXPECT_EQ(spark(f, 1)[7], 55);
}

// The start texel is painted and the end texel is not, so a drag made of joined lines does not
// paint its corners twice, and a line of no length paints nothing.
TEST_F(ProceduralPaint, LinesPaintEveryTexelUpToTheEnd) {
    struct Row {
        Point from, to;
        std::vector<Point> painted;
    };
    // From INT_MIN to INT_MAX the texture lies almost exactly halfway along the line, where y has
    // climbed from 0 to just over 15.5. It rounds to 16 across all 64 columns.
    std::vector<Point> row16;
    for (int x = 0; x < 64; ++x)
        row16.emplace_back(x, 16);
    const Row rows[] = {
        {{0, 0}, {5, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        {{0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}}},
        {{0, 0}, {4, 2}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
        {{4, 4}, {4, 4}, {}},
        {{5, 2}, {0, 0}, {{5, 2}, {4, 2}, {3, 1}, {2, 1}, {1, 0}}},
        {{1, 6}, {2, 1}, {{1, 6}, {1, 5}, {1, 4}, {2, 3}, {2, 2}}},
        // Only the texels on the texture, however far off the ends lie.
        {{-3, 2}, {3, 2}, {{0, 2}, {1, 2}, {2, 2}}},
        {{62, 30}, {66, 34}, {{62, 30}, {63, 31}}},
        {{INT_MIN, 0}, {INT_MAX, 31}, row16},
        {{5, INT_MAX}, {5, INT_MIN}, {{5, 31}, {5, 30}, {5, 29}, {5, 28}, {5, 27}, {5, 26}, {5, 25}, {5, 24},
                                      {5, 23}, {5, 22}, {5, 21}, {5, 20}, {5, 19}, {5, 18}, {5, 17}, {5, 16},
                                      {5, 15}, {5, 14}, {5, 13}, {5, 12}, {5, 11}, {5, 10}, {5, 9},  {5, 8},
                                      {5, 7},  {5, 6},  {5, 5},  {5, 4},  {5, 3},  {5, 2},  {5, 1},  {5, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.from.first) + "," + std::to_string(row.from.first) + " to " +
                     std::to_string(row.to.first) + "," + std::to_string(row.to.second));
        UFireTexture* f = fire(5);
        paintSparkLine(f, state, row.from.first, row.from.second, row.to.first, row.to.second);
        EXPECT_EQ(positions(f), row.painted);
    }

    // A texture claiming 2^32 - 1 texels a row: the walk ends when the list is full.
    {
        UFireTexture* f = fire(5);
        // With a row this long the mip's edge no longer ends the walk soon, so the spark limit has
        // to.
        f->mips[0] = {.USize = 0xFFFFFFFFu, .VSize = 1, .data = std::vector<uint8_t>(64)};
        set<int32_t>(f, Fire::SparksLimit, 3);
        paintSparkLine(f, state, 0, 0, INT_MAX, 0);
        EXPECT_EQ(positions(f), (std::vector<Point>{{0, 0}, {1, 0}, {2, 0}}));
        // A stored limit past what a spark list keeps paints no further than that.
        set<int32_t>(f, Fire::SparksLimit, INT_MAX);
        // Only the count is checked, since the one-byte X of a record cannot hold the larger
        // columns. The three sparks already there count towards the 8192.
        paintSparkLine(f, state, 0, 0, INT_MAX, 0);
        EXPECT_EQ(numSparks(f), 8192);
        // A row off the texture is not walked at all, however long it is.
        f = fire(5);
        f->mips[0] = {.USize = 0xFFFFFFFFu, .VSize = 0, .data = {}};
        set<int32_t>(f, Fire::SparksLimit, INT_MAX);
        // One line runs mostly along x and the next mostly along y, so both kinds of walk must
        // notice early that no texel can be hit.
        paintSparkLine(f, state, INT_MIN, 0, INT_MAX, 0);
        paintSparkLine(f, state, 0, INT_MIN, 1, INT_MAX);
        EXPECT_EQ(numSparks(f), 0);
    }

    // Clipped to the texture, a line paints what the whole walk paints there.
    const std::pair<Point, Point> crossing[] = {{{-100, -50}, {200, 100}}, {{300, -20}, {-40, 40}},
                                                {{10, -300}, {50, 300}},   {{-7, 40}, {70, -9}},
                                                {{63, 45}, {20, -80}},     {{-1, -1}, {64, 32}}};
    for (const auto& [from, to] : crossing) {
        // The expected texels come from a plain walk over the full line that keeps those on the
        // texture. Clipping must give the same set in the same order, which fails if the walk
        // enters the texture with the wrong error term.
        const int dx = std::abs(to.first - from.first), dy = std::abs(to.second - from.second);
        const bool xMajor = dx >= dy;
        const int major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
        const int sx = to.first > from.first ? 1 : -1, sy = to.second > from.second ? 1 : -1;
        std::vector<Point> expected;
        // The error term e decides when to step on the minor axis. From (0, 0) to (5, 2) it starts
        // at 2 * 2 - 5 = -1, so x moves alone and e becomes 3; the next move also raises y and e
        // becomes 3 + 4 - 10 = -3. A tie at 0 steps, which is why (0, 0) to (4, 2) goes to (1, 1)
        // first.
        int x = from.first, y = from.second, e = 2 * minor - major;
        // Running major times, not major + 1, leaves out the end texel.
        for (int k = 0; k < major; ++k) {
            if (x >= 0 && x < 64 && y >= 0 && y < 32) expected.emplace_back(x, y);
            if (e >= 0) {
                (xMajor ? y : x) += xMajor ? sy : sx;
                e += 2 * minor - 2 * major;
            } else {
                e += 2 * minor;
            }
            (xMajor ? x : y) += xMajor ? sx : sy;
        }
        UFireTexture* f = fire(5);
        set<int32_t>(f, Fire::SparksLimit, 8192);
        paintSparkLine(f, state, from.first, from.second, to.first, to.second);
        EXPECT_EQ(positions(f), expected) << from.first << "," << from.second << " to " << to.first << ","
                                          << to.second;
    }

    // A drag paints lines for types up to 3 and single sparks for the others.
    const std::pair<uint8_t, std::vector<Point>> drags[] = {
        {2, {{0, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}}},
        {5, {{0, 0}, {4, 0}, {4, 3}}},
    };
    for (const auto& [type, painted] : drags) {
        UFireTexture* f = fire(type);
        state = {};
        proceduralPaint(f, state, 0, 0, true, false);
        proceduralPaint(f, state, 4, 0, true, false);
        proceduralPaint(f, state, 4, 3, true, false);
        proceduralPaint(f, state, 4, 3, true, false);
        EXPECT_EQ(positions(f), painted) << int(type);
    }
}

TEST_F(ProceduralPaint, TheEraserTakesSparksWithinItsManhattanRadius) {
    // Three sparks 12 away, then three 13 away, which fill their slots.
    UFireTexture* f = fire(0);
    // The distance is |dx| + |dy|: (26, 16) is 6 + 6 = 12 from (20, 10) and goes, (27, 16) is 7 +
    // 6 = 13 and stays. Each removal moves the last live spark into the gap, so (7, 10) fills slot
    // 0, (20, 23) slot 1 and (27, 16) slot 2, which reverses the survivors.
    for (Point p : {Point{26, 16}, Point{20, 22}, Point{8, 10}, Point{27, 16}, Point{20, 23}, Point{7, 10}})
        putSpark(f, {0, 0, uint8_t(p.first), uint8_t(p.second), 0, 0, 0, 0});
    eraseSparksNear(f, 20, 10, 12);
    EXPECT_EQ(positions(f), (std::vector<Point>{{7, 10}, {20, 23}, {27, 16}}));

    // Near, far, near: the near spark moved into slot 0 is not tested again;
    // records past the count are cut.
    f = fire(0);
    putSpark(f, {0, 0, 20, 10, 0, 0, 0, 0});
    putSpark(f, {0, 0, 50, 10, 0, 0, 0, 0});
    putSpark(f, {0, 0, 21, 10, 0, 0, 0, 0});
    // These extra records lie past NumSparks and are not live. The eraser shortens the vector to
    // the new count of 2.
    f->sparks.resize(6);
    eraseSparksNear(f, 20, 10, 12);
    EXPECT_EQ(positions(f), (std::vector<Point>{{21, 10}, {50, 10}}));
    EXPECT_EQ(f->sparks.size(), 2u);

    // Fire erases on the press and while moving, not while held still.
    f = fire(0);
    state = {};
    putSpark(f, {0, 0, 10, 10, 0, 0, 0, 0});
    proceduralPaint(f, state, 10, 10, false, true);
    EXPECT_EQ(numSparks(f), 0);
    // The spark is put back under a pointer that does not move, so it survives the second call.
    // Moving one texel to (11, 10) then removes it.
    putSpark(f, {0, 0, 10, 10, 0, 0, 0, 0});
    proceduralPaint(f, state, 10, 10, false, true);
    EXPECT_EQ(numSparks(f), 1);
    proceduralPaint(f, state, 11, 10, false, true);
    EXPECT_EQ(numSparks(f), 0);

    // Water erases on every call.
    UTexture* w = water(0);
    state = {};
    for (int k = 0; k < 3; ++k) {
        // Drop coordinates are at half resolution, so (5, 5) lies exactly under the pointer at
        // (10, 10). The first round is a press and the other two are holds, and the drop must go
        // in all three.
        putDrop(w, 0, {0, 0, 5, 5, 0, 0, 0, 0});
        set<int32_t>(w, Water::NumDrops, 1);
        proceduralPaint(w, state, 10, 10, false, true);
        EXPECT_EQ(numDrops(w), 0) << k;
    }
}

TEST_F(ProceduralPaint, DropsAreAddedAtHalfResolution) {
    UTexture* w = water(0);
    // Halving rounds down, 7 to 3 and 9 to 4. Adding a drop also moves DrawPhase on by one.
    addWaterDrop(w, 7, 9);
    EXPECT_EQ(drop(w, 0), (Bytes{0, 0, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(get<uint8_t>(w, Fractal::DrawPhase), 1);

    // The fixture's bytes: depth 11, size 22, frequency 55, phase 66.
    struct Row {
        uint8_t type;
        std::vector<std::pair<const int64_t*, int32_t>> changes;
        Bytes expected;
    };
    // The corner (63, 31) halves to (31, 15) in each row. Type 2 adds GlobalPhase times frequency
    // to its phase, 66 + 2 * 55 = 176. The frequency can change the stored type: 6 stays 6 at 55
    // but becomes 64 at 200, and 7 becomes 65 at 128.
    const Row rows[] = {
        {4, {}, {4, 0, 31, 15, 0, 0, 0, 0}},
        {1, {}, {1, 66, 31, 15, 0, 0, 0, 55}},
        {2, {{&Fractal::GlobalPhase, 2}}, {2, 176, 31, 15, 0, 0, 0, 55}},
        {6, {}, {6, 11, 31, 15, 0, 66, 0x81, 0x03}},
        {6, {{&Water::FX_Frequency, 200}, {&Water::FX_Phase, 2}}, {64, 11, 31, 15, 0, 2, 0x81, 0x03}},
        {7,
         {{&Water::FX_Frequency, 128}, {&Water::FX_Phase, 0}, {&Fractal::GlobalPhase, 3}},
         {65, 11, 31, 15, 0, 0xFF, 0xFF, 0xFF}},
        {10, {}, {10, 11, 31, 15, 0, 0, 0, 22}},
        {17, {}, {17, 11, 31, 15, 0, 0, 0, 22}},
        {13, {}, {13, 66, 31, 15, 0, 0, 55, 22}},
        {18, {}, {18, 11, 31, 15, 66, 0, 0, 13}},
        {19, {}, {19, 11, 31, 15, 115, 0, 0, 13}},
        {20, {}, {20, 0, 31, 15, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("type " + std::to_string(row.type));
        UTexture* t = water(row.type);
        for (auto [offset, value] : row.changes) {
            if (offset == &Fractal::GlobalPhase)
                set<int32_t>(t, *offset, value);
            else
                set<uint8_t>(t, *offset, uint8_t(value));
        }
        // Type 19 takes byte 4 from the generator, so 115 is expected only when its draw is the
        // first after seeding.
        setPaintRandomState(InitialRandomState);
        addWaterDrop(t, 63, 31);
        ASSERT_EQ(numDrops(t), 1);
        EXPECT_EQ(drop(t, 0), row.expected);
    }

    // The 257th drop is refused.
    set<int32_t>(w, Water::NumDrops, 255);
    addWaterDrop(w, 2, 2);
    EXPECT_EQ(numDrops(w), 256);
    EXPECT_EQ(drop(w, 255)[2], 1);
    addWaterDrop(w, 2, 2);
    EXPECT_EQ(numDrops(w), 256);
}

TEST_F(ProceduralPaint, DropsFollowClicksOrDragsByType) {
    struct Row {
        uint8_t type;
        int32_t afterPress, afterDrag, afterHold;
    };
    // The first three types add a drop on the press only, the other three also when the pointer
    // moves. Holding still or letting go adds none for either group.
    const Row rows[] = {{8, 1, 1, 1}, {15, 1, 1, 1}, {17, 1, 1, 1},
                        {1, 1, 2, 2}, {16, 1, 2, 2}, {18, 1, 2, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.type));
        UTexture* w = water(row.type);
        state = {};
        proceduralPaint(w, state, 10, 10, true, false);
        EXPECT_EQ(numDrops(w), row.afterPress);
        proceduralPaint(w, state, 14, 10, true, false);
        EXPECT_EQ(numDrops(w), row.afterDrag);
        proceduralPaint(w, state, 14, 10, true, false);
        EXPECT_EQ(numDrops(w), row.afterHold);
        proceduralPaint(w, state, 14, 10, false, false);
        EXPECT_EQ(numDrops(w), row.afterHold);
    }

    // |x - 2X| + |y - 2Y| <= 12 goes; the last drop fills the gap.
    UTexture* w = water(0);
    // Seen from (20, 10), drop 0 is 0 + |10 - 22| = 12 away and goes, drop 1 is 14 away and stays,
    // drop 2 is |20 - 32| + 0 = 12 away and goes. Drop 3 moves into slot 0; drop 2 is by then the
    // last, so removing it just lowers the count.
    putDrop(w, 0, {0, 0, 10, 11, 0, 0, 0, 0});
    putDrop(w, 1, {0, 0, 10, 12, 0, 0, 0, 0});
    putDrop(w, 2, {0, 0, 16, 5, 0, 0, 0, 0});
    putDrop(w, 3, {1, 0, 30, 15, 0, 0, 0, 0});
    set<int32_t>(w, Water::NumDrops, 4);
    eraseWaterDrops(w, 20, 10, 12);
    ASSERT_EQ(numDrops(w), 2);
    EXPECT_EQ(drop(w, 0), (Bytes{1, 0, 30, 15, 0, 0, 0, 0}));
    EXPECT_EQ(drop(w, 1), (Bytes{0, 0, 10, 12, 0, 0, 0, 0}));
    UTexture* one = water(0);
    putDrop(one, 0, {0, 0, 10, 11, 0, 0, 0, 0});
    set<int32_t>(one, Water::NumDrops, 1);
    eraseWaterDrops(one, 21, 10, 12);
    EXPECT_EQ(numDrops(one), 1) << "13 away stays";
    eraseWaterDrops(one, 20, 10, 12);
    EXPECT_EQ(numDrops(one), 0);
}

TEST_F(ProceduralPaint, StoredCountsAreClampedBeforeTheyIndexAList) {
    UFireTexture* f = fire(0);
    // A negative count is taken as 0, so the new spark lands in slot 0 and the count becomes 1
    // rather than -4.
    set<int32_t>(f, Fire::NumSparks, -5);
    paintSparkAt(f, state, 3, 4);
    EXPECT_EQ(numSparks(f), 1);
    EXPECT_EQ(spark(f, 0), (Bytes{0, 11, 3, 4, 0, 0, 0, 0}));

    UTexture* w = water(0);
    set<int32_t>(w, Water::NumDrops, -1);
    addWaterDrop(w, 6, 8);
    EXPECT_EQ(numDrops(w), 1);
    EXPECT_EQ(drop(w, 0), (Bytes{0, 0, 3, 4, 0, 0, 0, 0}));
    // The count is cut to the 256 drops the list holds. No drop can match at radius 0, because
    // doubled drop coordinates are even and 63 and 31 are odd, so the 256 that remain show the
    // clamp alone.
    set<int32_t>(w, Water::NumDrops, 100000);
    eraseWaterDrops(w, 63, 31, 0);
    EXPECT_EQ(numDrops(w), 256);

    // A short list is extended with zero records before the eraser walks it.
    f = fire(0);
    putSpark(f, {0, 0, 60, 30, 0, 0, 0, 0});
    putSpark(f, {0, 0, 61, 30, 0, 0, 0, 0});
    // The count claims 5 sparks while the vector holds 2, so three zero records are added. Radius
    // 0 removes just the spark at (60, 30), and the zero record in slot 4 moves into slot 0.
    set<int32_t>(f, Fire::NumSparks, 5);
    eraseSparksNear(f, 60, 30, 0);
    EXPECT_EQ(numSparks(f), 4);
    ASSERT_EQ(f->sparks.size(), 4u);
    EXPECT_EQ(spark(f, 0), Bytes{}) << "the last zero record filled the gap";
    EXPECT_EQ(spark(f, 1), (Bytes{0, 0, 61, 30, 0, 0, 0, 0}));

    f = fire(0);
    f->sparks.resize(10);
    // The count is cut to 8192 and the vector grown to match. The zero records sit at (0, 0), 60 +
    // 30 = 90 from the eraser, so radius 12 takes none of them.
    set<int32_t>(f, Fire::NumSparks, 1000000);
    eraseSparksNear(f, 60, 30, 12);
    EXPECT_EQ(numSparks(f), 8192);
    EXPECT_EQ(f->sparks.size(), 8192u);
    // A list as long as the simulation keeps takes no more, whatever the stored limit.
    set<int32_t>(f, Fire::SparksLimit, INT_MAX);
    set<int32_t>(f, Fire::NumSparks, 1000000);
    paintSparkAt(f, state, 1, 1);
    EXPECT_EQ(numSparks(f), 8192);
}

TEST_F(ProceduralPaint, OnlyTheFireClassesAreWrittenAtTheirBoundOffsets) {
    // A package may declare its own class named WaterTexture; its values lie
    // elsewhere (here a byte array that covers the Fire offsets), so it counts
    // as paintable but nothing is written into it.
    TypeBuilder mods(TypeBuilder::Registered{}, "PaintMods");
    // The padding makes the object's values long enough that a write at a Fire offset would land
    // in them and show up in the comparison, instead of falling outside.
    UClass* own = mods.cls("WaterTexture", objects::findClass("Engine.Texture"))
                      .prop(PropertyType::StrProperty, "Note")
                      .prop(PropertyType::ByteProperty, "Pad", {.arrayDim = 8192})
                      .link();
    auto* t = dynamic_cast<UTexture*>(objects::constructObject(own, mods.package(), Name("Mine"), 0));
    ASSERT_NE(t, nullptr);
    // With a mip in place the texels painted below lie on the texture, so the lack of writes
    // cannot be put down to the bounds check.
    t->mips.push_back({.USize = 64, .VSize = 32, .data = std::vector<uint8_t>(64 * 32)});
    std::vector<uint8_t> before(t->values, t->values + own->size);
    EXPECT_TRUE(isPaintableTexture(t));
    // Both buttons are down, so painting and erasing through the state are tried in one call; the
    // direct drop functions follow, as they must refuse the class themselves.
    proceduralPaint(t, state, 3, 3, true, true);
    addWaterDrop(t, 4, 4);
    eraseWaterDrops(t, 4, 4, 12);
    EXPECT_EQ(std::vector<uint8_t>(t->values, t->values + own->size), before);
}

} // namespace
} // namespace vc::test
