#include "editor/assets/mesh_order.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

namespace vc::test {
namespace {

using compiler::compareMeshTriangles;
using compiler::sortMeshTriangles;

MeshTriangle triangle(uint32_t flags, int32_t texture, uint16_t firstVertex = 0) {
    MeshTriangle t;
    t.vertex[0] = firstVertex;
    t.flags = flags;
    t.textureIndex = texture;
    return t;
}

// Sorting the triangles' numbers (first corners here) ends as sorting the triangles does.
void expectNumbersSortAsTheTriangles(const std::vector<MeshTriangle>& triangles) {
    std::vector<MeshTriangle> sorted = triangles;
    sortMeshTriangles(sorted.data(), sorted.size(), compareMeshTriangles);
    std::vector<int32_t> numbers(triangles.size());
    std::iota(numbers.begin(), numbers.end(), 0);
    compiler::sortTriangleOrder(numbers.data(), numbers.size(), triangles);
    for (size_t i = 0; i < sorted.size(); ++i)
        EXPECT_EQ(numbers[i], sorted[i].vertex[0]) << i;
}

TEST(MeshOrderTest, OpaqueThenTextureThenFlags) {
    struct Case {
        MeshTriangle a, b;
        int expected;
    };
    const Case cases[] = {
        {triangle(0x104, -5), triangle(0x0, 100), 1},  // transparent last whatever the texture
        {triangle(0x0, 100), triangle(0x104, -5), -1},
        {triangle(0x104, 9), triangle(0x40000100, 9), 1},
        {triangle(0x4, 2), triangle(0x4, 5), -1},      // both transparent: texture decides
        {triangle(0x0, 2), triangle(0x0, 5), -1},
        {triangle(0x0, -1), triangle(0x0, 0), -1},     // texture numbers are signed
        {triangle(0x100, 3), triangle(0x140, 3), -1},
        {triangle(0x80000000, 3), triangle(0x140, 3), 1}, // flags compare unsigned
        {triangle(0x100, 3, 7), triangle(0x100, 3, 9), 0}, // corners do not count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.a.flags << "/" << std::dec << c.a.textureIndex << " vs "
                                        << std::hex << c.b.flags << "/" << std::dec << c.b.textureIndex);
        EXPECT_EQ(compareMeshTriangles(c.a, c.b), c.expected);
    }
}

struct Keyed {
    int key;
    int position;
};

std::vector<int> sortedPositions(const std::vector<int>& keys, size_t* comparisons = nullptr) {
    std::vector<Keyed> records;
    for (size_t i = 0; i < keys.size(); ++i)
        records.push_back({keys[i], int(i)});
    size_t counted = 0;
    sortMeshTriangles(records.data(), records.size(), [&counted](const Keyed& a, const Keyed& b) {
        ++counted;
        return (a.key > b.key) - (a.key < b.key);
    });
    if (comparisons) *comparisons = counted;
    std::vector<int> positions;
    for (const Keyed& record : records)
        positions.push_back(record.position);
    return positions;
}

std::vector<int> rankedPositions(const std::vector<int>& keys) {
    const std::vector<uint32_t> order = compiler::sortRankedOrder(std::vector<uint32_t>(keys.begin(), keys.end()));
    return std::vector<int>(order.begin(), order.end());
}

// An order that makes the procedure's every split lopsided: keys are handed
// out while it sorts, the next smallest to one of two records it compares
// that have none yet, so that its pivots are among the least.
std::vector<int> craftedKeys(size_t count) {
    const int undecided = int(count);
    std::vector<int> keys(count, undecided);
    int handedOut = 0;
    int candidate = -1;
    std::vector<int> records(count);
    std::iota(records.begin(), records.end(), 0);
    sortMeshTriangles(records.data(), count, [&](int a, int b) {
        if (keys[size_t(a)] == undecided && keys[size_t(b)] == undecided)
            keys[size_t(a == candidate ? a : b)] = handedOut++;
        if (keys[size_t(a)] == undecided)
            candidate = a;
        else if (keys[size_t(b)] == undecided)
            candidate = b;
        return (keys[size_t(a)] > keys[size_t(b)]) - (keys[size_t(a)] < keys[size_t(b)]);
    });
    return keys;
}

TEST(MeshOrderTest, EqualRecordsLandWhereTheProcedurePutsThem) {
    // Small ranges move the first largest record to the end, again and again.
    EXPECT_EQ(sortedPositions({0, 0, 0, 0, 0}), (std::vector<int>{1, 2, 3, 4, 0}));
    EXPECT_EQ(sortedPositions({0, 0}), (std::vector<int>{1, 0}));
    EXPECT_EQ(sortedPositions({7}), (std::vector<int>{0}));
    EXPECT_EQ(sortedPositions({}), (std::vector<int>{}));
    // Twenty equal records: the middle one becomes the pivot, both scans run
    // to the ends, and neither part is left to sort.
    std::vector<int> equal20(20, 0);
    std::vector<int> pivotSwapped(20);
    std::iota(pivotSwapped.begin(), pivotSwapped.end(), 0);
    std::swap(pivotSwapped[0], pivotSwapped[10]);
    EXPECT_EQ(sortedPositions(equal20), pivotSwapped);

    // By hand: position 10 (key 5) is the pivot; the scans exchange 5↔19,
    // 7↔17, 11↔16, 12↔15 and stop at 12/13, so the pivot lands at 12 with
    // parts 0..11 and 13..19. The right part is shorter: it is sorted by
    // selection first while 0..11 waits on the stack; that one splits around
    // position 6 (key 2) into 0..1 and 3..11, and 3..11 around key 3 of input
    // 17 into 3..3 and 5..11.
    const std::vector<int> keys = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4};
    EXPECT_EQ(sortedPositions(keys),
              (std::vector<int>{1, 3, 6, 16, 17, 15, 0, 9, 2, 19, 4, 8, 10, 7, 13, 11, 18, 12, 5, 14}));
}

