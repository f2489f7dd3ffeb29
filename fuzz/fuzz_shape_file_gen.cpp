// Writes well-formed 2D shape files from the input: shapes of distinct
// points (some all on one vertical line) whose segments are stored in any order, some of them curves of any
// detail up to the limit, with bytes after the last shape. The reader must
// take every one and give the outline from the first stored segment on, each
// curve's points where a second way of evaluating the curve puts them.

#include "editor/geometry/shape_set.h"
#include "fuzz/byte_input.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

void put(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}
void putFloat(std::vector<uint8_t>& out, float value) {
    put(out, std::bit_cast<uint32_t>(value));
}
void putPoint(std::vector<uint8_t>& out, vc::ShapePoint p) {
    putFloat(out, float(p.x));
    putFloat(out, float(p.y));
    putFloat(out, 1); // Z is ignored
}

struct Segment {
    vc::ShapePoint start, end, c1, c2;
    int32_t type = 0, detail = 0;
};

// The curve by repeated halving of the control polygon (de Casteljau).
vc::ShapePoint casteljau(const Segment& s, double t) {
    auto mix = [t](vc::ShapePoint a, vc::ShapePoint b) {
        return vc::ShapePoint{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    };
    const vc::ShapePoint ab = mix(s.start, s.c1), bc = mix(s.c1, s.c2), cd = mix(s.c2, s.end);
    return mix(mix(ab, bc), mix(bc, cd));
}

bool close(double a, double b) {
    return std::fabs(a - b) <= 1e-9 * (1 + std::fabs(a) + std::fabs(b));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteInput in{data, size, 1};
    const float originX = in.value() * 0.25f, originY = in.value();
    const int shapeCount = in.byte() % 4;
    std::vector<uint8_t> file;
    putFloat(file, originX);
    putFloat(file, originY);
    put(file, uint32_t(shapeCount));
    std::vector<std::vector<vc::ShapePoint>> expected;
    for (int s = 0; s < shapeCount; ++s) {
        const uint8_t first = in.byte();
        const size_t n = 3 + first % 20;
        std::vector<vc::ShapePoint> points;
        // Distinct in X by at least 1, so that only one segment starts anywhere;
        // or so in Y, all points on one vertical line.
        const bool vertical = first >= 128;
        for (size_t i = 0; i < n; ++i) {
            const double along = double(float(i) * 4 + float(in.byte() % 3) - 100),
                         across = in.value() * 0.5f;
            points.push_back(vertical ? vc::ShapePoint{7.5, along} : vc::ShapePoint{along, across});
        }
        std::vector<Segment> segments;
        for (size_t i = 0; i < n; ++i) {
            Segment segment{points[i], points[(i + 1) % n], {}, {}, 0, 10};
            const uint8_t kind = in.byte();
            segment.c1 = {double(in.value()), double(in.value())};
            segment.c2 = {double(in.value()), double(in.value())};
            if (kind % 3 == 0) segment.type = 1;
            if (kind % 3 == 1) segment.type = int32_t(in.byte()) - 128;
            segment.detail = kind >= 0xf0 ? 1000 - (kind & 7) : int32_t(kind % 24) - 4;
            segments.push_back(segment);
        }
        // Stored in an order the input picks; the chain starts at the first stored.
        std::vector<size_t> stored(n);
        for (size_t i = 0; i < n; ++i)
            stored[i] = i;
        for (size_t i = n; i > 1; --i)
            std::swap(stored[i - 1], stored[in.byte() % i]);
        put(file, uint32_t(n));
        for (size_t i : stored) {
            const Segment& seg = segments[i];
            putPoint(file, seg.start);
            putPoint(file, seg.end);
            putPoint(file, seg.c1);
            putPoint(file, seg.c2);
            put(file, uint32_t(seg.type));
            put(file, uint32_t(seg.detail));
        }
        std::vector<vc::ShapePoint> outline;
        for (size_t k = 0; k < n; ++k) {
            const Segment& seg = segments[(stored[0] + k) % n];
            outline.push_back(seg.start);
            if (seg.type == 1)
                for (int32_t d = 1; d <= seg.detail; ++d)
                    outline.push_back(casteljau(seg, double(d) / double(seg.detail + 1)));
        }
        expected.push_back(std::move(outline));
    }
    for (int extra = in.byte() % 8; extra > 0; --extra)
        file.push_back(in.byte());

    vc::ShapeSet set;
    std::string error;
    if (!set.readFileBytes(file, "gen.shp", &error)) __builtin_trap();
    if (set.originX != originX || set.originY != originY || set.shapes.size() != expected.size())
        __builtin_trap();
    for (size_t s = 0; s < expected.size(); ++s) {
        const std::vector<vc::ShapePoint>& got = set.shapes[s].points;
        if (got.size() != expected[s].size()) __builtin_trap();
        for (size_t i = 0; i < got.size(); ++i)
            if (!close(got[i].x, expected[s][i].x) || !close(got[i].y, expected[s][i].y)) __builtin_trap();
    }
    return 0;
}
