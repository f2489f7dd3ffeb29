// The 2D shape file: the bytes the writer saves, what the reader makes of
// straight and curved segments in any order, its failures (leaving the
// document as it was) and the save that must not cut the existing file.

#include "tests/geometry/shape_points.h"
#include "tests/support/sandbox.h"

#include "editor/geometry/shape_set.h"
#include "engine/core/whole_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace vc::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Points = std::vector<ShapePoint>;

// A shape file written by hand.
struct File {
    // The bytes written so far. The methods append to them and return the object, so a file is
    // written as one chain of calls. Nothing checks that counts agree with what follows, which is
    // what makes broken files possible.
    Bytes bytes;
    File& i32(int32_t value) {
        // Lowest byte first: 10 becomes 0A 00 00 00. The cast to unsigned gives negative counts a
        // plain bit pattern, so -3 becomes FD FF FF FF.
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(uint32_t(value) >> (8 * i)));
        return *this;
    }
    // The bits are passed on unchanged, so NaN and infinity reach the file as they are.
    File& f32(float value) { return i32(std::bit_cast<int32_t>(value)); }
    File& header(float x, float y, int32_t shapes) { return f32(x).f32(y).i32(shapes); }
    // A point takes 12 bytes: x and y rounded to single precision and a third number, which is 0.
    File& point(ShapePoint p) { return f32(float(p.x)).f32(float(p.y)).f32(0); }
    // A segment takes 56 bytes: four points of 12 bytes (start, end and the two controls), then
    // type and detail. The parameters stand in another order than the file, because most tests
    // leave the controls out.
    File& segment(ShapePoint a, ShapePoint b, int32_t type = 0, int32_t detail = 10, ShapePoint c1 = {},
                  ShapePoint c2 = {}) {
        return point(a).point(b).point(c1).point(c2).i32(type).i32(detail);
    }
    // A straight closed outline.
    File& outline(const Points& points) {
        // The count comes first, then one segment per point. The remainder leads the last segment
        // back to the first point.
        i32(int32_t(points.size()));
        for (size_t i = 0; i < points.size(); ++i)
            segment(points[i], points[(i + 1) % points.size()]);
        return *this;
    }
};

float readFloat(const Bytes& bytes, size_t at) {
    // Copied byte by byte, since a vector of bytes promises no float at that place. The caller has
    // to leave four bytes after the offset.
    uint32_t bits = 0;
    std::memcpy(&bits, bytes.data() + at, 4);
    return std::bit_cast<float>(bits);
}

