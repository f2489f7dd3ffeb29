#pragma once

#include "editor/app/editor_options.h"

struct SDL_Window;

namespace vc::editor {

inline constexpr const char* kEditorWindowTitle = "Varkan Clashmoria VarkanEd";

// Asks for an OpenGL 3.3 core context with a 24-bit depth buffer and creates
// the editor's window, centred, of the options' size (a size not given on the
// command line shrunk to the screen's usable area); null on failure.
SDL_Window* createEditorWindow(const EditorOptions& options, bool hidden);
// Vertical sync (1) without a frame limit; unpaced automated runs (0) with one.
int swapIntervalFor(const EditorOptions& options);
// Sets that interval; false when the driver refused it.
bool applySwapInterval(const EditorOptions& options);

// Sets up the GUI on the window's current GL context: version check, no
// layout file, dark style, the default font with the icon font merged into
// it, and the SDL2 and OpenGL 3 back ends.
void startGui(SDL_Window* window, void* glContext);
// The back ends, then the GUI context.
void stopGui();

} // namespace vc::editor
