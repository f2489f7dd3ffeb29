#pragma once

#include "engine/render/canvas_2d.h"

namespace vc {

class GLSceneProgram;
class GLTextureCache;

// The device's 2D canvas. Its drawing is not built yet: it keeps the frame
// size and draws nothing.
class GLCanvas : public Canvas2D {
public:
    GLCanvas(GLSceneProgram& program, GLTextureCache& textures);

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

    // Starts a frame of that size.
    void begin(int frameWidth, int frameHeight);
    void flush();

    GLSceneProgram& sceneProgram;
    GLTextureCache& textureCache;
    float frameWidth = 0.0f;
    float frameHeight = 0.0f;
};

} // namespace vc