int32_t readInt(const Bytes& bytes, size_t at) {
    int32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

Bytes fileAt(const fs::path& path) {
    Bytes bytes;
    // On failure the test is marked and the vector is returned as the read left it, so callers
    // compare contents or size next.
    EXPECT_TRUE(readWholeFile(path, bytes)) << path;
    return bytes;
}

ShapeSet oldDocument() {
    // The document that a load is tried on. Its origin and its shape differ from those of a new
    // document, so a load that changes just a part of it is noticed.
    ShapeSet set;
    set.originX = 5;
    set.originY = 6;
    set.shapes.push_back(Shape2D{{{0, 0}, {1, 0}, {0, 1}}});
    return set;
}

void expectUnchanged(const ShapeSet& set) {
    const ShapeSet old = oldDocument();
    EXPECT_EQ(set.originX, old.originX);
    EXPECT_EQ(set.originY, old.originY);
    EXPECT_EQ(set.shapes, old.shapes);
}

const Points Triangle{{0, 0}, {64, 0}, {0, 64}};

TEST(ShapeFile, TheNewDocumentSavesTwoHundredFortyBytesAndLoadsBackEqual) {
    const fs::path path = sandboxDir() / "square.shp";
    const ShapeSet saved;
    std::string error;
    ASSERT_TRUE(saved.save(path.string(), &error)) << error;
    const Bytes bytes = fileAt(path);
    // 12 bytes of header, 4 for the count of segments and 4 segments of 56 bytes: 12 + 4 + 224 =
    // 240.
    ASSERT_EQ(bytes.size(), 240u);
    EXPECT_EQ(bytes, saved.fileBytes());
    EXPECT_EQ(readFloat(bytes, 0), 0.0f);
    EXPECT_EQ(readFloat(bytes, 4), 0.0f);
    EXPECT_EQ(readInt(bytes, 8), 1);
    EXPECT_EQ(readInt(bytes, 12), 4);
    // The first side of the square, from (-128, -128) to (128, -128). For a straight segment the
    // writer puts the two ends into the controls as well.
    const float first[12] = {-128, -128, 0, -128, 128, 0, -128, -128, 0, -128, 128, 0};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(readFloat(bytes, 16 + 4 * i), first[i]) << i;
    // The first segment starts at 16 and its four points take 48 bytes, so type is at 64 and
    // detail at 68.
    EXPECT_EQ(readInt(bytes, 64), 0);
    EXPECT_EQ(readInt(bytes, 68), 10);
    // The save goes by way of a file with this ending, which must not stay behind after success.
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));

    // Loaded over a document with other contents, so equality shows that origin and shapes were
    // both replaced.
    ShapeSet loaded = oldDocument();
    ASSERT_TRUE(loaded.load(path.string(), &error)) << error;
    EXPECT_EQ(loaded.originX, 0);
    EXPECT_EQ(loaded.originY, 0);
    EXPECT_EQ(loaded.shapes, saved.shapes);

    // No shapes: the header alone; the origin passes through single precision.
    ShapeSet empty;
    // A new document already holds the square, so it has to be emptied.
    empty.shapes.clear();
    empty.originX = 0.1;
    empty.originY = -3;
    ASSERT_TRUE(empty.save(path.string(), &error));
    EXPECT_EQ(fileAt(path).size(), 12u);
    ASSERT_TRUE(loaded.load(path.string(), &error)) << error;
    // This is the float nearest to 0.1, written out as a double.
    EXPECT_EQ(loaded.originX, 0.10000000149011612);
    EXPECT_EQ(loaded.originY, -3);
    EXPECT_TRUE(loaded.shapes.empty());
}

