#include "engine/resources/resource_classes.h"
#include "engine/world/decals.h"
#include "fuzz/byte_input.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

// Node polygons as a map package may hold them (vertex runs past the pool,
// points, normals and surfaces out of range, coplanar links anywhere, loops)
// must let the decal queries end without reading outside the model; a found
// surface is one of the chain's.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteInput in{data, size, 4.0f};
    vc::UModel model;
    model.points.resize(in.byte() % 40);
    for (vc::Vector& point : model.points)
        point = in.vector();
    model.vectors.resize(in.byte() % 6);
    for (vc::Vector& vector : model.vectors)
        vector = in.vector();
    model.vertexPool.resize(in.byte() % 48);
    for (vc::BspVert& vert : model.vertexPool)
        vert.point = in.small() % 44;
    model.surfaces.resize(in.byte() % 8);
    for (vc::BspSurf& surface : model.surfaces) {
        surface.normal = in.small() % 8;
        surface.base = in.small() % 44;
    }
    model.nodes.resize(in.byte() % 24);
    for (vc::BspNode& node : model.nodes) {
        node.surface = in.small() % 10;
        node.coplanar = in.small() % 26;
        node.firstVertex = in.small() % 52;
        node.vertexCount = in.byte();
    }
    const vc::Vector point = in.vector();
    std::vector<vc::Vector> polygon(in.byte() % 9);
    for (vc::Vector& corner : polygon)
        corner = in.vector();
    const float sign = (in.byte() & 1) ? 1.0f : -1.0f;

    for (int32_t node = -1; node <= int32_t(model.nodes.size()); ++node) {
        const int32_t surface = vc::surfaceContainingPoint(model, node, point);
        if (surface != -1 && (surface < -1 || surface >= 10)) std::abort();
        std::vector<vc::Vector> clipped = polygon;
        vc::clipPolygonToNodeOriented(model, node, clipped);
        clipped = polygon;
        vc::clipPolygonToNode(model, node, clipped, sign);
        if (clipped.size() > 1024) std::abort();
    }
    return 0;
}
