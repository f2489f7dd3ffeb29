#include "engine/render/gl/gl_texture_cache.h"

#include <epoxy/gl.h>

namespace vc {

GLTextureCache::~GLTextureCache() {
    if (white != 0) glDeleteTextures(1, &white);
}

void GLTextureCache::beginFrame(double time) {
    frameTime = time;
}

UTexture* GLTextureCache::animationFrameOf(UTexture* texture) {
    return texture;
}

const GLTextureRecord* GLTextureCache::textureFor(UTexture*) {
    return nullptr;
}

uint32_t GLTextureCache::whiteTexture() {
    if (white != 0) return white;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glGenTextures(1, &white);
    glBindTexture(GL_TEXTURE_2D, white);
    const uint8_t texel[4] = {255, 255, 255, 255};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    return white;
}

void GLTextureCache::setUseS3TC(bool use) {
    useS3TC = use;
}

void GLTextureCache::setFiltering(bool trilinearFiltering, float anisotropyLevel) {
    trilinear = trilinearFiltering;
    anisotropy = anisotropyLevel;
}

void GLTextureCache::setAnimationRate(float rate) {
    animationRate = rate;
}

void GLTextureCache::clear() {}

} // namespace vc
