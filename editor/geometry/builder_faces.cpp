/*
 * Turns lists of points into named faces on a brush writer and builds prism end caps from them.
 * The caps pass their points through addPointFace, so its reversed flag flips the winding of a
 * whole cap.
 */
#include "editor/geometry/builder_faces.h"

#include <algorithm>
#include <vector>

namespace vc {

void addPointFace(BrushPolyWriter& writer, const char* item, std::span<const BuilderPoint> points,
                  bool reversed) {
    const int count = int(points.size());
    writer.addFace(item, count);
    for (int k = 0; k < count; ++k) {
        const BuilderPoint& p = points[size_t(k)];
        // Slots count from 1; reversed puts four points in slots 4, 3, 2, 1.
        writer.setVertex(reversed ? count - k : k + 1, p.x, p.y, p.z);
    }
}

void addPointFace(BrushPolyWriter& writer, const char* item, std::initializer_list<BuilderPoint> points,
                  bool reversed) {
    addPointFace(writer, item, std::span<const BuilderPoint>(points.begin(), points.size()), reversed);
}

void reserveFaces(BrushPolyWriter& writer, int64_t faces, int perFace) {
    writer.faces.reserve(size_t(faces));
    // Multiplied as size_t, so a large product does not overflow int; faces must not be negative.
    writer.vertices.reserve(size_t(faces) * size_t(perFace));
}

void addPrismCaps(BrushPolyWriter& writer, std::span<const double> corners, double r, double zb, double zt,
                  bool reversed) {
    // The extra last angle closes the ring, so corners must not be empty.
    const size_t n = corners.size() - 1;
    std::vector<BuilderPoint> points;
    if (n <= 12) {
        // The base runs backwards and the top forwards, so the two caps face opposite ways.
        for (size_t j = n; j-- > 0;)
            points.push_back(polarPoint(r, corners[j], zb));
        addPointFace(writer, "Base", points, reversed);
        points.clear();
        for (size_t j = 0; j < n; ++j)
            points.push_back(polarPoint(r, corners[j], zt));
        addPointFace(writer, "Top", points, reversed);
        return;
    }
    // Above 12 sides each cap is cut into wedges around the centre: 16 sides give 5, 5, 5 and 1,
    // with at most 7 points each.
    for (size_t s = 0; s < n; s += 5) {
        const size_t e = std::min(s + 5, n);
        points.assign(1, {0, 0, zb});
        // Starts at corner e itself, which the next wedge shares, leaving no gap.
        for (size_t j = e + 1; j-- > s;)
            points.push_back(polarPoint(r, corners[j], zb));
        addPointFace(writer, "Base", points, reversed);
    }
    for (size_t s = 0; s < n; s += 5) {
        const size_t e = std::min(s + 5, n);
        points.clear();
        for (size_t j = s; j <= e; ++j)
            points.push_back(polarPoint(r, corners[j], zt));
        points.push_back({0, 0, zt});
        addPointFace(writer, "Top", points, reversed);
    }
}

} // namespace vc
