// The geometry build's model operations on tree records taken from the input:
// any index may be out of range, links may form cycles and counts may run past
// the vertex pool, as in a damaged level package. Nothing may read or write
// outside the model's arrays or fail to end.

#include "editor/geometry/brush_actors.h"
#include "editor/geometry/bsp_build.h"
#include "editor/geometry/cleanup_scope.h"
#include "editor/geometry/csg_filter.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/zone_build.h"

#include <cstddef>
#include <cstdint>

namespace {

// Reads the input's bytes in order; zero past the end.
struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int32_t index() { return int8_t(byte()); }
    // Coordinates on a coarse grid, so points and planes often coincide.
    float coordinate() { return float(int8_t(byte())) * 0.125f; }
    vc::Vector vector() {
        float x = coordinate(), y = coordinate();
        return {x, y, coordinate()};
    }
};

// A model of at most 15 entries per array, every field from the input.
void readModel(Bytes& in, vc::UModel& model) {
    for (int i = in.byte() % 16; i > 0; --i)
        model.points.push_back(in.vector());
    for (int i = in.byte() % 16; i > 0; --i)
        model.vectors.push_back(in.vector());
    for (int i = in.byte() % 16; i > 0; --i) {
        vc::BspSurf surface;
        surface.base = in.index();
        surface.normal = in.index();
        surface.textureU = in.index();
        surface.textureV = in.index();
        surface.polyFlags = uint32_t(in.byte()) << 24 | in.byte();
        model.surfaces.push_back(surface);
    }
    for (int i = in.byte() % 64; i > 0; --i)
        model.vertexPool.push_back({in.index(), in.index()});
    for (int i = in.byte() % 16; i > 0; --i) {
        vc::BspNode node;
        vc::Vector n = in.vector();
        node.plane = {n.X, n.Y, n.Z, in.coordinate()};
        node.nodeFlags = in.byte();
        node.firstVertex = in.index();
        node.surface = in.index();
        node.back = in.index();
        node.front = in.index();
        node.coplanar = in.index();
        node.zone[0] = in.byte();
        node.zone[1] = in.byte();
        node.vertexCount = in.byte();
        model.nodes.push_back(node);
    }
    model.outside = in.byte() & 1;
}

// A polygon of up to 23 vertices with its normal, link and flags.
vc::Poly readPoly(Bytes& in) {
    vc::Poly poly;
    for (int i = in.byte() % 24; i > 0; --i)
        poly.vertices.push_back(in.vector());
    poly.normal = vc::safeNormal(in.vector());
    poly.link = in.index();
    poly.polyFlags = uint32_t(in.byte()) << 24 | in.byte();
    return poly;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vc::geometry;
    vc::geometryProblemCount = 0;
    for (int pass = 0; pass < 9; ++pass) {
        Bytes in{data, size};
        vc::UModel model;
        readModel(in, model);
        vc::Vector probe = in.vector();
        switch (pass) {
        case 0: {
            int32_t leaf = 0, point = -1;
            vc::Vector nearest;
            pointZone(model, probe, &leaf);
            pointInSolid(model, probe);
            nearestVertex(model, probe, nearest, in.index(), point, 4);
            buildZoneMasks(model, in.index());
            vc::Poly out;
            for (int32_t n = -1; n <= int32_t(model.nodes.size()); ++n) {
                nodePoly(model, n, out);
                nodePlanePoly(model, n);
            }
            break;
        }
        case 1:
            compact(model, in.byte() & 1);
            break;
        case 2:
            buildBounds(model);
            break;
        case 3:
            optimizeGeometry(model);
            break;
        case 4: {
            // The tree's clean-up, its polygons gathered and merged (links from the
            // input), and a rebuild from them.
            vc::UPolys polys;
            model.polys = &polys;
            cleanupNodes(model, in.index(), in.index());
            bspToPolys(model, in.byte() & 1, in.index());
            for (vc::Poly& poly : polys.polys)
                poly.link = in.index();
            mergeCoplanars(model, in.byte() & 1, in.byte() & 1);
            buildBsp(model, in.byte() % 3, in.byte() % 101, in.byte() % 3);
            cleanupFromRoot(model);
            model.polys = nullptr;
            break;
        }
        case 5: {
            vc::Poly poly = readPoly(in);
            addNode(model, in.index(), in.byte() % 4, in.byte(), poly);
            break;
        }
        case 6:
            vc::buildZones(nullptr, model);
            break;
        case 7: {
            // Brush steps under the point and clean-up scopes: polygons added or
            // subtracted, the tree through a damaged brush, clean-ups from the root.
            vc::UModel brush;
            readModel(in, brush);
            PointSearchScope points(model);
            CleanupScope cleanups(model);
            for (int step = 0; step < 3; ++step) {
                vc::Poly poly = readPoly(in);
                const bool subtract = in.byte() & 1;
                filterPolyFromRoot(subtract ? vc::csgSubtractFragment : vc::csgAddFragment, model, poly);
                vc::Vector centre = in.vector();
                filterWorldThroughBrush(model, brush, subtract ? 2 : 1, 0, centre, in.coordinate());
                cleanupFromRoot(model);
            }
            vc::CsgTarget = {};
            break;
        }
        default: {
            // A polygon through the tree with every callback, then the tree's
            // polygons through a second damaged tree as a brush.
            vc::UPolys polys;
            model.polys = &polys;
            vc::Poly poly = readPoly(in);
            const vc::FilterCallback callbacks[] = {vc::csgAddFragment,       vc::csgSubtractFragment,
                                                    vc::csgIntersectFragment, vc::csgDeintersectFragment,
                                                    vc::csgWorldFragmentAdd,  vc::csgWorldFragmentSubtract,
                                                    vc::csgKeepFragment,      vc::csgFlippedFragment};
            for (vc::FilterCallback callback : callbacks) {
                vc::CsgTarget = {&model, in.index(), in.index(), int32_t(model.nodes.size()), 0};
                filterPolyFromRoot(callback, model, poly);
            }
            vc::UModel brush;
            readModel(in, brush);
            vc::Vector centre = in.vector();
            filterWorldThroughBrush(model, brush, in.byte() % 5, in.index(), centre, in.coordinate());
            vc::CsgTarget = {};
            model.polys = nullptr;
            break;
        }
        }
    }
    return 0;
}
