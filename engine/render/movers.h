#pragma once

// What both ways of drawing a mover share: where the mover stands, whether
// its cache entry was built for that placement, the blend kind of a
// polygon's flags and the fan a polygon is cut into.

#include "engine/core/math_types.h"
#include "engine/render/model_transform.h"
#include "engine/render/render_device.h"
#include "engine/render/scene_renderer.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vc {

// The actor's Location, Rotation, PrePivot and brush scale (its MainScale,
// (1, 1, 1) when all three components are 0), and the transform they make.
struct MoverPlacement {
    Vector location;
    Rotator rotation;
    Vector scale;
    Vector prePivot;
    ModelTransform transform;
};
MoverPlacement moverPlacement(const UObject* actor);

// The entry was built for this model and placement: floats compared with ==,
// so a NaN never matches.
bool moverPlacementMatches(const SceneRenderer::MoverCache& entry, const UModel* model,
                           const MoverPlacement& placement);
void storeMoverPlacement(SceneRenderer::MoverCache& entry, UModel* model, const MoverPlacement& placement);

// 1 translucent, 2 modulated, 3 masked, else 0.
uint32_t moverBlendKind(uint32_t flags);

// The triangles (0, k - 1, k) of the polygon's vertices.
void appendPolygonFan(const std::vector<SceneVertex>& polygon, std::vector<SceneVertex>& out);

// A white vertex at `world` whose texture coordinates are those of the
// model-space point on the polygon's texture, for a texture of that size
// in texels times its scale.
SceneVertex moverVertex(const Poly& poly, const Vector& model, const Vector& world, float width,
                        float height);

// The list of that key in `lists`, appended with its key, flags, texture
// and translucency (flags of the translucent group) when `index` has none.
SceneRenderer::DrawList& moverDrawList(std::vector<SceneRenderer::DrawList>& lists,
                                       std::unordered_map<uint64_t, size_t>& index, uint64_t key,
                                       uint32_t flags, uint32_t texture);

// The frame texture's DrawScale, or 1 without one or its property block.
float textureDrawScale(const UTexture* texture);

} // namespace vc
