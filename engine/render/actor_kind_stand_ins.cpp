// The drawing of each actor kind that the actor pass hands actors to. Until
// the sprites, decals, occlusion queries and movers are drawn, each of these
// only tells the pass seam of its call, so that the pass's choices and order
// can be followed.
#include "engine/render/scene_renderer.h"

namespace vc {

namespace {

void tell(const SceneRenderer::PassSeam& seam, std::string_view call, UObject* actor) {
    if (seam.drawCall) seam.drawCall(call, actor);
}

} // namespace

void SceneRenderer::drawSprite(UObject* actor, const View& /*view*/) {
    tell(passSeam, "drawSprite", actor);
}

void SceneRenderer::drawDecal(UObject* decal, const View& /*view*/) {
    tell(passSeam, "drawDecal", decal);
}

// Keeps every actor: no query has a result yet.
void SceneRenderer::runOcclusionQueries(std::vector<UObject*>& /*actors*/, const View& view) {
    notePass("runOcclusionQueries", view.depth);
}

} // namespace vc
