/*
 * Tracks the uncovered pixels of each screen row as sorted runs, which polygons are tested against
 * and cut out of. A reset has to come first, since it sizes the rows and counts the open ones.
 * Tests leave the rows alone, while fillPolygon shortens them through removeRange, which keeps
 * openRows in step. Testing rounds a polygon outwards and filling goes by pixel centres, so errors
 * lean towards visible. Both polygon operations overwrite the shared edge list, so they can't run
 * at the same time on one buffer.
 */
#include "engine/render/span_buffer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace vc {

namespace {

// Into [lo, hi], NaN to lo: screen coordinates may be infinite or NaN when a
// vertex at or behind the eye plane was projected, and converting such a
// float to an integer is undefined.
float clampTo(float v, float lo, float hi) {
    // NaN fails the first comparison and so ends at lo; std::clamp gives no such promise.
    return v >= lo ? (v <= hi ? v : hi) : lo;
}

// Infinite coordinates pass this check; the row loops deal with the NaN that arithmetic on them
// can produce.
bool hasNaN(const SceneRenderer::SpanBuffer::Point* points, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (std::isnan(points[i].x) || std::isnan(points[i].y)) return true;
    return false;
}

// The smallest and largest y of the points (at least one).
std::pair<float, float> rangeY(const SceneRenderer::SpanBuffer::Point* points, int32_t count) {
    float minY = points[0].y, maxY = points[0].y;
    for (int32_t i = 1; i < count; ++i) {
        minY = std::min(minY, points[i].y);
        maxY = std::max(maxY, points[i].y);
    }
    return {minY, maxY};
}

} // namespace

void SceneRenderer::SpanBuffer::reset(int32_t w, int32_t h) {
    width = std::max(w, 0);
    rows.resize(size_t(std::max(h, 0)));
    for (std::vector<Span>& row : rows) {
        // Clearing keeps each row's storage, so later resets of the same size seldom allocate.
        row.clear();
        if (width > 0) row.push_back({0, width});
    }
    openRows = width > 0 ? int32_t(rows.size()) : 0;
}

void SceneRenderer::SpanBuffer::resetToRegion(int32_t w, int32_t h, const std::vector<ScreenSpan>& region) {
    width = std::max(w, 0);
    rows.resize(size_t(std::max(h, 0)));
    for (std::vector<Span>& row : rows)
        row.clear();
    openRows = 0;
    for (const ScreenSpan& span : region) {
        if (span.row < 0 || size_t(span.row) >= rows.size()) continue;
        const int32_t x0 = std::max(span.x0, 0);
        const int32_t x1 = std::min(span.x1, width);
        // Pieces go in unsorted and may overlap here; the pass below restores the order and the
        // gaps that the other methods rely on.
        if (x1 > x0) rows[size_t(span.row)].push_back({x0, x1});
    }
    for (std::vector<Span>& row : rows) {
        if (row.empty()) continue;
        std::sort(row.begin(), row.end(), [](const Span& a, const Span& b) { return a.x0 < b.x0; });
        size_t kept = 0;
        for (size_t i = 1; i < row.size(); ++i) {
            // Touching spans merge as well as overlapping ones: {0, 5}, {5, 9}, {12, 14} become
            // {0, 9}, {12, 14}.
            if (row[i].x0 <= row[kept].x1)
                row[kept].x1 = std::max(row[kept].x1, row[i].x1);
            else
                row[++kept] = row[i];
        }
        row.resize(kept + 1);
        ++openRows;
    }
}

bool SceneRenderer::SpanBuffer::testRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width);
    if (x0 >= x1) return false;
    y0 = std::max(y0, 0);
    y1 = std::min(y1, int32_t(rows.size()));
    for (int32_t y = y0; y < y1; ++y)
        for (const Span& span : rows[size_t(y)]) {
            // Spans are sorted, so none after this one can start before x1.
            if (span.x0 >= x1) break;
            if (span.x1 > x0) return true;
        }
    return false;
}

