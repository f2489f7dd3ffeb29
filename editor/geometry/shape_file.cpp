#include "editor/geometry/shape_set.h"
#include "engine/core/file_replace.h"
#include "engine/core/saturating.h"
#include "engine/core/whole_file.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

namespace vc {
namespace {

constexpr size_t HeaderBytes = 12;
constexpr size_t SegmentBytes = 56;
constexpr int32_t CurveType = 1;
// The writer always writes 10; a larger detail than this is no drawing.
constexpr int32_t MaxDetail = 1000;
// The points curves may add to one file, so that a small file of many curves
// cannot ask for gigabytes. Straight segments are bounded by the file's size.
constexpr uint64_t MaxCurvePoints = 1000000;
constexpr double Tolerance = 1e-6;

void putInt(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

void putFloat(std::vector<uint8_t>& out, double value) {
    putInt(out, std::bit_cast<uint32_t>(saturatingFloat(value)));
}

void putPoint(std::vector<uint8_t>& out, const ShapePoint& p) {
    putFloat(out, p.x);
    putFloat(out, p.y);
    putFloat(out, 0);
}

int32_t countOf(size_t size) {
    return int32_t(std::min<size_t>(size, size_t(std::numeric_limits<int32_t>::max())));
}

// Little-endian numbers from a byte span; the caller checks the room first.
struct Reader {
    std::span<const uint8_t> bytes;
    size_t at = 0;

    size_t left() const { return bytes.size() - at; }
    uint32_t u32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= uint32_t(bytes[at + size_t(i)]) << (8 * i);
        at += 4;
        return value;
    }
    int32_t i32() { return int32_t(u32()); }
    double f32() { return double(std::bit_cast<float>(u32())); }
    ShapePoint point() {
        ShapePoint p{f32(), f32()};
        f32(); // Z is not used
        return p;
    }
};

bool withinTolerance(const ShapePoint& a, const ShapePoint& b) {
    return std::fabs(a.x - b.x) < Tolerance && std::fabs(a.y - b.y) < Tolerance;
}

// The segments in chain order: from segment 0, each time the lowest-numbered
// unused segment starting where the last one ends. Empty when one is missing.
// The unused starts are kept sorted by X, so that a file of many segments in
// any order chains without comparing every pair. The window's ends are
// inclusive: far from 0 the tolerance vanishes in the sum.
std::vector<size_t> chainOrder(const std::vector<ShapeSegment>& segments) {
    std::set<std::pair<double, size_t>> starts;
    for (size_t i = 1; i < segments.size(); ++i)
        if (!std::isnan(segments[i].start.x)) starts.insert({segments[i].start.x, i}); // NaN never matches
    std::vector<size_t> order{0};
    while (order.size() < segments.size()) {
        const ShapePoint& end = segments[order.back()].end;
        auto best = starts.end();
        if (!std::isnan(end.x))
            for (auto it = starts.lower_bound({end.x - 2 * Tolerance, 0});
                 it != starts.end() && it->first <= end.x + 2 * Tolerance; ++it)
                if (withinTolerance(segments[it->second].start, end) &&
                    (best == starts.end() || it->second < best->second))
                    best = it;
        if (best == starts.end()) return {};
        order.push_back(best->second);
        starts.erase(best);
    }
    return order;
}

ShapePoint curvePoint(const ShapeSegment& s, double t) {
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * t * t * u, d = t * t * t;
    return {s.start.x * a + s.control1.x * b + s.control2.x * c + s.end.x * d,
            s.start.y * a + s.control1.y * b + s.control2.y * c + s.end.y * d};
}

} // namespace

std::vector<uint8_t> ShapeSet::fileBytes() const {
    std::vector<uint8_t> out;
    putFloat(out, originX);
    putFloat(out, originY);
    putInt(out, uint32_t(countOf(shapes.size())));
    for (const Shape2D& shape : shapes) {
        const size_t n = shape.points.size();
        putInt(out, uint32_t(countOf(n)));
        for (size_t i = 0; i < n; ++i) {
            const ShapePoint &a = shape.points[i], &b = shape.points[(i + 1) % n];
            putPoint(out, a);
            putPoint(out, b);
            putPoint(out, a);
            putPoint(out, b);
            putInt(out, 0);
            putInt(out, 10);
        }
    }
    return out;
}

bool ShapeSet::save(const std::string& path, std::string* error) const {
    // Through path.tmp: a failed save must not cut the user's existing file.
    if (replaceFileBytes(path, fileBytes())) return true;
    if (error) *error = "Cannot write " + path;
    return false;
}

bool ShapeSet::load(const std::string& path, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes)) {
        if (error) *error = "Cannot open " + path;
        return false;
    }
    return readFileBytes(bytes, path, error);
}

bool ShapeSet::readFileBytes(std::span<const uint8_t> bytes, const std::string& path, std::string* error) {
    auto bad = [&] {
        if (error) *error = "Bad 2D shape file " + path;
        return false;
    };
    if (bytes.size() < HeaderBytes) return bad();
    Reader in{bytes};
    const double x = in.f32(), y = in.f32();
    const int32_t count = in.i32();
    std::vector<Shape2D> read;
    uint64_t curvePoints = 0;
    for (int32_t s = 0; s < count; ++s) {
        if (in.left() < 4) return bad();
        const int32_t n = in.i32();
        // Room for the records before any is made, whatever the count says.
        if (n <= 0 || uint64_t(in.left()) / SegmentBytes < uint64_t(n)) return bad();
        std::vector<ShapeSegment> segments(static_cast<size_t>(n));
        for (ShapeSegment& segment : segments) {
            segment.start = in.point();
            segment.end = in.point();
            segment.control1 = in.point();
            segment.control2 = in.point();
            segment.type = in.i32();
            segment.detail = in.i32();
            if (segment.type == CurveType && segment.detail > 0) {
                if (segment.detail > MaxDetail) return bad();
                curvePoints += uint64_t(segment.detail);
            }
        }
        if (n < 3 || curvePoints > MaxCurvePoints) return bad();
        const std::vector<size_t> order = chainOrder(segments);
        if (order.empty()) {
            if (error) *error = "The segments of a shape do not form a closed loop";
            return false;
        }
        Shape2D shape;
        for (size_t i : order) {
            const ShapeSegment& segment = segments[i];
            shape.points.push_back(segment.start);
            if (segment.type != CurveType || segment.detail <= 0) continue;
            for (int32_t k = 1; k <= segment.detail; ++k)
                shape.points.push_back(curvePoint(segment, double(k) / double(segment.detail + 1)));
        }
        read.push_back(std::move(shape));
    }
    originX = x;
    originY = y;
    shapes = std::move(read);
    return true;
}

} // namespace vc
