/*
 * Looks a blend mode number up in a table and sets the matching GL state: blend factors, the blend
 * switch and the depth mask. Rows that blend leave depth writes off, so what they draw does not
 * hide later geometry; the two opaque rows turn them on.
 */
#include "engine/render/gl/gl_blend_state.h"

#include <epoxy/gl.h>

namespace vc {

namespace {

struct BlendState {
    GLenum source;
    GLenum destination;
    bool blend;
    bool depthWrite;
};
// By BlendMode value.
constexpr BlendState BlendStates[] = {
    {GL_ONE, GL_ZERO, false, true},
    {GL_ONE, GL_ZERO, false, true},
    {GL_ONE, GL_ONE_MINUS_SRC_COLOR, true, false},
    {GL_DST_COLOR, GL_SRC_COLOR, true, false},
    {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, true, false},
    {GL_ONE, GL_ONE_MINUS_SRC_ALPHA, true, false},
};
constexpr uint8_t BlendModeCount = sizeof(BlendStates) / sizeof(BlendStates[0]);

} // namespace

bool applyBlendMode(uint8_t mode) {
    if (mode >= BlendModeCount) return false;
    const BlendState& state = BlendStates[mode];
    if (state.blend) {
        glEnable(GL_BLEND);
        glBlendFunc(state.source, state.destination);
    } else {
        glDisable(GL_BLEND);
    }
    glDepthMask(state.depthWrite ? GL_TRUE : GL_FALSE);
    return true;
}

} // namespace vc