TEST(ShapeFile, ReadingSegments) {
    const ShapePoint A{0, 0}, B{100, 0}, C{0, 100};
    const ShapePoint curveStart{0, 0}, curveEnd{3, 0};
    // A triangle whose first side is a segment of the type and detail, controls (1, 1) and (2, 1).
    auto curve = [&](int32_t type, int32_t detail) {
        // The count and the closing sides stay the same, so the cases built from this differ in
        // type and detail alone.
        return File()
            .header(0, 0, 1)
            .i32(3)
            .segment(curveStart, curveEnd, type, detail, {1, 1}, {2, 1})
            .segment(curveEnd, C)
            .segment(C, curveStart);
    };
    // Lowest-numbered match: the segments are 0 A-B, 1 B-A, 2 B-C, 3 A-B. From 0 the chain ends at
    // B and takes 1 before 2, ends at A and takes 3, ends at B and takes 2. Their starts are A, B,
    // A, B. That the last end is C and not A is no failure, since the closing side is implied. A
    // shape count of 0 or less loads no shapes and ignores the bytes after it.
    const struct {
        const char* name;
        File file;
        double originX;
        std::vector<Points> shapes;
    } cases[] = {
        {"count 0", File().header(7, 8, 0).outline(Triangle), 7, {}},
        {"count -3", File().header(-1, 2, -3).i32(99), -1, {}},
        {"any order",
         File().header(0, 0, 1).i32(3).segment(A, B).segment(C, A).segment(B, C),
         0,
         {{A, B, C}}},
        {"the lowest-numbered match",
         File().header(0, 0, 1).i32(4).segment(A, B).segment(B, A).segment(B, C).segment(A, B),
         0,
         {{A, B, A, B}}},
        {"last end misses the first start",
         File().header(0, 0, 1).i32(3).segment(A, B).segment(B, C).segment(C, {50, 50}),
         0,
         {{A, B, C}}},
        {"within 1e-6",
         File().header(0, 0, 1).i32(3).segment(A, B).segment({100, 0.0000005f}, C).segment(C, A),
         0,
         {{A, {100, 0.0000005f}, C}}},
        {"curve of detail 3",
         curve(1, 3),
         0,
         {{{0, 0}, {0.75, 0.5625}, {1.5, 0.75}, {2.25, 0.5625}, curveEnd, C}}},
        {"type 0", curve(0, 3), 0, {{curveStart, curveEnd, C}}},
        {"detail 0", curve(1, 0), 0, {{curveStart, curveEnd, C}}},
        {"detail -2", curve(1, -2), 0, {{curveStart, curveEnd, C}}},
        {"straight, any detail",
         File().header(0, 0, 1).i32(3).segment(A, B, 0, 2147483647).segment(B, C).segment(C, A),
         0,
         {{A, B, C}}},
        {"far from 0, where 1e-6 is below a step of the numbers",
         File().header(0, 0, 1).outline({{1e12, 0}, {2e12, 0}, {1e12, 1e12}}),
         0,
         {{{double(1e12f), 0}, {double(2e12f), 0}, {double(1e12f), double(1e12f)}}}},
        {"two shapes, bytes after them",
         File().header(3, 0, 2).outline(Triangle).outline({A, C, B}).i32(5),
         3,
         {Triangle, {A, C, B}}},
    };
    // Detail 3 puts three points between the ends of the cubic curve, at t = 1/4, 1/2 and 3/4.
    // With these controls x is 3t and y is 3t(1 - t), so t = 1/4 gives (0.75, 0.5625). Type 0
    // ignores controls and detail, and a curve with detail 0 or less adds no points.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh document per case, so that no shapes can be left over from the case before.
        ShapeSet set = oldDocument();
        std::string error;
        ASSERT_TRUE(set.readFileBytes(c.file.bytes, "in.shp", &error)) << error;
        EXPECT_EQ(set.originX, c.originX);
        ASSERT_EQ(set.shapes.size(), c.shapes.size());
        for (size_t i = 0; i < c.shapes.size(); ++i)
            EXPECT_EQ(set.shapes[i].points, c.shapes[i]);
    }
}

// The Part's chaining rule written plainly: each time the lowest-numbered
// unused segment starting within 1e-6 of the last end; empty when none.
Points plainChain(const std::vector<std::pair<ShapePoint, ShapePoint>>& segments) {
    // The list must not be empty, as the chain starts at segment 0 without a check.
    std::vector<bool> used(segments.size(), false);
    Points points{segments[0].first};
    size_t last = 0;
    used[0] = true;
    // One segment is added per step, so a full chain has as many points as there are segments. The
    // last end is not compared with the first start.
    for (size_t step = 1; step < segments.size(); ++step) {
        const ShapePoint end = segments[last].second;
        size_t next = 0;
        // Scans from the front, which makes the match the lowest-numbered one. Both coordinates
        // must differ by less than 1e-6; a difference of exactly that is no match.
        while (next < segments.size() && (used[next] || !(std::fabs(segments[next].first.x - end.x) < 1e-6 &&
                                                          std::fabs(segments[next].first.y - end.y) < 1e-6)))
            ++next;
        // A finished chain has at least one point, so an empty result can stand for a dead end.
        if (next == segments.size()) return {};
        used[next] = true;
        points.push_back(segments[next].first);
        last = next;
    }
    return points;
}

