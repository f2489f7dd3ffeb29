// The drawing of each actor kind that the actor pass hands actors to. Until
// the movers are drawn, this one only tells the pass seam of its call, so
// that the pass's choices and order can be followed.
#include "engine/render/scene_renderer.h"

namespace vc {

namespace {

void tell(const SceneRenderer::PassSeam& seam, std::string_view call, UObject* actor) {
    if (seam.drawCall) seam.drawCall(call, actor);
}

} // namespace

void SceneRenderer::drawMover(UObject* actor) {
    tell(passSeam, "drawMover", actor);
}

} // namespace vc
