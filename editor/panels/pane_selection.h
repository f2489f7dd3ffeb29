#pragma once

// The actor scan of a right click in the perspective pane, apart from the
// editor so that it can be measured on its own.

#include "editor/app/viewport_camera.h"

#include <limits>
#include <vector>

namespace vc {
class UObject;
}

namespace vc::editor {

// The nearest actor that is no brush, not hidden, in front of the camera and
// nearer than `maxDepth`, whose projected Location lies within its hit
// radius of the mouse (contextHitRadiusSquared of the icon radius
// K x CollisionRadius / depth, K the view's focal length); null when none.
UObject* nearestContextActor(const std::vector<UObject*>& actors, const CameraView& view, float focal, ImVec2 mouse,
                             float maxDepth = std::numeric_limits<float>::max());

} // namespace vc::editor
