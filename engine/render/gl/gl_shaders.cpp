/*
 * Compiles and links GLSL into programs and turns driver failures into exceptions. Each step
 * deletes the GL object that failed before it throws, and linking takes over both shaders, so a
 * caller only ever owns a finished shader or program.
 */
#include "engine/render/gl/gl_shaders.h"

#include <epoxy/gl.h>

#include <stdexcept>
#include <string>

namespace vc {

namespace {

// At most this much of a driver log is read.
constexpr GLsizei LogCapacity = 2048;

// Throws what and the object's log when its status is 0, after deleting it.
template <typename Getiv, typename GetLog, typename Delete>
void checkStatus(GLuint object, GLenum status, Getiv getiv, GetLog getLog, Delete remove, const char* what) {
    GLint value = 0;
    getiv(object, status, &value);
    if (value != 0) return;
    char log[LogCapacity] = {};
    GLsizei length = 0;
    getLog(object, LogCapacity, &length, log);
    remove(object);
    throw std::runtime_error(what + std::string(log, size_t(length)));
}

} // namespace

uint32_t compileShader(uint32_t type, const char* prefix, const char* body) {
    GLuint shader = glCreateShader(type);
    // The prefix goes first because GLSL wants the version line ahead of all other code; both
    // strings must be null-terminated, as no lengths are passed.
    const GLchar* sources[2] = {prefix, body};
    glShaderSource(shader, 2, sources, nullptr);
    glCompileShader(shader);
    checkStatus(shader, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, glDeleteShader,
                "shader compile failed: ");
    return shader;
}

uint32_t linkShaders(uint32_t vertexShader, uint32_t fragmentShader) {
    GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    // Attached shaders are only marked here and go away with the program, so this is right whether
    // or not the link worked.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    checkStatus(program, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, glDeleteProgram,
                "shader link failed: ");
    return program;
}

uint32_t linkProgram(const char* prefix, const char* fragmentBody) {
    GLuint vertex = compileShader(GL_VERTEX_SHADER, "", shaders::FullScreenVertex);
    GLuint fragment = 0;
    try {
        fragment = compileShader(GL_FRAGMENT_SHADER, prefix, fragmentBody);
    } catch (...) {
        // compileShader has already deleted the failed fragment shader; the vertex shader would
        // leak without this.
        glDeleteShader(vertex);
        throw;
    }
    return linkShaders(vertex, fragment);
}

void drawFullScreenTriangle() {
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

} // namespace vc
