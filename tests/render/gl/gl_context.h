#pragma once

#include <string>

namespace vc::test {

// Makes (once per process) a hidden SDL2 window of the given size with an
// OpenGL 3.3 core context, and makes it current. False, with the reason in
// error, when no context can be made (no display, no driver).
bool makeHiddenGLContext(int width, int height, bool debug, std::string& error);

// Shows the frame drawn into the window's back buffer.
void swapHiddenWindow();

} // namespace vc::test