// Starts crowded within and just past the tolerance, on one vertical line and
// at single points, in any order: the chain is the plain rule's, start for start.
TEST(ShapeFile, CrowdedStartsChainAsThePlainRuleDoes) {
    // A fixed seed gives the same sequence of numbers in each run, so a failing round can be found
    // again.
    std::mt19937 random(1153);
    // The tolerance does not carry over from one neighbour to the next: 4e-7 matches both 0 and
    // 1.1e-6, but 0 and 1.1e-6 do not match. Sorting the starts into groups of equals would
    // therefore give wrong chains.
    const double coordinates[] = {0, 4e-7, 9e-7, 1.1e-6, 2.5e-6, 1, 1 + 1e-7};
    int loaded = 0;
    for (int round = 0; round < 400; ++round) {
        const size_t n = 3 + random() % 60;
        // A closed loop through the segments in a shuffled order; where starts
        // crowd, the lowest-numbered match may leave it and end in a dead end.
        Points starts(n);
        // Rounded to float here, so that the plain rule works on the same numbers the reader gets
        // from the file.
        for (ShapePoint& p : starts)
            p = {float(coordinates[random() % 7]), float(round % 2 ? 0 : coordinates[random() % 7])};
        std::vector<size_t> loop(n);
        for (size_t i = 0; i < n; ++i)
            loop[i] = i;
        // Place 0 is left out of the shuffle, because the chain starts at segment 0.
        std::shuffle(loop.begin() + 1, loop.end(), random);
        std::vector<std::pair<ShapePoint, ShapePoint>> segments(n);
        for (size_t k = 0; k < n; ++k)
            segments[loop[k]] = {starts[loop[k]], starts[loop[(k + 1) % n]]};
        File file = File().header(0, 0, 1).i32(int32_t(n));
        for (const auto& [a, b] : segments)
            file.segment(a, b);
        const Points expected = plainChain(segments);
        ShapeSet set;
        std::string error;
        const bool ok = set.readFileBytes(file.bytes, "in.shp", &error);
        // Loading must succeed in just those rounds in which the plain rule finds a whole chain.
        ASSERT_EQ(ok, !expected.empty()) << round << " " << error;
        if (!ok) continue;
        ++loaded;
        ASSERT_EQ(set.shapes.size(), 1u);
        EXPECT_EQ(set.shapes[0].points, expected) << round;
    }
    // Guards the test itself: if nearly every round ended in a dead end, the points would hardly
    // be compared at all.
    EXPECT_GT(loaded, 100);
    // A long vertical line stored in shuffled order loads in line order.
    std::vector<std::pair<ShapePoint, ShapePoint>> line;
    for (int i = 0; i < 3000; ++i)
        line.push_back({{7, double(i)}, {7, double((i + 1) % 3000)}});
    // The first segment stays in front, so the loaded outline starts at (7, 0).
    std::shuffle(line.begin() + 1, line.end(), random);
    File file = File().header(0, 0, 1).i32(3000);
    for (const auto& [a, b] : line)
        file.segment(a, b);
    ShapeSet set;
    std::string error;
    ASSERT_TRUE(set.readFileBytes(file.bytes, "in.shp", &error)) << error;
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(set.shapes[0].points[size_t(i)], (ShapePoint{7, double(i)})) << i;
}

