/*
 * Makes one hidden window and OpenGL context for the process and keeps them in file-level
 * variables. The first outcome is final: later calls return the existing context or repeat the
 * stored failure, whatever size or debug setting they ask for.
 */
#include "tests/render/gl/gl_context.h"

#include <SDL2/SDL.h>

namespace vc::test {

namespace {

SDL_Window* window = nullptr;
SDL_GLContext context = nullptr;
std::string failure;

} // namespace

bool makeHiddenGLContext(int width, int height, bool debug, std::string& error) {
    if (context) return true;
    if (!failure.empty()) {
        error = failure;
        return false;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        failure = std::string("no video: ") + SDL_GetError();
    } else {
        // These attributes take effect only on windows and contexts made after them, so they come
        // before SDL_CreateWindow.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, debug ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        window = SDL_CreateWindow("kelvox test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window) failure = std::string("no window: ") + SDL_GetError();
        else if (!(context = SDL_GL_CreateContext(window)))
            failure = std::string("no OpenGL 3.3 core context: ") + SDL_GetError();
    }
    if (context) {
        SDL_GL_MakeCurrent(window, context);
        SDL_GL_SetSwapInterval(0);
        return true;
    }
    error = failure;
    return false;
}

// A point at -nearPlane ends at depth -1 and one at -farPlane at 1, after division by w = -z,
// which m[11] supplies. The planes must differ and neither tangent may be zero.
std::array<float, 16> perspectiveMatrix(float tanHalfFovX, float tanHalfFovY, float nearPlane, float farPlane) {
    std::array<float, 16> m{};
    m[0] = 1.0f / tanHalfFovX;
    m[5] = 1.0f / tanHalfFovY;
    m[10] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    m[11] = -1.0f;
    m[14] = -2.0f * farPlane * nearPlane / (farPlane - nearPlane);
    return m;
}

} // namespace vc::test
