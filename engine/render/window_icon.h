#pragma once

#include <filesystem>

struct SDL_Window;

namespace vc {

// Gives the window the icon read from the file; a missing or unreadable
// file leaves the window as it is.
void setWindowIcon(SDL_Window* window, const std::filesystem::path& iconFile);

} // namespace vc
