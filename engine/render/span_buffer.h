#pragma once

// The screen-space occlusion structure of the visibility walk: per pixel row,
// the runs of pixels no occluding polygon has covered yet. Pure CPU code; the
// walk asks it whether a rectangle or a projected polygon still touches an
// uncovered pixel and fills the polygons that occlude.

#include "engine/render/scene_renderer.h"

#include <cstdint>
#include <vector>

namespace vc {

class SceneRenderer::SpanBuffer {
public:
    // Pixels x0 to x1 - 1 of a row are uncovered.
    struct Span {
        int32_t x0 = 0;
        int32_t x1 = 0;
    };
    // A screen point: x to the right, y downwards, pixel (x, y) covering [x, x + 1) by [y, y + 1).
    struct Point {
        float x = 0.0f;
        float y = 0.0f;
    };
    // Scratch of the polygon operations; each fills the part it uses.
    struct Edge {
        float yMin = 0.0f;
        float yMax = 0.0f;
        float x = 0.0f;
        float y = 0.0f;
        float dx = 0.0f;
        float dy = 0.0f;
        float slope = 0.0f;
        float xMin = 0.0f;
        float xMax = 0.0f;
    };

    // Every pixel of a width x height screen uncovered; negative sizes act as 0.
    void reset(int32_t width, int32_t height);
    // As reset, but only the region's pixels start uncovered; spans on rows
    // outside the buffer or empty after clamping are ignored.
    void resetToRegion(int32_t width, int32_t height, const std::vector<ScreenSpan>& region);
    bool isFull() const { return openRows <= 0; }
    // Whether any pixel of x0..x1 - 1 by y0..y1 - 1 is uncovered.
    bool testRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const;
    // Conservative, with one pixel of margin: whether the polygon may touch an
    // uncovered pixel. With an output list every overlapping piece of every
    // row is appended to it. A polygon with a NaN coordinate tests visible
    // and reports nothing.
    bool testPolygon(const Point* points, int32_t count, std::vector<ScreenSpan>* overlaps);
    // Covers the pixels whose centres lie within the polygon's extent on
    // their row; a polygon with a NaN coordinate covers nothing.
    void fillPolygon(const Point* points, int32_t count);
    // Covers pixels a to b - 1 of one row.
    void removeRange(int32_t row, int32_t a, int32_t b);

    // Per row (0 at the top), the free spans sorted by x0, apart from one another.
    std::vector<std::vector<Span>> rows;
    std::vector<Edge> edges;
    int32_t width = 0;
    // Rows with a free span left; the buffer is full at 0.
    int32_t openRows = 0;
};

// The visibility walk's state kept between views, so that a walk allocates
// only where a list must grow.
struct SceneRenderer::VisibilityScratch {
    // Bit i of the mask: frustum plane i must still be tested; phase 0 visits
    // the node, phase 1 draws its coplanar chain.
    struct Entry {
        uint32_t mask = 0;
        int32_t phase = 0;
        int32_t node = 0;
    };
    SpanBuffer spans;
    std::vector<Entry> stack;
    // Spans a mirror or sky polygon was seen through.
    std::vector<ScreenSpan> collected;
    // Occluders of the chain being drawn: their points, one run per polygon.
    std::vector<SpanBuffer::Point> pendingPoints;
    std::vector<int32_t> pendingCounts;
    // What the last walk did, for measuring it.
    int64_t nodesVisited = 0;
    int64_t polygonsClipped = 0;
    int64_t spanOperations = 0;
};

} // namespace vc
