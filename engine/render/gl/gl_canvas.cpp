#include "engine/render/gl/gl_canvas.h"

namespace vc {

GLCanvas::GLCanvas(GLSceneProgram& program, GLTextureCache& textures) : sceneProgram(program), textureCache(textures) {}

float GLCanvas::width() const {
    return frameWidth;
}

float GLCanvas::height() const {
    return frameHeight;
}

void GLCanvas::setClip(float, float, float, float) {}

void GLCanvas::clearClip() {}

void GLCanvas::drawTile(UTexture*, uint8_t, bool, float, float, float, float, float, float, float, float,
                        const CanvasColor&) {}

void GLCanvas::drawRect(uint8_t, float, float, float, float, const CanvasColor&) {}

void GLCanvas::drawLine(float, float, float, float, const CanvasColor&) {}

float GLCanvas::scale() const {
    return 1.0f;
}

void GLCanvas::begin(int width, int height) {
    frameWidth = float(width);
    frameHeight = float(height);
}

void GLCanvas::flush() {}

} // namespace vc
