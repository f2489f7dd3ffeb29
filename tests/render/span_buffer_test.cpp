// The span buffer of the visibility walk: set-up, rectangle and polygon
// tests, fills and the counter of open rows.

#include "engine/render/span_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vc {
namespace {

using Buffer = SceneRenderer::SpanBuffer;
using Point = Buffer::Point;
using Span = SceneRenderer::ScreenSpan;

// Rows as "x0-x1 x0-x1|..." so that a whole buffer compares in one line.
std::string text(const Buffer& buffer) {
    std::string out;
    for (size_t y = 0; y < buffer.rows.size(); ++y) {
        if (y) out += '|';
        for (size_t i = 0; i < buffer.rows[y].size(); ++i)
            out += (i ? " " : "") + std::to_string(buffer.rows[y][i].x0) + "-" +
                   std::to_string(buffer.rows[y][i].x1);
    }
    return out;
}

// An axis-aligned quad, clockwise on screen.
std::vector<Point> quad(float x0, float y0, float x1, float y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

bool sameSpans(const std::vector<Span>& a, const std::vector<Span>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Span& p, const Span& q) {
        return p.row == q.row && p.x0 == q.x0 && p.x1 == q.x1;
    });
}

TEST(SpanBuffer, ResetsToTheWholeScreenOrToARegion) {
    Buffer buffer;
    // Sizes of 0 or less: full at once.
    for (auto [w, h] : {std::pair{0, 5}, {10, 0}, {-3, 4}, {4, -1}}) {
        buffer.reset(w, h);
        EXPECT_TRUE(buffer.isFull()) << w << " x " << h;
        EXPECT_EQ(text(buffer), std::string(size_t(std::max(h, 1) - 1), '|')) << w << " x " << h;
    }
    buffer.reset(4, 2);
    EXPECT_EQ(text(buffer), "0-4|0-4");
    EXPECT_EQ(buffer.openRows, 2);

    struct Case {
        const char* name;
        std::vector<Span> region;
        const char* rows;
        int32_t openRows;
    };
    const Case cases[] = {
        {"touching spans merge", {{1, 3, 5}, {1, 5, 8}}, "|3-8||", 1},
        {"apart stay apart", {{0, 6, 8}, {0, 1, 3}}, "1-3 6-8|||", 1},
        {"clamped to the width", {{2, -3, 2}, {2, 9, 14}}, "||0-2 9-10|", 1},
        {"outside the rows or empty after clamping",
         {{-1, 0, 5}, {4, 0, 5}, {0, 10, 12}, {0, 6, 6}, {3, -4, 0}, {3, 5, 2}},
         "|||",
         0},
        {"each non-empty row counts", {{0, 0, 1}, {3, 2, 4}, {3, 6, 7}}, "0-1|||2-4 6-7", 2},
    };
    for (const Case& c : cases) {
        buffer.resetToRegion(10, 4, c.region);
        EXPECT_EQ(text(buffer), c.rows) << c.name;
        EXPECT_EQ(buffer.openRows, c.openRows) << c.name;
        EXPECT_EQ(buffer.isFull(), c.openRows == 0) << c.name;
    }

    // Overlapping spans in every order give one span.
    std::vector<Span> overlapping = {{2, 1, 4}, {2, 3, 7}, {2, 6, 9}, {2, 2, 3}};
    std::sort(overlapping.begin(), overlapping.end(),
              [](const Span& a, const Span& b) { return a.x0 < b.x0; });
    do {
        buffer.resetToRegion(10, 4, overlapping);
        ASSERT_EQ(text(buffer), "||1-9|");
    } while (std::next_permutation(overlapping.begin(), overlapping.end(),
                                   [](const Span& a, const Span& b) { return a.x0 < b.x0; }));
}

TEST(SpanBuffer, RectangleAndPolygonTests) {
    Buffer buffer;
    buffer.resetToRegion(10, 2, {{0, 5, 8}});
    struct Rect {
        int32_t x0, y0, x1, y1;
        bool visible;
    };
    const Rect rects[] = {
        {0, 0, 5, 1, false}, // x1 on the span's x0
        {0, 0, 6, 1, true},     {8, 0, 10, 1, false}, {7, 0, 8, 1, true},
        {0, 1, 10, 2, false}, // the row without spans
        {-5, -5, 50, 50, true}, {6, 0, 6, 1, false},  {6, 1, 7, 0, false},
    };
    for (const Rect& r : rects)
        EXPECT_EQ(buffer.testRect(r.x0, r.y0, r.x1, r.y1), r.visible)
            << r.x0 << "," << r.y0 << " " << r.x1 << "," << r.y1;

    // Between two rows' pixel centres: seen (band and margin), filled nowhere.
    buffer.reset(10, 8);
    const std::vector<Point> thin = quad(2.0f, 3.6f, 6.0f, 4.4f);
    EXPECT_TRUE(buffer.testPolygon(thin.data(), 4, nullptr));
    const std::string before = text(buffer);
    buffer.fillPolygon(thin.data(), 4);
    EXPECT_EQ(text(buffer), before);
    EXPECT_EQ(buffer.openRows, 8);

    // Every overlapping piece of every row, clipped to the row's extent
    // (4.2 .. 11.5) widened by a pixel: 3 .. 13.
    buffer.resetToRegion(20, 4, {{0, 0, 3}, {0, 5, 8}, {0, 10, 20}, {1, 6, 7}, {2, 0, 20}, {3, 0, 20}});
    const std::vector<Point> wide = quad(4.2f, 0.2f, 11.5f, 1.8f);
    std::vector<Span> overlaps = {{9, 9, 9}};
    EXPECT_TRUE(buffer.testPolygon(wide.data(), 4, &overlaps));
    EXPECT_TRUE(sameSpans(overlaps, {{9, 9, 9}, {0, 5, 8}, {0, 10, 13}, {1, 6, 7}, {2, 3, 13}}));
    EXPECT_TRUE(buffer.testPolygon(wide.data(), 4, nullptr));

    // Off the free spans, and wholly outside the buffer.
    overlaps.clear();
    const std::vector<Point> gap = quad(4.0f, 0.2f, 4.5f, 0.8f);
    buffer.resetToRegion(20, 4, {{0, 0, 2}, {0, 7, 9}});
    EXPECT_FALSE(buffer.testPolygon(gap.data(), 4, &overlaps));
    EXPECT_TRUE(overlaps.empty());
    const std::vector<Point> below = quad(0.0f, 30.0f, 20.0f, 40.0f);
    EXPECT_FALSE(buffer.testPolygon(below.data(), 4, nullptr));
}

