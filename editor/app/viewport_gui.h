#pragma once

// The viewports' ties to the GUI: a line sink over a draw list, and this
// frame's input as the camera controls take it.

#include "editor/app/viewport_camera.h"

#include <imgui.h>

namespace vc::editor {

class DrawListSink : public LineSink {
public:
    explicit DrawListSink(ImDrawList* list) : list_(list) {}
    void line(ImVec2 a, ImVec2 b, LineColour colour, float thickness) override;
    void rect(ImVec2 min, ImVec2 max, LineColour colour, float thickness) override;
    void image(uint32_t texture, ImVec2 min, ImVec2 max) override;
    void fillRect(ImVec2 min, ImVec2 max, LineColour colour) override;
    void circle(ImVec2 centre, float radius, LineColour colour, float thickness) override;
    void text(ImVec2 at, LineColour colour, const std::string& text) override;

private:
    ImDrawList* list_;
};

// The wheel, mouse movement, right button, flight keys, Ctrl and frame time.
CameraInput cameraInputFromGui();
// The wheel and mouse movement; `hovered` and `canvasActive` are the pane's.
OrthoInput orthoInputFromGui(bool hovered, bool canvasActive);

} // namespace vc::editor
