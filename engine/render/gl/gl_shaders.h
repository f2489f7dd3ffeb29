#pragma once

#include <cstdint>

// Shader building shared by the scene program and the post passes, and the
// GLSL 3.30 sources built into the engine.
namespace vc {

// Compiles a shader of the given GL type from two strings, the prefix (a
// version line and defines, or empty) and the body. Throws std::runtime_error
// "shader compile failed: " and the driver's log when it does not compile.
uint32_t compileShader(uint32_t type, const char* prefix, const char* body);

// A post-pass program: the full-screen vertex shader with the given fragment
// body behind the prefix. Throws "shader compile failed: " or "shader link
// failed: " and the driver's log.
uint32_t linkProgram(const char* prefix, const char* fragmentBody);

// Links a vertex and a fragment shader and deletes both; throws "shader link
// failed: " and the log when the program does not link.
uint32_t linkShaders(uint32_t vertexShader, uint32_t fragmentShader);

// Draws the full-screen triangle of the post passes with the bound vertex array.
void drawFullScreenTriangle();

namespace shaders {
// The scene program: the vertex source carries its own version line, the
// fragment source takes it (and ALPHA_TEST) from its prefix.
extern const char* const SceneVertex;
extern const char* const SceneFragment;
// Post passes; each fragment source below that has no version line of its
// own gets one from its prefix.
extern const char* const FullScreenVertex;
extern const char* const GammaFragment;
extern const char* const FxaaFragment;
extern const char* const OcclusionPackFragment;
extern const char* const OcclusionFragment;
extern const char* const OcclusionBlurFragment;
extern const char* const OcclusionApplyFragment;
} // namespace shaders

} // namespace vc
