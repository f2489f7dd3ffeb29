#include "engine/render/gl/gl_shaders.h"

#include <epoxy/gl.h>

#include <stdexcept>
#include <string>

namespace vc {

namespace {

// At most this much of a driver log is read.
constexpr GLsizei LogCapacity = 2048;

} // namespace

uint32_t compileShader(uint32_t type, const char* prefix, const char* body) {
    GLuint shader = glCreateShader(type);
    const GLchar* sources[2] = {prefix, body};
    glShaderSource(shader, 2, sources, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == 0) {
        char log[LogCapacity] = {};
        GLsizei length = 0;
        glGetShaderInfoLog(shader, LogCapacity, &length, log);
        glDeleteShader(shader);
        throw std::runtime_error("shader compile failed: " + std::string(log, size_t(length)));
    }
    return shader;
}

uint32_t linkShaders(uint32_t vertexShader, uint32_t fragmentShader) {
    GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == 0) {
        char log[LogCapacity] = {};
        GLsizei length = 0;
        glGetProgramInfoLog(program, LogCapacity, &length, log);
        glDeleteProgram(program);
        throw std::runtime_error("shader link failed: " + std::string(log, size_t(length)));
    }
    return program;
}

uint32_t linkProgram(const char* prefix, const char* fragmentBody) {
    GLuint vertex = compileShader(GL_VERTEX_SHADER, "", shaders::FullScreenVertex);
    GLuint fragment = 0;
    try {
        fragment = compileShader(GL_FRAGMENT_SHADER, prefix, fragmentBody);
    } catch (...) {
        glDeleteShader(vertex);
        throw;
    }
    return linkShaders(vertex, fragment);
}

void drawFullScreenTriangle() {
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

} // namespace vc
