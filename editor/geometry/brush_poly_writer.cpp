/*
 * Collects faces from vertex-by-vertex calls and hands them to writeBuilderBrush as a vertex pool
 * with index lists. addFace opens a face, the setters fill it, and the next addFace or the final
 * writeToBrush closes it through endFace. Flags must be set after addFace, which resets them. The
 * pool and face list stay filled after a write, so a later write on the same object includes the
 * earlier faces.
 */
#include "editor/geometry/brush_poly_writer.h"

#include "engine/core/saturating.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vc {
float BrushPolyWriter::snapCoordinate(double value) {
    // The floor goes downwards for negatives too: 1.23456 becomes 1.2345, but -1.23456 becomes
    // -1.2346. The 7 digits then limit large values, so 1234.5678 ends as 1234.568.
    const double cut = std::floor(double(saturatingFloat(value)) * 10000.0) / 10000.0;
    // Formatted and read back in the "C" form whatever the process locale.
    char text[32];
    const auto written =
        std::to_chars(text, text + sizeof text, double(saturatingFloat(cut)), std::chars_format::general, 7);
    float parsed = 0.0f;
    std::from_chars(text, written.ptr, parsed);
    return parsed;
}

void BrushPolyWriter::addFace(const char* itemName, int count) {
    endFace();
    // A count of zero or less leaves no open face. Vertices that are never set stay at the origin
    // and are still written.
    current.assign(size_t(count > 0 ? count : 0), Vector{});
    currentName = itemName ? Name(itemName) : Name();
    currentFlags = 0;
}

void BrushPolyWriter::setFaceFlags(int32_t polyFlags) {
    currentFlags = polyFlags;
}

void BrushPolyWriter::setVertex(int n, double x, double y, double z) {
    if (n < 1 || size_t(n) > current.size()) return;
    current[size_t(n - 1)] = {snapCoordinate(x), snapCoordinate(y), snapCoordinate(z)};
}

void BrushPolyWriter::addVertexPolar(int n, double radius, double angle, double z) {
    setVertex(n, radius * std::cos(angle), radius * std::sin(angle), z);
}

void BrushPolyWriter::endFace() {
    if (current.empty()) return;
    BuilderPoly face;
    face.direction = 1;
    face.itemName = currentName;
    face.polyFlags = currentFlags;
    for (const Vector& v : current) {
        // Every corner gets a new pool entry, so after a first quad with indices 0 to 3 the next
        // one uses 4 to 7.
        face.indices.push_back(int32_t(vertices.size()));
        vertices.push_back(v);
    }
    faces.push_back(std::move(face));
    current.clear();
}

bool BrushPolyWriter::writeToBrush(UObject* brush, const char* group, bool mergeCoplanars,
                                   std::string* error) {
    endFace();
    const Name groupName = group ? Name(group) : Name();
    const bool written = writeBuilderBrush(brush, vertices, faces, groupName, mergeCoplanars);
    if (!written && error) *error = "The builder brush has no model";
    return written;
}

} // namespace vc
