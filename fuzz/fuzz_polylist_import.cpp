// Polygon-list text as a brush file, a pasted clipboard or a T3D map from
// anywhere may hold it: any bytes, lines of any length, numbers of any form.
// Reading may not read outside the text, keep more than 16 vertices a
// polygon, a non-finite number or a polygon no "Begin Polygon" began, or fail
// to end; the list it gives exports and reads back the same number of
// polygons or fewer, and the brush import's merge of that list neither adds a
// polygon nor leaves a link outside the list.

#include "editor/geometry/builder_brush.h"
#include "editor/geometry/poly_list_text.h"
#include "engine/resources/resource_classes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool finite(const vc::Vector& v) {
    return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

size_t occurrences(const std::string& text, const char* word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that ASan sees any read past the text's end.
    const std::vector<char> text(data, data + size);
    vc::UPolys polys;
    vc::importPolyList(polys, text.data(), text.size());
    for (const vc::Poly& poly : polys.polys) {
        if (poly.vertices.size() < 3 || poly.vertices.size() > 16 || poly.actor || poly.brushPoly != -1 ||
            (poly.polyFlags & ~0x3CFEFFFFu) != 0)
            std::abort();
        // Only finite polygons, with a unit normal.
        for (const vc::Vector& v : poly.vertices)
            if (!finite(v)) std::abort();
        if (!finite(poly.base) || !finite(poly.textureU) || !finite(poly.textureV) ||
            std::fabs(poly.normal.X * poly.normal.X + poly.normal.Y * poly.normal.Y +
                      poly.normal.Z * poly.normal.Z - 1) > 1e-3f)
            std::abort();
    }
    // Each polygon comes from a line of its own that begins it.
    if (polys.polys.size() > occurrences(vc::geometry::upperCaseCopy(text.data(), text.size()), "BEGIN"))
        std::abort();
    const std::string exported = vc::exportPolyList(polys);
    vc::UPolys again;
    vc::importPolyList(again, exported.data(), exported.size());
    if (again.polys.size() > polys.polys.size()) std::abort();
    // As a brush file import finishes them: merging never adds a polygon,
    // and every link names a polygon of the list.
    vc::UModel model;
    model.polys = &again;
    const size_t read = again.polys.size();
    vc::geometry::finishImportedPolys(model, 0x40, size > 0 && data[0] & 1);
    if (again.polys.size() > read) std::abort();
    for (const vc::Poly& poly : again.polys)
        if (poly.link < 0 || size_t(poly.link) >= again.polys.size() || (poly.polyFlags & 0x40) == 0) std::abort();
    // The text's helpers on the same bytes.
    vc::parseT3dVector(text.data(), text.size());
    std::string value;
    vc::findT3dValue(text.data(), text.size(), "ITEM=", value);
    vc::T3dLine line{text.data(), text.size()};
    while (line.matchKeyword("BEGIN")) {
    }
    return 0;
}