TEST(MeshOrderTest, RankedOrderEndsWhereTheProcedurePutsRecords) {
    // Many ties, few ties, sizes around the small-range limit and beyond.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        const size_t count = size_t(random() % (round < 100 ? 20 : 400));
        const int spread = 1 + int(random() % (round % 3 == 0 ? 3 : 1000));
        std::vector<int> keys(count);
        for (int& key : keys)
            key = int(random() % unsigned(spread));
        ASSERT_EQ(rankedPositions(keys), sortedPositions(keys)) << "round " << round;
    }
    const std::vector<int> keys = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4};
    EXPECT_EQ(rankedPositions(keys), sortedPositions(keys));
}

TEST(MeshOrderTest, CraftedOrdersCostTheProcedureTheSquareAndTheRankedOrderEndsTheSame) {
    const std::vector<int> keys = craftedKeys(3000);
    size_t comparisons = 0;
    const std::vector<int> expected = sortedPositions(keys, &comparisons);
    EXPECT_GT(comparisons, keys.size() * keys.size() / 8);
    EXPECT_EQ(rankedPositions(keys), expected);

    // Triangle numbers of such an order, with ties among them.
    std::vector<MeshTriangle> triangles;
    for (size_t i = 0; i < keys.size(); ++i)
        triangles.push_back(triangle(i % 5 == 0 ? 0x4 : 0x0, keys[i] / 2, uint16_t(i)));
    expectNumbersSortAsTheTriangles(triangles);
}

TEST(MeshOrderTest, TriangleNumbersSortAsTheTrianglesWould) {
    const std::vector<int> keys = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4};
    std::vector<MeshTriangle> triangles;
    for (size_t i = 0; i < keys.size(); ++i)
        triangles.push_back(triangle(i % 3 == 0 ? 0x4 : 0x0, keys[i], uint16_t(i)));
    expectNumbersSortAsTheTriangles(triangles);
}

} // namespace
} // namespace vc::test