TEST(ShapeFile, BadFilesFailAndLeaveTheDocument) {
    const std::string Bad = "Bad 2D shape file in.shp",
                      Loop = "The segments of a shape do not form a closed loop";
    const ShapePoint A{0, 0}, B{100, 0}, C{0, 100};
    // Four whole segments follow a count of five, so the data ends exactly where the fifth would
    // start.
    File fiveOfFour = File().header(0, 0, 1).i32(5);
    for (int i = 0; i < 4; ++i)
        fiveOfFour.segment(A, B);
    // The count times 56 does not fit in 32 bits. It has to be refused against the 100 bytes
    // present, before room for the segments is taken.
    File hugeCount = File().header(0, 0, 1).i32(2147483647);
    hugeCount.bytes.resize(100);
    File hugeDetail = File().header(0, 0, 1).i32(3).segment(A, B, 1, 2147483647).segment(B, C).segment(C, A);
    // All four points at the largest float: some of its points round past it.
    const ShapePoint Max{FLT_MAX, 0};
    // The ends and controls are finite numbers, so this file passes a check of its input. It is
    // the computed points that leave the float range.
    File flatOut =
        File().header(0, 0, 1).i32(3).segment(Max, Max, 1, 10, Max, Max).segment(Max, C).segment(C, Max);
    // The details of 1000 stay below the refused 1001, but 1001 segments of them ask for 1,001,000
    // points. The segments run from A to A and so chain without trouble, which leaves the total as
    // the reason to refuse.
    File manyCurves = File().header(0, 0, 1).i32(1001);
    for (int i = 0; i < 1001; ++i)
        manyCurves.segment(A, A, 1, 1000);
    // Bad stands for data that cannot be read or is out of range, Loop for sound segments that do
    // not chain. In "not a chain" the first segment ends at B and no other starts there. The cases
    // with a bad second shape show that a good first one is not kept.
    const struct {
        const char* name;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"11 bytes", Bytes(11, 0), Bad},
        {"no count after the header", File().header(0, 0, 1).bytes, Bad},
        {"count 0 in a shape", File().header(0, 0, 1).i32(0).bytes, Bad},
        {"count -1 in a shape", File().header(0, 0, 1).i32(-1).bytes, Bad},
        {"5 said, 4 there", fiveOfFour.bytes, Bad},
        {"2 segments", File().header(0, 0, 1).i32(2).segment(A, B).segment(B, A).bytes, Bad},
        {"2^31 - 1 segments in 100 bytes", hugeCount.bytes, Bad},
        {"detail 2^31 - 1", hugeDetail.bytes, Bad},
        {"detail 1001",
         File().header(0, 0, 1).i32(3).segment(A, B, 1, 1001).segment(B, C).segment(C, A).bytes, Bad},
        {"a million curve points", manyCurves.bytes, Bad},
        {"not a chain", File().header(0, 0, 1).i32(3).segment(A, B).segment(C, A).segment(C, B).bytes, Loop},
        {"NaN start", File().header(0, 0, 1).i32(3).segment(A, B).segment({NAN, 0}, C).segment(C, A).bytes,
         Bad},
        {"infinite end",
         File().header(0, 0, 1).i32(3).segment(A, {INFINITY, 0}).segment(B, C).segment(C, A).bytes, Bad},
        {"NaN control of a curve",
         File()
             .header(0, 0, 1)
             .i32(3)
             .segment(A, B, 1, 3, {1, NAN}, {2, 1})
             .segment(B, C)
             .segment(C, A)
             .bytes,
         Bad},
        {"NaN origin", File().header(NAN, 0, 1).outline(Triangle).bytes, Bad},
        {"infinite origin, no shapes", File().header(0, -INFINITY, 0).bytes, Bad},
        {"a curve rounded past the float range", flatOut.bytes, Bad},
        {"second shape bad", File().header(0, 0, 2).outline(Triangle).i32(3).segment(A, B).bytes, Bad},
        {"second shape open",
         File().header(0, 0, 2).outline(Triangle).i32(3).segment(A, B).segment(C, A).segment(C, B).bytes,
         Loop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShapeSet set = oldDocument();
        std::string error;
        EXPECT_FALSE(set.readFileBytes(c.bytes, "in.shp", &error));
        EXPECT_EQ(error, c.message);
        // The message is optional: a null pointer must give the same failure.
        EXPECT_FALSE(set.readFileBytes(c.bytes, "in.shp", nullptr));
        expectUnchanged(set);
    }
}

