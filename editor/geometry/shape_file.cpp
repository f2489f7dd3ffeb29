#include "editor/geometry/shape_set.h"
#include "engine/core/file_replace.h"
#include "engine/core/saturating.h"
#include "engine/core/whole_file.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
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
// Files of this size or more are refused before they are read: 300,000
// segments, more than any outline the triangulation can cap in useful time.
constexpr uint64_t MaxFileBytes = 16u << 20;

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

// Whether a coordinate can have come from the file's floats and goes back
// into them: NaN, infinities and curve points past the float range would save
// as a file that no longer loads.
bool inFloatRange(double value) {
    return std::fabs(value) <= double(std::numeric_limits<float>::max());
}
bool inFloatRange(const ShapePoint& p) {
    return inFloatRange(p.x) && inFloatRange(p.y);
}

// The unused segment starts (segment 0 is the chain's first) in a k-d tree of
// median splits, each node knowing its box and the lowest unused
// segment number below it. The lowest-numbered start within the tolerance of
// a point is then found without visiting every start near it, however the
// starts crowd: all on one line, or thousands at one point.
class StartTree {
public:
    explicit StartTree(const std::vector<ShapeSegment>& segments)
        : segments(segments), used(segments.size(), false), position(segments.size()) {
        for (size_t i = 1; i < segments.size(); ++i)
            order.push_back(i);
        nodes.resize(order.size());
        build(0, order.size());
        for (size_t at = 0; at < order.size(); ++at)
            position[order[at]] = at;
    }

    // The lowest-numbered unused segment starting within the tolerance of p,
    // now used; None when there is none.
    size_t take(const ShapePoint& p) {
        size_t best = None;
        find(0, order.size(), p, best);
        if (best != None) remove(best);
        return best;
    }

    static constexpr size_t None = std::numeric_limits<size_t>::max();

private:
    // The node of the range [lo, hi) sits at its middle.
    struct Node {
        double x0, x1, y0, y1;
        size_t lowest;
    };
    static size_t middle(size_t lo, size_t hi) { return lo + (hi - lo) / 2; }

    const ShapePoint& start(size_t at) const { return segments[order[at]].start; }

    void build(size_t lo, size_t hi) {
        if (lo >= hi) return;
        const size_t mid = middle(lo, hi);
        // Split across the wider spread, so that starts on one line still halve at every level.
        double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
        for (size_t at = lo; at < hi; ++at) {
            const ShapePoint& p = start(at);
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
        const bool alongY = y1 - y0 > x1 - x0;
        // Ties go by segment number, so that equal coordinates still split.
        std::nth_element(order.begin() + ptrdiff_t(lo), order.begin() + ptrdiff_t(mid),
                         order.begin() + ptrdiff_t(hi), [&](size_t a, size_t b) {
                             const ShapePoint &pa = segments[a].start, &pb = segments[b].start;
                             const double ka = alongY ? pa.y : pa.x, kb = alongY ? pb.y : pb.x;
                             return ka < kb || (ka == kb && a < b);
                         });
        build(lo, mid);
        build(mid + 1, hi);
        const ShapePoint& p = start(mid);
        Node node{p.x, p.x, p.y, p.y, order[mid]};
        for (const auto& [from, to] : {std::pair{lo, mid}, std::pair{mid + 1, hi}}) {
            if (from >= to) continue;
            const Node& child = nodes[middle(from, to)];
            node.x0 = std::min(node.x0, child.x0);
            node.x1 = std::max(node.x1, child.x1);
            node.y0 = std::min(node.y0, child.y0);
            node.y1 = std::max(node.y1, child.y1);
            node.lowest = std::min(node.lowest, child.lowest);
        }
        nodes[mid] = node;
    }

    // Whether a value in [from, to] can lie within the tolerance of v. The
    // rounded difference grows with the distance, so the nearer end decides.
    static bool mayReach(double from, double to, double v) {
        if (v < from) return from - v < Tolerance;
        if (v > to) return v - to < Tolerance;
        return true;
    }

    void find(size_t lo, size_t hi, const ShapePoint& p, size_t& best) const {
        if (lo >= hi) return;
        const size_t mid = middle(lo, hi);
        const Node& node = nodes[mid];
        if (node.lowest >= best || !mayReach(node.x0, node.x1, p.x) || !mayReach(node.y0, node.y1, p.y))
            return;
        const size_t own = order[mid];
        if (!used[own] && own < best && withinTolerance(start(mid), p)) best = own;
        // The side holding the lower numbers first: its find prunes the other.
        const size_t left = lo < mid ? nodes[middle(lo, mid)].lowest : None;
        const size_t right = mid + 1 < hi ? nodes[middle(mid + 1, hi)].lowest : None;
        if (left <= right) {
            find(lo, mid, p, best);
            find(mid + 1, hi, p, best);
        } else {
            find(mid + 1, hi, p, best);
            find(lo, mid, p, best);
        }
    }

    void remove(size_t segment) {
        used[segment] = true;
        const size_t at = position[segment];
        // The ranges from the root down to the segment's node, then their lowest numbers again from below.
        path.clear();
        size_t lo = 0, hi = order.size();
        for (;;) {
            path.push_back({lo, hi});
            const size_t mid = middle(lo, hi);
            if (at == mid) break;
            if (at < mid)
                hi = mid;
            else
                lo = mid + 1;
        }
        for (auto range = path.rbegin(); range != path.rend(); ++range) {
            const auto [from, to] = *range;
            const size_t mid = middle(from, to);
            size_t lowest = used[order[mid]] ? None : order[mid];
            if (from < mid) lowest = std::min(lowest, nodes[middle(from, mid)].lowest);
            if (mid + 1 < to) lowest = std::min(lowest, nodes[middle(mid + 1, to)].lowest);
            nodes[mid].lowest = lowest;
        }
    }

    const std::vector<ShapeSegment>& segments;
    std::vector<size_t> order; // segment numbers in tree order
    std::vector<Node> nodes;   // by position in order
    std::vector<bool> used;
    std::vector<size_t> position; // of each segment in order
    std::vector<std::pair<size_t, size_t>> path;
};

// The segments in chain order: from segment 0, each time the lowest-numbered
// unused segment starting where the last one ends. Empty when one is missing.
std::vector<size_t> chainOrder(const std::vector<ShapeSegment>& segments) {
    StartTree starts(segments);
    std::vector<size_t> order{0};
    while (order.size() < segments.size()) {
        const size_t next = starts.take(segments[order.back()].end);
        if (next == StartTree::None) return {};
        order.push_back(next);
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
    if (!readWholeFile(path, bytes, MaxFileBytes)) {
        std::error_code failed;
        const bool tooLarge = std::filesystem::is_regular_file(path, failed) &&
                              std::filesystem::file_size(path, failed) >= MaxFileBytes;
        if (error)
            *error = tooLarge && !failed ? "Bad 2D shape file " + path + " (16 MB or more)"
                                         : "Cannot open " + path;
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
    if (!inFloatRange(ShapePoint{x, y})) return bad();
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
            for (const ShapePoint& p : {segment.start, segment.end, segment.control1, segment.control2})
                if (!inFloatRange(p)) return bad();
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
            for (int32_t k = 1; k <= segment.detail; ++k) {
                shape.points.push_back(curvePoint(segment, double(k) / double(segment.detail + 1)));
                // Controls at the float range's ends can carry a rounded curve point past it.
                if (!inFloatRange(shape.points.back())) return bad();
            }
        }
        read.push_back(std::move(shape));
    }
    originX = x;
    originY = y;
    shapes = std::move(read);
    return true;
}

} // namespace vc
