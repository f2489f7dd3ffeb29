// Occlusion queries: large mesh actors hidden behind what the frame already
// holds are dropped from the actor pass on the strength of a query result at
// most two scene renders old. Each tested actor's bounding cube is drawn
// against the frame's depth with colour and depth writes off; results are
// polled in later scenes, never waited for.
#include "engine/core/vector_ops.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <cmath>

namespace vc {

using vector_ops::dot;
using vector_ops::operator+;
using vector_ops::operator-;

namespace A = offsets::Actor;

namespace {

constexpr uint8_t kMesh = 2;
// Fewer posed vertices than this are cheaper to draw than to test.
constexpr size_t kMinimumVertices = 64;
// The cube's margin around the sphere, and the eye's margin around the cube.
constexpr float kCubeMargin = 48.0f;
constexpr float kEyeMargin = 32.0f;
// A hidden result stands for this many scene renders after its query's issue.
constexpr int64_t kResultScenes = 2;
constexpr int kCubeVertices = 36;
constexpr uint8_t kCubeCorners[kCubeVertices] = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                                 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};

void appendCube(std::vector<SceneVertex>& out, const Vector& centre, float t) {
    SceneVertex corners[8];
    for (int k = 0; k < 8; ++k) {
        SceneVertex& v = corners[k];
        v.position[0] = centre.X + (k & 1 ? t : -t);
        v.position[1] = centre.Y + (k & 2 ? t : -t);
        v.position[2] = centre.Z + (k & 4 ? t : -t);
        v.color[0] = v.color[1] = v.color[2] = v.color[3] = 1.0f;
        v.normal[2] = 1.0f;
    }
    for (uint8_t k : kCubeCorners)
        out.push_back(corners[k]);
}

} // namespace

bool SceneRenderer::occlusionSphere(UObject* actor, Vector& outCentre, float& outRadius) const {
    auto* mesh = dynamic_cast<UMesh*>(readField<UObject*>(actor, A::Mesh));
    if (!mesh) return false;
    const auto found = meshCacheEntries.find({actor, mesh, actor});
    if (found == meshCacheEntries.end()) return false;
    const MeshCacheEntry& entry = found->second;
    if (!entry.valid || entry.positions.size() < kMinimumVertices) return false;
    // The cached pose must be the one of the actor's own scale.
    const float g = std::sqrt(dot(entry.transform.axisX, entry.transform.axisX));
    if (!(g > 0.0f) || !(std::fabs(std::fabs(readField<float>(actor, A::DrawScale)) - g) <= 0.01f * g)) return false;
    const Vector fromOrigin = entry.boundsCentre - entry.transform.origin;
    outCentre = readField<Vector>(actor, A::Location) + readField<Vector>(actor, A::PrePivot);
    outRadius = entry.boundsRadius + std::sqrt(dot(fromOrigin, fromOrigin));
    return true;
}

void SceneRenderer::runOcclusionQueries(std::vector<UObject*>& actors, const View& view) {
    notePass("runOcclusionQueries", view.depth);
    occlusionCubes.clear();
    occlusionIssued.clear();
    // A hidden result read at or after `scene` still stands.
    auto recent = [&](int64_t scene) { return sceneCounter - scene <= kResultScenes; };
    size_t kept = 0;
    for (UObject* actor : actors) {
        Vector centre;
        float radius = 0.0f;
        bool draw = true;
        bool issue = false;
        if (readField<uint8_t>(actor, A::DrawType) == kMesh && occlusionSphere(actor, centre, radius)) {
            const float half = radius + kCubeMargin;
            const float reach = half + kEyeMargin;
            const Vector d = view.eye - centre;
            const bool eyeInside = std::fabs(d.X) < reach && std::fabs(d.Y) < reach && std::fabs(d.Z) < reach;
            if (!eyeInside) {
                OcclusionQuery& rec = occlusionQueries[actor];
                issue = true;
                if (rec.pending) {
                    bool passed = false;
                    if (device->queryResult(rec.id, &passed)) {
                        rec.pending = 0;
                        rec.hasResult = 1;
                        rec.resultScene = rec.issueScene;
                        rec.visible = passed;
                        if (!passed && recent(rec.issueScene)) draw = false;
                    } else {
                        // In flight: the last result decides; no new query.
                        draw = !(rec.hasResult && !rec.visible && recent(rec.resultScene));
                        issue = false;
                    }
                } else if (rec.hasResult && !rec.visible && recent(rec.resultScene)) {
                    draw = false;
                }
                if (issue) {
                    if (rec.id == 0) rec.id = device->createQuery();
                    appendCube(occlusionCubes, centre, half);
                    rec.pending = 1;
                    rec.issueScene = sceneCounter;
                    occlusionIssued.push_back(rec.id);
                }
            }
        }
        if (draw) actors[kept++] = actor;
    }
    actors.resize(kept);
    if (occlusionIssued.empty()) return;

    device->setBlendMode(uint8_t(BlendMode::Opaque));
    device->setSurfaceFlags(0);
    device->setDepthWrite(false);
    device->setColorWrite(false);
    device->setCulling(false);
    device->streamVertices(occlusionCubes);
    for (size_t i = 0; i < occlusionIssued.size(); ++i) {
        device->beginQuery(occlusionIssued[i]);
        device->drawStreamed(kCubeVertices * int(i), kCubeVertices);
        device->endQuery();
    }
    device->setColorWrite(true);
    device->setDepthWrite(true);
}

} // namespace vc
