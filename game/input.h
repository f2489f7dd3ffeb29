#pragma once

#include <cstdint>

// The engine key number of an SDL key code; 0 for a key the engine has no
// number for.
uint8_t sdlKeyToInputKey(int32_t code);
