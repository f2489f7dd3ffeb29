#pragma once

// A line sink that keeps what it was asked to draw, for the viewport tests.

#include "editor/app/viewport_camera.h"

#include <cstdint>
#include <vector>

namespace vc::test {

struct RecordedLine {
    ImVec2 a;
    ImVec2 b;
    editor::LineColour colour;
    float thickness = 0.0f;
};

struct RecordedImage {
    uint32_t texture = 0;
    ImVec2 min;
    ImVec2 max;
};

class RecordingSink : public editor::LineSink {
public:
    void line(ImVec2 a, ImVec2 b, editor::LineColour colour, float thickness) override {
        lines.push_back({a, b, colour, thickness});
    }
    void rect(ImVec2 min, ImVec2 max, editor::LineColour colour, float thickness) override {
        rects.push_back({min, max, colour, thickness});
    }
    void image(uint32_t texture, ImVec2 min, ImVec2 max) override { images.push_back({texture, min, max}); }

    std::vector<RecordedLine> lines;
    std::vector<RecordedLine> rects;
    std::vector<RecordedImage> images;
};

} // namespace vc::test
