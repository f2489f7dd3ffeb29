#pragma once

// What the engine start-up calls in the subsystems above the object system
// and the VM. Each subsystem defines its own; none of them can fail.

namespace vc {

// Resource classes: the factories of the native resource classes (Palette,
// Texture, Font, Sound, Music, Polys, Primitive, Model, Level), then those of
// Mesh, LodMesh and FireTexture.
void registerEngineResources();
void registerMeshResources();

// Gameplay natives: the actor and pawn natives with the further gameplay groups.
void registerActorNatives();
// Networking: the internet, TCP and UDP link natives.
void registerLinkNatives();

// World simulation: looks the engine's actor classes up into the process-wide
// class table, then empties the load queue.
void fillActorClassTable();

// Gameplay natives: key names from the Engine package, aliases and key
// bindings from the user configuration.
void loadInputBindings();

} // namespace vc
