#pragma once

// The renderer benchmarks' scene: the 40 x 40 pillar field (about 11,000
// nodes) with its level cache built, and a main view at 1920 x 1080 standing
// between the pillars, looking across them.

#include "engine/render/scene_renderer.h"
#include "tools/kit/box_room.h"

#include <cmath>

namespace bench {

inline void pillarFieldScene(vc::SceneRenderer& renderer, vc::UModel& model, vc::ULevel& level,
                             vc::SceneRenderer::View& view) {
    vc::test::pillarField(40, 256, 64, 256).buildInto(model);
    level.model = &model;
    renderer.setClock(1.0);
    renderer.buildLevelCache(&level, {});
    renderer.viewWidth = 1920;
    renderer.viewHeight = 1080;
    renderer.aspect = 1920.0f / 1080.0f;
    const float yaw = 0.6f;
    renderer.makeView(view, {160, 160, 128}, {std::cos(yaw), std::sin(yaw), 0}, {-std::sin(yaw), std::cos(yaw), 0},
                      {0, 0, 1}, 90.0f, 4.0f);
}

} // namespace bench
