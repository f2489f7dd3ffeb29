// The brush tools on the polygons of a brush as a map may hold them: any
// vertex counts, coordinates on a coarse grid or any float at all (not-a-number
// and infinity included), flags of every kind. The grid scans must give the
// literal scans' results; picking, repairing, extruding and clipping must end
// without reading outside a list.

#include "editor/geometry/brush_clip.h"
#include "editor/geometry/brush_edit.h"
#include "editor/geometry/bsp_build.h"
#include "editor/geometry/poly.h"
#include "tests/geometry/vertex_scan.h"
#include "fuzz/grid_bytes.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {


// Compares bytes, so a not-a-number equals itself when its bits match, while 0.0 and -0.0 differ;
// == on the floats would answer the other way in both cases.
bool sameBits(const vc::Vector& a, const vc::Vector& b) {
    return std::memcmp(&a, &b, sizeof(vc::Vector)) == 0;
}

// Aborts unless the model's lists match the literal scans in length, order and bits. Sizes are
// compared first, which keeps index i inside both lists; the same points in another order also
// fail.
void expectScans(const vc::UModel& model) {
    const std::vector<vc::Poly>& polys = model.polys->polys;
    const std::vector<vc::Vector> vertices = vc::geometry::uniqueVertices(model);
    const std::vector<vc::Vector> scanned = vc::test::scanUniqueVertices(polys);
    if (vertices.size() != scanned.size()) std::abort();
    for (size_t i = 0; i < vertices.size(); ++i)
        if (!sameBits(vertices[i], scanned[i])) std::abort();
    const std::vector<vc::BrushEdge> edges = vc::geometry::uniqueEdges(model);
    const std::vector<vc::BrushEdge> scannedEdges = vc::test::scanUniqueEdges(polys);
    if (edges.size() != scannedEdges.size()) std::abort();
    for (size_t i = 0; i < edges.size(); ++i)
        if (!sameBits(edges[i].first, scannedEdges[i].first) || !sameBits(edges[i].second, scannedEdges[i].second))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GridBytes in{data, size, 15, 0.025f};
    vc::UModel model;
    vc::UPolys polys;
    // The model points at this local list, so polys.polys below shows the edits the tools make
    // through the model.
    model.polys = &polys;
    for (int p = in.byte() % 40; p > 0 && in.more(); --p) {
        vc::Poly poly;
        // Zero, one or two vertices are possible, so degenerate polygons reach the tools too.
        for (int k = in.byte() % 20; k > 0; --k)
            poly.vertices.push_back(in.vector());
        poly.normal = in.byte() & 1 ? in.vector() : vc::Vector{};
        poly.base = poly.vertices.empty() ? vc::Vector{} : poly.vertices[0];
        poly.polyFlags = in.word();
        poly.link = int32_t(in.word());
        polys.polys.push_back(std::move(poly));
    }
    expectScans(model);

    // Steps work on what earlier steps left, so one input can extrude a face, clip the result and
    // then pick from it. Remainders 0 to 5 choose the numbered cases and 6 goes to the merge.
    while (in.more()) {
        switch (in.byte() % 7) {
        case 0: {
            std::vector<vc::Vector> positions;
            for (int k = in.byte() % 8; k > 0; --k)
                positions.push_back(in.vector());
            const vc::Vector offset = in.vector();
            // The scan works on its own copy, taken before the tool runs. The operands of != may
            // be evaluated in either order, and separate lists keep the results independent of it.
            std::vector<vc::Poly> scanned = polys.polys;
            if (vc::geometry::moveMatchingVertices(model, positions, offset) !=
                vc::test::scanMove(scanned, positions, offset))
                std::abort();
            break;
        }
        case 1: {
            float distance = 0;
            const vc::Vector origin = in.vector();
            const int32_t hit = vc::pickPoly(polys.polys, origin, in.vector(), distance);
            // With five polygons, -1 to 4 pass; with none, only -1 does.
            if (hit < -1 || hit >= int32_t(polys.polys.size())) std::abort();
            break;
        }
        case 2:
            vc::geometry::fixupPolys(model);
            expectScans(model);
            break;
        case 3: {
            // A byte reaches 255 while the list starts with at most 39 polygons, so the index may
            // lie past the end.
            const uint32_t index = in.byte();
            vc::geometry::extrudeFace(model, index, in.vector());
            break;
        }
        case 4: {
            const vc::Vector point = in.vector();
            const vc::Vector normal = vc::safeNormal(in.vector());
            vc::geometry::clipByPlane(model, point, normal);
            break;
        }
        case 5: {
            std::vector<vc::Vector> corners;
            for (int k = in.byte() % 6; k > 0; --k)
                corners.push_back(in.vector());
            const int32_t found = vc::geometry::findPolyByVertices(model, corners);
            if (found < -1 || found >= int32_t(polys.polys.size())) std::abort();
            break;
        }
        default:
            vc::geometry::mergeCoplanars(model, false, true);
            break;
        }
    }
    expectScans(model);
    return 0;
}
