#pragma once

#include "engine/render/render_device.h"
#include "engine/resources/canvas_2d.h"

#include <cstdint>
#include <vector>

namespace vc {

class GLSceneProgram;
class GLTextureCache;

// The device's 2D canvas: tiles, rectangles and lines collected into one
// batch of scene vertices, drawn with the scene program whenever the
// texture or the drawing state changes, the clip changes or the canvas is
// flushed. One unit is one pixel. Needs a current GL context for its whole
// life.
class GLCanvas : public Canvas2D {
public:
    // What every item of a batch shares.
    struct BatchState {
        uint32_t texture = 0;
        uint8_t style = 0;
        bool masked = false;
        bool smooth = false;
        // Every tile lies within its texture.
        bool inside = false;
        // GL_TRIANGLES or GL_LINES.
        int32_t primitive = 0;
        bool operator==(const BatchState&) const = default;
    };

    GLCanvas(GLSceneProgram& program, GLTextureCache& textures);
    ~GLCanvas() override;
    GLCanvas(const GLCanvas&) = delete;
    GLCanvas& operator=(const GLCanvas&) = delete;

    float width() const override;
    float height() const override;
    void setClip(float x, float y, float clipWidth, float clipHeight) override;
    void clearClip() override;
    void drawTile(UTexture* texture, uint8_t style, bool smooth, float x, float y, float tileWidth, float tileHeight,
                  float u, float v, float ul, float vl, const CanvasColor& color) override;
    void drawRect(uint8_t style, float x, float y, float rectWidth, float rectHeight,
                  const CanvasColor& color) override;
    void drawLine(float x1, float y1, float x2, float y2, const CanvasColor& color) override;
    float scale() const override;

    // Starts a frame of that size (at least 1 x 1): undrawn items are
    // dropped and the clip is switched off.
    void beginFrame(int32_t frameWidth, int32_t frameHeight);
    // Draws the pending items.
    void flush();

    GLSceneProgram* sceneProgram;
    GLTextureCache* textureCache;
    int32_t canvasWidth = 1;
    int32_t canvasHeight = 1;
    bool clipEnabled = false;
    int32_t clipX = 0;
    int32_t clipY = 0;
    int32_t clipWidth = 0;
    int32_t clipHeight = 0;
    std::vector<SceneVertex> batch;
    BatchState state;
    // Nearest with REPEAT; linear (mipmapped nearest) with CLAMP_TO_EDGE.
    uint32_t nearestSampler = 0;
    uint32_t linearSampler = 0;

private:
    // Draws a non-empty batch of another state first, then takes the state.
    void prepare(const BatchState& wanted);
    void drawBatch();
};

} // namespace vc