TEST(SpanBuffer, FillsCoverPixelCentresAndCountOpenRows) {
    Buffer buffer;
    buffer.reset(10, 1);
    std::vector<Point> middle = quad(2.5f, 0.0f, 6.5f, 1.0f);
    buffer.fillPolygon(middle.data(), 4);
    EXPECT_EQ(text(buffer), "0-2 6-10");
    // A triangle over the middle of a span splits it too.
    buffer.reset(10, 1);
    const std::vector<Point> triangle = {{3.0f, -1.0f}, {9.0f, 2.0f}, {3.0f, 2.0f}};
    buffer.fillPolygon(triangle.data(), 3);
    EXPECT_EQ(text(buffer), "0-3 6-10");

    // Covering a span exactly erases it; covering a row's last span closes the row.
    buffer.resetToRegion(10, 2, {{0, 2, 5}, {0, 7, 9}, {1, 0, 10}});
    const std::vector<Point> first = quad(1.6f, 0.0f, 5.4f, 1.0f);
    buffer.fillPolygon(first.data(), 4);
    EXPECT_EQ(text(buffer), "7-9|0-10");
    EXPECT_EQ(buffer.openRows, 2);
    const std::vector<Point> last = quad(6.6f, 0.0f, 9.5f, 1.0f);
    buffer.fillPolygon(last.data(), 4);
    EXPECT_EQ(text(buffer), "|0-10");
    EXPECT_EQ(buffer.openRows, 1);
    EXPECT_FALSE(buffer.isFull());
    const std::vector<Point> all = quad(-5.0f, -5.0f, 50.0f, 50.0f);
    buffer.fillPolygon(all.data(), 4);
    EXPECT_TRUE(buffer.isFull());
    EXPECT_EQ(buffer.openRows, 0);

    // removeRange over several spans, and on a row already empty.
    buffer.resetToRegion(10, 2, {{0, 0, 2}, {0, 3, 5}, {0, 6, 9}});
    buffer.removeRange(0, 1, 7);
    EXPECT_EQ(text(buffer), "0-1 7-9|");
    buffer.removeRange(1, 0, 10);
    EXPECT_EQ(buffer.openRows, 1);

    // isFull reads the counter, not the rows.
    buffer.reset(4, 3);
    buffer.openRows = 0;
    EXPECT_TRUE(buffer.isFull());
}

// Vertices projected from at or behind the eye plane reach the buffer as
// infinities or NaN: nothing of them may be converted unclamped.
TEST(SpanBuffer, NonFiniteCoordinatesAreClampedOrRefused) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Buffer buffer;
    buffer.reset(16, 8);
    std::vector<Span> overlaps;

    const std::vector<Point> withNaN = {{2.0f, 2.0f}, {nan, 3.0f}, {6.0f, 6.0f}};
    EXPECT_TRUE(buffer.testPolygon(withNaN.data(), 3, &overlaps));
    EXPECT_TRUE(overlaps.empty());
    buffer.fillPolygon(withNaN.data(), 3);
    EXPECT_EQ(buffer.openRows, 8);

    const std::vector<std::vector<Point>> infinite = {
        {{-inf, -inf}, {inf, -inf}, {inf, inf}, {-inf, inf}},
        {{2.0f, 2.0f}, {inf, 4.0f}, {3.0f, 6.0f}},
        {{1e30f, 2.0f}, {-1e30f, 2.0f}, {0.0f, 1e30f}},
        {{-inf, 3.0f}, {5.0f, -inf}, {9.0f, 7.0f}},
    };
    for (const std::vector<Point>& polygon : infinite) {
        buffer.reset(16, 8);
        EXPECT_TRUE(buffer.testPolygon(polygon.data(), int32_t(polygon.size()), nullptr));
        overlaps.clear();
        EXPECT_TRUE(buffer.testPolygon(polygon.data(), int32_t(polygon.size()), &overlaps));
        buffer.fillPolygon(polygon.data(), int32_t(polygon.size()));
        for (const auto& row : buffer.rows)
            for (const Buffer::Span& span : row)
                EXPECT_TRUE(span.x0 >= 0 && span.x0 < span.x1 && span.x1 <= 16);
    }
    // Huge but finite: covers every row below its top edge.
    buffer.reset(4, 4);
    const std::vector<Point> huge = {{1e30f, 2.0f}, {-1e30f, 2.0f}, {0.0f, 1e30f}};
    buffer.fillPolygon(huge.data(), 3);
    EXPECT_EQ(text(buffer), "0-4|0-4||");
}

} // namespace
} // namespace vc
