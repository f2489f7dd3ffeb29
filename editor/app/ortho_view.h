#pragma once

#include <string>

namespace vc::editor {

// One orthographic view: which world axes run across and up the screen, the
// sign of the vertical axis, and where it looks at what scale.
struct OrthoView {
    std::string name;
    int axisU = 0; // 0 X, 1 Y, 2 Z
    int axisV = 1;
    float sign = 1.0f;
    float centreU = 0.0f;
    float centreV = 0.0f;
    float zoom = 0.08f; // pixels per unit
};

// The wheel's range of zoom.
constexpr float kMinOrthoZoom = 0.002f, kMaxOrthoZoom = 8.0f;

} // namespace vc::editor
