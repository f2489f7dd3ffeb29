// Stand-in until the icon reader exists: the window keeps no icon.

#include "engine/render/window_icon.h"

namespace vc {

void setWindowIcon(SDL_Window*, const std::filesystem::path&) {}

} // namespace vc
