#pragma once

#include "engine/core/name.h"

namespace vc {

// The engine's 64 frequent events (Touch, Timer, Tick ...) that a state can
// ignore and an object can switch off, one bit each.
constexpr int kProbeCount = 64;

// The bit number 0 to 63 of a probe event name, -1 for any other name.
int probeIndex(Name name);

} // namespace vc
