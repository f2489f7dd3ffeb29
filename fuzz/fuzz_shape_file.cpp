// Any bytes as a 2D shape file: they load or fail with a message, leaving the
// document as it was, without reading outside them or making room for more
// points than the file and the curve limits allow. A loaded document holds
// only points within the float range and saves and loads back as itself (in
// single precision); small ones go on through the triangulation and every loft.

#include "editor/geometry/brush_poly_writer.h"
#include "editor/geometry/shape_set.h"
#include "engine/core/saturating.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

bool finiteInFloat(double value) {
    return std::isfinite(vc::saturatingFloat(value));
}

void loftAll(const vc::ShapeSet& set, uint8_t pick) {
    using Kind = vc::LoftParams::Kind;
    const vc::LoftParams lofts[] = {{Kind::Extrude, 256},
                                    {Kind::ExtrudeToPoint, 128},
                                    {Kind::Bevel, 128, 32},
                                    {Kind::Revolve, 0, 0, 3 + pick % 13, 1 + pick % 3},
                                    {Kind::Sheet}};
    for (const vc::LoftParams& params : lofts) {
        vc::BrushPolyWriter writer;
        std::string error;
        if (!set.loftFaces(params, writer, &error) && error.empty()) __builtin_trap();
        writer.endFace();
        for (const vc::BuilderPoly& face : writer.faces)
            if (face.indices.size() < 3) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vc::ShapeSet set;
    set.originX = 1.5;
    std::string error;
    if (!set.readFileBytes(std::span<const uint8_t>(data, size), "fuzz.shp", &error)) {
        if (error.empty() || set.originX != 1.5 || set.shapes != vc::ShapeSet().shapes) __builtin_trap();
        return 0;
    }
    size_t points = 0;
    if (!finiteInFloat(set.originX) || !finiteInFloat(set.originY)) __builtin_trap();
    for (const vc::Shape2D& shape : set.shapes) {
        if (shape.points.size() < 3) __builtin_trap();
        points += shape.points.size();
        // Every point goes back into the file's floats.
        for (const vc::ShapePoint& p : shape.points)
            if (!finiteInFloat(p.x) || !finiteInFloat(p.y)) __builtin_trap();
    }
    // One point per record, and at most a million the curves add.
    if (points > size / 56 + 1000000) __builtin_trap();

    vc::ShapeSet again;
    if (!again.readFileBytes(set.fileBytes(), "again.shp", &error)) __builtin_trap();
    if (again.shapes.size() != set.shapes.size()) __builtin_trap();
    for (size_t s = 0; s < set.shapes.size(); ++s) {
        const std::vector<vc::ShapePoint>&a = set.shapes[s].points, &b = again.shapes[s].points;
        if (a.size() != b.size()) __builtin_trap();
        for (size_t i = 0; i < a.size(); ++i)
            if (b[i].x != double(float(a[i].x)) || b[i].y != double(float(a[i].y))) __builtin_trap();
    }
    if (points <= 64) loftAll(set, size ? data[size - 1] : 0);
    return 0;
}
