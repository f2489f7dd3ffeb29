// A mesh posed for drawing: the level of detail chosen from the actor's
// distance and the frame width, the animation pose, the vertices about to
// collapse blended toward their targets, smooth normals, and everything
// placed in the world by the actor's transform.
#include "engine/render/scene_renderer.h"

#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <numbers>

namespace vc {

using vector_ops::cross;
using vector_ops::dot;
using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;

namespace A = offsets::Actor;

namespace {

// A vertex target rounded to a count in [0, limit]: clamped while still a
// double, because a script's fov of 0 or a NaN or infinite scale makes it
// anything. NaN (an infinite target times a morph of 1) counts as 0, as any
// finite target does at that morph.
int32_t roundedCount(double x, double limit) {
    if (std::isnan(x)) return 0;
    return int32_t(std::nearbyint(std::clamp(x, 0.0, limit)));
}

float finiteFloat(double x) {
    return float(std::clamp(x, double(-FLT_MAX), double(FLT_MAX)));
}

Vector applyAxes(const SceneRenderer::MeshTransform& t, const Vector& p) {
    return t.axisX * p.X + t.axisY * p.Y + t.axisZ * p.Z;
}

} // namespace

SceneRenderer::MeshLod SceneRenderer::selectMeshLod(const UObject* actor, UMesh* mesh, const View& view) const {
    MeshLod lod;
    const auto* lodMesh = dynamic_cast<const ULodMesh*>(mesh);
    lod.lodMesh = lodMesh;
    if (!lodMesh || lodMesh->lodStrength == 0.0f || lodMesh->collapsePoints.empty()) return lod;

    const double modelVertices = double(lodMesh->lodVertexCount);
    const double limit = std::min(modelVertices, double(INT32_MAX));
    const double depth = double(dot(readField<Vector>(actor, A::Location) - view.eye, view.forward)) -
                         double(lodMesh->lodZDisp);
    const double denominator = double(lodMesh->lodStrength) * 0.25 * std::max(1.0, depth) *
                               (modelVertices * 0.003 + 0.25) *
                               std::tan(double(view.fov) * std::numbers::pi / 360.0);
    const float resolution = float(double(width) * 0.00109375 + 0.3);
    // A game whose Actor class has no LODBias draws at bias 1.
    const float* biasField = fieldAddress<float>(actor, A::LODBias);
    const double bias = biasField ? double(*biasField) : 1.0;
    const double scaled = modelVertices * (double(readField<float>(actor, A::DrawScale)) *
                                           double(lodMesh->sizeFactor) * bias * double(resolution) * 430.0 /
                                           denominator);
    if (std::isnan(scaled)) return lod;
    const double x = std::max(double(lodMesh->lodMinVerts), scaled);

    lod.lodCount = roundedCount(x, limit);
    lod.lodActive = true;
    lod.morphing = lodMesh->lodMorph > 0.0f;
    if (lod.morphing) {
        lod.morphStart = roundedCount(x * (1.0 - double(lodMesh->lodMorph)), limit);
        if (lod.morphStart < lod.lodCount) {
            lod.lodValue = finiteFloat(x);
            return lod;
        }
        lod.morphing = false;
    }
    lod.lodValue = int64_t(lod.lodCount) >= int64_t(lodMesh->lodVertexCount) ? -1.0f : finiteFloat(x);
    return lod;
}

const std::vector<DrawTriangle>& SceneRenderer::meshTriangles(UMesh* mesh) {
    auto [it, added] = meshTriangleLists.try_emplace(mesh);
    if (added && mesh) it->second = mesh->buildTriangles();
    return it->second;
}

void SceneRenderer::poseMesh(UObject* animActor, UMesh* mesh, Name animSequence, float animFrame, MeshLod& lod,
                             const MeshTransform& transform, const std::vector<DrawTriangle>*& faces) {
    if (!mesh) {
        meshWorldPositions.clear();
        meshWorldNormals.clear();
        return;
    }
    if (!faces) faces = &meshTriangles(mesh);
    MeshAnimState& state = meshAnimStates[MeshAnimKey{animActor, mesh}];
    const ULodMesh* lodMesh = lod.lodActive ? dynamic_cast<const ULodMesh*>(mesh) : nullptr;
    if (!lodMesh) {
        lod.lodActive = false;
        lod.morphing = false;
    }
    const int64_t special = lodMesh ? int64_t(lodMesh->leadingVertexCount) : 0;
    const int64_t wanted = lodMesh ? special + std::max(lod.lodCount, 0) : int64_t(mesh->frameVertexCount);
    const int32_t produced = mesh->poseVertices(animSequence, animFrame, state, meshLocalVertices,
                                                int32_t(std::clamp<int64_t>(wanted, 0, INT32_MAX)));
    std::vector<Vector>& local = meshLocalVertices;
    const size_t count = local.size();
    auto inside = [count](int64_t i) { return i >= 0 && uint64_t(i) < count; };

    bool buildFaces = false;
    if (lodMesh) {
        lod.lodCount = int32_t(std::max<int64_t>(0, produced - special));
        if (lod.morphing && lod.morphStart < lod.lodCount) {
            buildFaces = true;
        } else {
            lod.morphing = false;
            if (int64_t(lod.lodCount) >= int64_t(lodMesh->lodVertexCount)) lod.lodActive = false;
            else buildFaces = true;
        }
    }
    if (buildFaces) {
        // Only vertices below lodCount get a weight, so the list need not
        // reach the model vertex count (a number the file gives).
        meshCollapseWeights.assign(size_t(lod.lodCount), 0.0f);
        // The choice never makes it negative; a caller's record might.
        const int32_t morphStart = std::max(lod.morphStart, 0);
        if (lod.morphing) {
            const float span = lod.lodValue * lodMesh->lodMorph;
            for (int32_t i = lod.lodCount - 1; i > morphStart; --i) {
                float weight = 0.0f;
                const uint16_t target = size_t(i) < lodMesh->collapsePoints.size()
                                            ? lodMesh->collapsePoints[size_t(i)]
                                            : uint16_t(0);
                const int32_t a = lodMesh->remapVertex(uint32_t(i));
                const int32_t b = lodMesh->remapVertex(target);
                if (target != 0 && inside(a) && inside(b)) {
                    weight = std::min(1.0f, float(i - morphStart) / span);
                    local[size_t(a)] = local[size_t(a)] + (local[size_t(b)] - local[size_t(a)]) * weight;
                }
                meshCollapseWeights[size_t(i)] = weight;
            }
        }
        lodMesh->buildLodFaces(uint32_t(lod.lodCount), lod.morphing, uint32_t(morphStart), meshCollapseWeights,
                               meshLodFaces);
        faces = &meshLodFaces;
    }

    // Smooth normals: the sum of the unit normals of the faces around each
    // vertex; the 0.001 keeps a zero-area face at nothing.
    meshLocalNormals.assign(count, Vector{});
    for (const DrawTriangle& face : *faces) {
        if (!inside(face.vertex[0]) || !inside(face.vertex[1]) || !inside(face.vertex[2])) continue;
        const Vector& p0 = local[size_t(face.vertex[0])];
        const Vector normal = cross(local[size_t(face.vertex[1])] - p0, local[size_t(face.vertex[2])] - p0);
        const Vector unit = normal * (1.0f / std::sqrt(dot(normal, normal) + 0.001f));
        for (int32_t corner : face.vertex)
            meshLocalNormals[size_t(corner)] = meshLocalNormals[size_t(corner)] + unit;
    }

    meshWorldPositions.resize(count);
    meshWorldNormals.resize(count);
    for (size_t i = 0; i < count; ++i) {
        meshWorldPositions[i] = transform.origin + applyAxes(transform, local[i]);
        const Vector normal = applyAxes(transform, meshLocalNormals[i]);
        const float lengthSquared = dot(normal, normal);
        meshWorldNormals[i] = lengthSquared < 1e-8f ? Vector{} : normal * (1.0f / std::sqrt(lengthSquared));
    }
}

} // namespace vc
