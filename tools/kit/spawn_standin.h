#pragma once

namespace vc::kit {

// Registers a stand-in for the script's Actor.Spawn until the actor natives
// exist: it spawns the class on the current world with the owner given, at
// the location and rotation given (the caller's own when left out). The tag
// argument is read and passed over.
void registerSpawnStandIn();

} // namespace vc::kit
