#pragma once

namespace vc {

// Whether SDL's started video system shows its windows on a screen. Without
// a display SDL falls back on a driver that draws nowhere, and a windowed
// run would go on unseen: false for such a driver unless SDL_VIDEODRIVER
// asked for it.
bool videoHasDisplay();

} // namespace vc