TEST(ShapeFile, UnreadableAndUnwritablePaths) {
    ShapeSet set = oldDocument();
    std::string error;
    const std::string missing = (sandboxDir() / "missing.shp").string();
    EXPECT_FALSE(set.load(missing, &error));
    EXPECT_EQ(error, "Cannot open " + missing);
    EXPECT_FALSE(set.load(sandboxDir().string(), &error)); // a folder
    EXPECT_EQ(error, "Cannot open " + sandboxDir().string());
    // The folder does not exist. The save has to fail and not create it.
    const std::string nowhere = (sandboxDir() / "no" / "such.shp").string();
    EXPECT_FALSE(set.save(nowhere, &error));
    EXPECT_EQ(error, "Cannot write " + nowhere);
    EXPECT_FALSE(fs::exists(sandboxDir() / "no"));
    // A file of 16 MB or more is refused before it is read.
    const fs::path large = sandboxDir() / "large.shp";
    ASSERT_TRUE(ShapeSet().save(large.string(), nullptr));
    // 16 << 20 is 16,777,216 bytes, the smallest size refused. One byte less is still read, and
    // the zeros that fill the file up are ignored like other bytes after the last shape.
    fs::resize_file(large, 16u << 20);
    EXPECT_FALSE(set.load(large.string(), &error));
    EXPECT_EQ(error, "Bad 2D shape file " + large.string() + " (16 MB or more)");
    fs::resize_file(large, (16u << 20) - 1);
    EXPECT_TRUE(set.load(large.string(), &error)) << error; // the new document, zeros after it
    EXPECT_EQ(set.shapes.size(), 1u);
}

TEST(ShapeFile, AFailedSaveLeavesTheExistingFile) {
    const fs::path path = sandboxDir() / "kept.shp";
    ASSERT_TRUE(oldDocument().save(path.string(), nullptr));
    const Bytes before = fileAt(path);
    // A folder occupies the name of the temporary file, so the save cannot write it and fails
    // before it touches the existing file.
    fs::create_directory(path.string() + ".tmp");
    std::string error;
    EXPECT_FALSE(ShapeSet().save(path.string(), &error));
    EXPECT_EQ(error, "Cannot write " + path.string());
    EXPECT_EQ(fileAt(path), before);
    // The failed save must not clear away something it did not make.
    EXPECT_TRUE(fs::is_directory(path.string() + ".tmp"));
}

// Every prefix of a saved file, and seeded byte changes of it, load or fail
// with a message; the sanitizers watch the reads.
TEST(ShapeFile, PrefixesAndChangedBytesLoadOrFailCleanly) {
    ShapeSet saved;
    // Two shapes, so that some prefixes end after a complete first shape and must still fail.
    saved.shapes.push_back(Shape2D{Triangle});
    const Bytes bytes = saved.fileBytes();
    // The empty prefix and the full length are both included; the header announces two shapes, so
    // nothing shorter than the whole can load.
    for (size_t size = 0; size <= bytes.size(); ++size) {
        ShapeSet set = oldDocument();
        std::string error;
        const bool loaded = set.readFileBytes(std::span(bytes.data(), size), "in.shp", &error);
        EXPECT_EQ(loaded, size == bytes.size()) << size;
        if (!loaded) expectUnchanged(set);
        // Success and a message exclude each other, so one of the two must be there.
        EXPECT_NE(loaded, error.size() > 0) << size;
    }
    std::mt19937 random(349);
    for (int round = 0; round < 2000; ++round) {
        Bytes changed = bytes;
        // One to four changes a round, which may hit the same byte or leave its value as it was.
        for (int k = 0; k < 1 + round % 4; ++k)
            changed[random() % changed.size()] = uint8_t(random());
        ShapeSet set = oldDocument();
        std::string error;
        // Either outcome is allowed, since a changed coordinate can still give a valid file. A
        // failure must have a message and leave the document as it was.
        if (!set.readFileBytes(changed, "in.shp", &error)) {
            EXPECT_FALSE(error.empty());
            expectUnchanged(set);
        }
    }
}

} // namespace
} // namespace vc::test