bool SceneRenderer::SpanBuffer::testPolygon(const Point* points, int32_t count,
                                            std::vector<ScreenSpan>* overlaps) {
    if (count <= 0) return false;
    if (hasNaN(points, count)) return true;
    const int32_t rowCount = int32_t(rows.size());
    const auto [minY, maxY] = rangeY(points, count);
    const float limitY = float(rowCount) + 2.0f;
    // One row of margin on both sides: y from 2.3 to 4.6 gives first = 1 and last = 6, so rows 1
    // to 5 are tested. The clamp comes before the cast to keep infinite values convertible.
    const int32_t first = std::max(int32_t(std::floor(clampTo(minY, -2.0f, limitY))) - 1, 0);
    const int32_t last = std::min(int32_t(std::ceil(clampTo(maxY, -2.0f, limitY))) + 1, rowCount);

    edges.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        const Point& a = points[i == 0 ? count - 1 : i - 1];
        const Point& b = points[i];
        Edge& e = edges[size_t(i)];
        e.yMin = std::min(a.y, b.y);
        e.yMax = std::max(a.y, b.y);
        // A horizontal edge has no slope to divide by, so it keeps its x range instead.
        if (e.yMin != e.yMax) {
            e.x = a.x;
            e.y = a.y;
            e.slope = (b.x - a.x) / (b.y - a.y);
        } else {
            e.xMin = std::min(a.x, b.x);
            e.xMax = std::max(a.x, b.x);
        }
    }

    const float limitX = float(width) + 2.0f;
    bool visible = false;
    for (int32_t j = first; j < last; ++j) {
        const std::vector<Span>& row = rows[size_t(j)];
        if (row.empty()) continue;
        // The row's band is clamped to the polygon's own y range, so a margin row above or below
        // it takes the extent of the nearest end instead of finding no edge.
        const float lo = std::min(maxY, std::max(minY, float(j)));
        const float hi = std::min(maxY, std::max(minY, float(j + 1)));
        float smallest = std::numeric_limits<float>::infinity();
        float largest = -smallest;
        bool contributed = false;
        // An x that came out NaN (from infinite coordinates) widens the row
        // to the whole buffer: the test stays conservative.
        bool unknown = false;
        auto take = [&](float x) {
            if (std::isnan(x)) unknown = true;
            smallest = std::min(smallest, x);
            largest = std::max(largest, x);
        };
        for (int32_t i = 0; i < count; ++i) {
            const Edge& e = edges[size_t(i)];
            if (!(e.yMax >= lo && e.yMin <= hi)) continue;
            contributed = true;
            if (e.yMin != e.yMax) {
                // The edge is cut to the band and x is taken at both cuts. A straight edge has its
                // extremes there, so the two values bound it within the row.
                take(e.x + (std::max(e.yMin, lo) - e.y) * e.slope);
                take(e.x + (std::min(e.yMax, hi) - e.y) * e.slope);
            } else {
                take(e.xMin);
                take(e.xMax);
            }
        }
        if (!contributed) continue;
        const float left = unknown ? -2.0f : clampTo(smallest, -2.0f, limitX);
        const float right = unknown ? limitX : clampTo(largest, -2.0f, limitX);
        const int32_t xLo = std::max(int32_t(std::floor(left)) - 1, 0);
        const int32_t xHi = std::min(int32_t(std::ceil(right)) + 1, width);
        for (const Span& span : row) {
            if (span.x0 >= xHi) break;
            if (span.x1 <= xLo) continue;
            // Without a list the first hit settles the answer; with one, the remaining spans and
            // rows must still be gathered.
            if (!overlaps) return true;
            // Pieces are appended and the list is never cleared here, so a caller can collect
            // several polygons in one list.
            overlaps->push_back({j, std::max(span.x0, xLo), std::min(span.x1, xHi)});
            visible = true;
        }
    }
    return visible;
}

