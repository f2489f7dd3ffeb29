// What a brush builder hands to the builder brush: vertex lists and faces of
// any indices (negative, past the list, repeated), directions and flags, as a
// script builder of a downloaded package may give them; and the polygon
// writer's coordinates and vertex numbers. Nothing may read outside the
// vertex list, and the bucketed linking must give the literal scan's links.

#include "editor/geometry/brush_poly_writer.h"
#include "editor/geometry/bsp_build.h"
#include "editor/geometry/builder_brush.h"
#include "editor/geometry/primitive_brushes.h"
#include "tests/geometry/link_scan.h"
#include "fuzz/grid_bytes.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {


std::vector<vc::BuilderPoly> readFaces(GridBytes& in, size_t vertexCount) {
    std::vector<vc::BuilderPoly> faces;
    for (int f = in.byte() % 64; f > 0 && in.more(); --f) {
        vc::BuilderPoly face;
        const uint8_t count = in.byte();
        // Long faces are runs, so fans of several pieces are common.
        if (count & 0x80) {
            const int32_t start = int8_t(in.byte());
            for (int32_t k = 0; k < (count & 0x7f); ++k)
                face.indices.push_back(start + k * (int8_t(in.byte()) % 3));
        } else {
            for (int k = count % 24; k > 0; --k)
                face.indices.push_back(int8_t(in.byte()) + (in.byte() & 1 ? int32_t(vertexCount) : 0));
        }
        face.direction = int8_t(in.byte());
        face.polyFlags = int32_t(in.word());
        faces.push_back(std::move(face));
    }
    return faces;
}

void expectScannedLinks(const vc::UModel& model) {
    const std::vector<vc::Poly>& polys = model.polys->polys;
    const std::vector<int32_t> expected = vc::test::scannedLinks(polys);
    for (size_t i = 0; i < polys.size(); ++i)
        if (polys[i].link != expected[i]) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GridBytes in{data, size, 7, 0.0004f};
    std::vector<vc::Vector> vertices;
    for (int i = in.byte() % 48; i > 0; --i)
        vertices.push_back(in.vector());
    const std::vector<vc::BuilderPoly> faces = readFaces(in, vertices.size());

    vc::UModel model;
    vc::UPolys polys;
    model.polys = &polys;
    vc::setBrushPolysFromQuads(polys, vertices, faces, nullptr);
    vc::geometry::linkCoplanarPolys(model, true);
    expectScannedLinks(model);
    if (in.byte() & 1) {
        vc::geometry::mergeCoplanars(model, false, true);
        vc::geometry::linkCoplanarPolys(model, true);
        expectScannedLinks(model);
    }

    // The writer: faces of the input's counts and vertex numbers, written to no brush.
    vc::BrushPolyWriter writer;
    while (in.more()) {
        const uint8_t op = in.byte();
        switch (op % 4) {
        case 0:
            writer.addFace("Face", int8_t(in.byte()));
            break;
        case 1: {
            const int n = int8_t(in.byte());
            const vc::Vector v = in.vector();
            writer.setVertex(n, v.X, v.Y, v.Z);
            break;
        }
        case 2: {
            const int n = int8_t(in.byte());
            const vc::Vector v = in.vector();
            writer.addVertexPolar(n, v.X, v.Y, v.Z);
            break;
        }
        default:
            writer.setFaceFlags(int32_t(in.word()));
            writer.endFace();
            break;
        }
    }
    if (writer.writeToBrush(nullptr, "", false, nullptr)) std::abort();
    for (const vc::BuilderPoly& face : writer.faces)
        for (int32_t i : face.indices)
            if (i < 0 || size_t(i) >= writer.vertices.size()) std::abort();
    return 0;
}
