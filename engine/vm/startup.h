#pragma once

#include <string>

namespace vc {

// Brings the engine up from a game-data directory, once per process:
// initEngine, then the Engine and Fire packages, the property offsets, the
// pending loads, the actor class table and the input bindings. Errors of the
// steps (no Core package, an unreadable package) reach the caller; later
// calls do no work and throw the first call's error again, if it had one.
void startEngine(const std::string& gameDataDirectory);

// The first half of startEngine, with the same once-only rule: the
// configuration store, the resource factories, the native groups and the
// package scan that ends by booting Core.
void initEngine(const std::string& gameDataDirectory);

} // namespace vc
