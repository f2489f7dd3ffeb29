/*
 * Stores each drawing call in a list for its kind, so a test can inspect coordinates, colours and
 * texts without a renderer. Order is kept within a kind, but not between kinds. The lists only
 * grow, so a test that reuses a sink must clear them itself.
 */
#pragma once

// A line sink that keeps what it was asked to draw, for the viewport tests.

#include "editor/app/viewport_camera.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vc::test {

// Shared by lines, rectangles, fills and circles; what a and b mean depends on the list holding
// the record.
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
    void fillRect(ImVec2 min, ImVec2 max, editor::LineColour colour) override {
        // A fill has no outline, so its thickness is stored as 0.
        fills.push_back({min, max, colour, 0.0f});
    }
    void circle(ImVec2 centre, float radius, editor::LineColour colour, float thickness) override {
        // The radius goes into both components of b.
        circles.push_back({centre, ImVec2(radius, radius), colour, thickness});
    }
    void text(ImVec2 at, editor::LineColour colour, const std::string& text) override {
        texts.push_back({at, colour, text});
    }

    std::vector<RecordedLine> lines;
    std::vector<RecordedLine> rects;
    std::vector<RecordedImage> images;
    // Filled rectangles (a to b); circles (a the centre, b.x the radius).
    std::vector<RecordedLine> fills;
    std::vector<RecordedLine> circles;
    struct Text {
        ImVec2 at;
        editor::LineColour colour;
        std::string text;
    };
    std::vector<Text> texts;
};

} // namespace vc::test
