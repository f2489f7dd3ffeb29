#pragma once

#include <array>
#include <string>

namespace vc::test {

// Makes (once per process) a hidden SDL2 window of the given size with an
// OpenGL 3.3 core context, and makes it current. False, with the reason in
// error, when no context can be made (no display, no driver).
bool makeHiddenGLContext(int width, int height, bool debug, std::string& error);

// A column-major projection of a camera at the origin looking down -z.
std::array<float, 16> perspectiveMatrix(float tanHalfFovX, float tanHalfFovY, float nearPlane, float farPlane);

} // namespace vc::test
