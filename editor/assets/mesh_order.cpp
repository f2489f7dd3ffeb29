#include "editor/assets/mesh_order.h"

namespace vc::compiler {

int compareMeshTriangles(const MeshTriangle& a, const MeshTriangle& b) {
    const bool aTransparent = (a.flags & 0x4) != 0;
    const bool bTransparent = (b.flags & 0x4) != 0;
    if (aTransparent != bTransparent) return aTransparent ? 1 : -1;
    if (a.textureIndex != b.textureIndex) return a.textureIndex < b.textureIndex ? -1 : 1;
    if (a.flags != b.flags) return a.flags < b.flags ? -1 : 1;
    return 0;
}

void sortTriangleOrder(int32_t* numbers, size_t count, const std::vector<MeshTriangle>& triangles) {
    sortMeshTriangles(numbers, count, [&triangles](int32_t a, int32_t b) {
        return compareMeshTriangles(triangles.at(size_t(a)), triangles.at(size_t(b)));
    });
}

} // namespace vc::compiler