void SceneRenderer::SpanBuffer::fillPolygon(const Point* points, int32_t count) {
    if (count <= 0 || hasNaN(points, count)) return;
    const int32_t rowCount = int32_t(rows.size());
    const auto [minY, maxY] = rangeY(points, count);
    const float limitY = float(rowCount) + 2.0f;
    // A row counts when its centre lies in [minY, maxY): 2.3 to 4.6 gives rows 2 to 4, with
    // centres 2.5 to 4.5. A polygon that passes between two centres covers nothing.
    const int32_t first = std::max(int32_t(std::ceil(clampTo(minY, -2.0f, limitY) - 0.5f)), 0);
    const int32_t last = std::min(int32_t(std::ceil(clampTo(maxY, -2.0f, limitY) - 0.5f)), rowCount);
    if (first >= last) return;

    // Each edge from its top (smaller y) to its bottom.
    edges.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        const Point& a = points[i == 0 ? count - 1 : i - 1];
        const Point& b = points[i];
        const Point& top = a.y <= b.y ? a : b;
        const Point& bottom = a.y <= b.y ? b : a;
        Edge& e = edges[size_t(i)];
        e.yMin = top.y;
        e.yMax = bottom.y;
        e.x = top.x;
        e.dx = bottom.x - top.x;
        e.dy = bottom.y - top.y;
    }

    const float limitX = float(width) + 2.0f;
    for (int32_t i = first; i < last; ++i) {
        if (rows[size_t(i)].empty()) continue;
        const float yc = float(i) + 0.5f;
        float smallest = std::numeric_limits<float>::infinity();
        float largest = -smallest;
        bool contributed = false;
        bool unknown = false;
        for (int32_t k = 0; k < count; ++k) {
            const Edge& e = edges[size_t(k)];
            // The half-open range counts a vertex lying exactly on the centre line for just one of
            // two edges that continue downwards through it. It also drops horizontal edges, so dy
            // is above zero in the division below.
            if (!(e.yMin <= yc && yc < e.yMax)) continue;
            const float x = e.x + (yc - e.yMin) * e.dx / e.dy;
            // Covering too little is safe; covering a guess is not.
            if (std::isnan(x)) unknown = true;
            smallest = std::min(smallest, x);
            largest = std::max(largest, x);
            contributed = true;
        }
        if (!contributed || unknown) continue;
        // The same centre rule applies across the row: x from 3.2 to 7.5 covers pixels 3 to 6.
        // Everything between the outermost crossings is filled, so a concave polygon also covers
        // its notches.
        const int32_t a = std::max(int32_t(std::ceil(clampTo(smallest, -2.0f, limitX) - 0.5f)), 0);
        const int32_t b = std::min(int32_t(std::ceil(clampTo(largest, -2.0f, limitX) - 0.5f)), width);
        if (b > a) removeRange(i, a, b);
    }
}

void SceneRenderer::SpanBuffer::removeRange(int32_t row, int32_t a, int32_t b) {
    if (row < 0 || size_t(row) >= rows.size() || a >= b) return;
    std::vector<Span>& spans = rows[size_t(row)];
    // A row that is already empty has left openRows before; going on would count it down twice.
    if (spans.empty()) return;
    size_t i = 0;
    while (i < spans.size()) {
        Span& span = spans[i];
        if (span.x0 >= b) break;
        if (span.x1 <= a) {
            ++i;
            continue;
        }
        if (span.x0 < a) {
            const int32_t oldEnd = span.x1;
            span.x1 = a;
            if (oldEnd > b) {
                // The range lies inside one span, which splits in two: removing 3 to 5 from {0, 9}
                // leaves {0, 3} and {5, 9}. The insertion may move the storage, so span must not
                // be used after it.
                spans.insert(spans.begin() + std::ptrdiff_t(i) + 1, Span{b, oldEnd});
                return;
            }
            ++i;
            continue;
        }
        if (span.x1 > b) {
            span.x0 = b;
            return;
        }
        // The span is wholly covered. The index stays, because the next span moves into this
        // place.
        spans.erase(spans.begin() + std::ptrdiff_t(i));
    }
    if (spans.empty()) --openRows;
}

} // namespace vc
