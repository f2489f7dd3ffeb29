#pragma once

struct SDL_Window;

namespace vc::editor {

// Sets up the GUI on the window's current GL context: version check, no
// layout file, dark style, the default font with the icon font merged into
// it, and the SDL2 and OpenGL 3 back ends.
void startGui(SDL_Window* window, void* glContext);
// The back ends, then the GUI context.
void stopGui();

} // namespace vc::editor
