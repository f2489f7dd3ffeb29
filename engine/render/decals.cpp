// Decal actors: the pieces the world laid onto level surfaces, each clipped
// to the surface's node polygons that the view's zones show, lifted a little
// off the surface, textured in world units and blended modulated over the
// level with one draw per decal.
#include "engine/core/vector_ops.h"
#include "engine/render/gl_texture_record.h"
#include "engine/render/level_cache.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/decals.h"
#include "engine/world/world.h"

#include <cmath>

namespace vc {

using vector_ops::dot;
using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;

namespace {

// Off the surface along its normal, so the decal wins the depth test.
constexpr float kLift = 0.75f;

Vector unit(const Vector& v) {
    return normalizedOrZero(v.X, v.Y, v.Z);
}

bool inList(int32_t index, size_t count) {
    return index >= 0 && size_t(index) < count;
}

} // namespace

void SceneRenderer::drawDecal(UObject* decal, const View& view) {
    if (passSeam.drawCall) passSeam.drawCall("drawDecal", decal);
    const World* world = currentWorld();
    const UModel* model = levelCache.levelModel;
    if (!world || !model || !levelCache.cachedLevel || levelCache.cachedLevel != world->level) return;
    const std::vector<DecalPiece>* pieces = world->findDecalPieces(decal);
    if (!pieces || pieces->empty()) return;

    UObject* levelInfo = levelCache.levelInfo;
    UTexture* tex = loadedTexture(readField<UObject*>(decal, offsets::Actor::Texture));
    if (!tex && levelInfo) tex = loadedTexture(readField<UObject*>(levelInfo, offsets::LevelInfo::DefaultTexture));
    if (UTexture* replacement = overrideTexture()) tex = replacement;
    if (!tex) return;
    UTexture* frame = device->animationFrameOf(tex);
    const GLTextureRecord* record = frame ? device->textureFor(frame) : nullptr;
    if (!record) return;

    const float ownScale = frame->values ? readField<float>(frame, offsets::Texture::DrawScale) : 0.0f;
    const float texScale = ownScale > 0.0f ? ownScale : 1.0f;
    const float actorScale = readField<float>(decal, offsets::Actor::DrawScale);
    const float repeatU = float(record->width) * texScale * actorScale;
    const float repeatV = float(record->height) * texScale * actorScale;
    // Texture coordinates divide by the repeat: a DrawScale of 0 (or one
    // that is not a number) would give infinite ones, so such a decal draws nothing.
    if (!std::isfinite(1.0f / repeatU) || !std::isfinite(1.0f / repeatV)) return;

    std::vector<SceneVertex>& vertices = decalVertices;
    std::vector<Vector>& polygon = decalPolygon;
    vertices.clear();
    for (const DecalPiece& piece : *pieces) {
        if (!inList(piece.surface, model->surfaces.size())) continue;
        const int32_t normalIndex = model->surfaces[size_t(piece.surface)].normal;
        const Vector offset =
            inList(normalIndex, model->vectors.size()) ? unit(model->vectors[size_t(normalIndex)]) * kLift : Vector{};
        const Vector& origin = piece.corners[0];
        const Vector axisU = unit(piece.corners[1] - origin);
        const Vector axisV = unit(piece.corners[3] - origin);
        auto emit = [&](const Vector& p) {
            SceneVertex v;
            const Vector lifted = p + offset;
            v.position[0] = lifted.X;
            v.position[1] = lifted.Y;
            v.position[2] = lifted.Z;
            v.uv[0] = dot(axisU, p - origin) / repeatU;
            v.uv[1] = dot(axisV, p - origin) / repeatV;
            v.color[0] = v.color[1] = v.color[2] = v.color[3] = 1.0f;
            v.normal[2] = 1.0f;
            vertices.push_back(v);
        };
        static const std::vector<int32_t> none;
        const std::vector<int32_t>& surfaceNodes = inList(piece.surface, levelCache.surfaceNodes.size())
                                                       ? levelCache.surfaceNodes[size_t(piece.surface)]
                                                       : none;
        for (int32_t node : piece.nodes.empty() ? surfaceNodes : piece.nodes) {
            if (!inList(node, model->nodes.size())) continue;
            const BspNode& bsp = model->nodes[size_t(node)];
            if (bsp.vertexCount <= 2 || !zoneInMask(view.zoneMask, bsp.zone[1])) continue;
            polygon.assign(piece.corners.begin(), piece.corners.end());
            clipPolygonToNodeOriented(*model, node, polygon);
            for (size_t i = 2; i < polygon.size(); ++i) {
                emit(polygon[0]);
                emit(polygon[i - 1]);
                emit(polygon[i]);
            }
        }
    }
    if (vertices.empty()) return;

    // Only a Decal has the field; another actor handed here is drawn alike.
    static const Name decalName("Decal");
    if (levelInfo && decal->isAName(decalName))
        writeField(decal, offsets::Decal::LastRenderedTime, readField<float>(levelInfo, offsets::LevelInfo::TimeSeconds));

    device->setBlendMode(uint8_t(BlendMode::Modulated));
    device->setSurfaceFlags(renderMode == Unlit ? ShaderFlags::Textured | ShaderFlags::FlatTint : ShaderFlags::Textured);
    device->setCulling(false);
    device->setDepthWrite(false);
    device->bindTexture(record->glTexture);
    device->drawVertices(vertices, false);
    device->setBlendMode(uint8_t(BlendMode::Opaque));
}

} // namespace vc
