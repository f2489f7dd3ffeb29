#pragma once

#include "engine/resources/canvas_2d.h"

namespace vc {

// A canvas in larger (or smaller) units over another one: positions and
// sizes are multiplied by the factor on their way to the wrapped canvas, the
// reported size is divided by it, and texture coordinates pass unchanged so a
// tile shows the same part of its texture at any scale. The wrapped canvas is
// not owned; it may itself be a scaled canvas.
class ScaledCanvas : public Canvas2D {
public:
    ScaledCanvas(Canvas2D* inner, float scale) : inner_(inner), scale_(scale) {}

    float width() const override { return inner_->width() / scale_; }
    float height() const override { return inner_->height() / scale_; }
    void setClip(float x, float y, float width, float height) override {
        inner_->setClip(x * scale_, y * scale_, width * scale_, height * scale_);
    }
    void clearClip() override { inner_->clearClip(); }
    void drawTile(UTexture* texture, uint8_t style, bool smooth, float x, float y, float width, float height,
                  float u, float v, float ul, float vl, const CanvasColor& color) override {
        inner_->drawTile(texture, style, smooth, x * scale_, y * scale_, width * scale_, height * scale_, u, v, ul, vl,
                         color);
    }
    void drawRect(uint8_t style, float x, float y, float width, float height, const CanvasColor& color) override {
        inner_->drawRect(style, x * scale_, y * scale_, width * scale_, height * scale_, color);
    }
    void drawLine(float x1, float y1, float x2, float y2, const CanvasColor& color) override {
        inner_->drawLine(x1 * scale_, y1 * scale_, x2 * scale_, y2 * scale_, color);
    }
    float scale() const override { return inner_->scale() * scale_; }

private:
    Canvas2D* inner_;
    float scale_;
};

} // namespace vc
