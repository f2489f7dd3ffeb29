#pragma once

// The iterator natives of script ForEach loops over actors. Each reads its
// parameters, then drives the loop body through Frame::iterate with a step
// that stores the next accepted actor in the loop variable, and None once
// the walk ends.
namespace vc {

class UObject;
struct Frame;

void nativeAllActors(UObject* self, Frame& frame, void* result);              // 304
void nativeChildActors(UObject* self, Frame& frame, void* result);            // 305
void nativeBasedActors(UObject* self, Frame& frame, void* result);            // 306
void nativeTouchingActors(UObject* self, Frame& frame, void* result);         // 307
void nativeTraceActors(UObject* self, Frame& frame, void* result);            // 309
void nativeRadiusActors(UObject* self, Frame& frame, void* result);           // 310
void nativeVisibleActors(UObject* self, Frame& frame, void* result);          // 311
void nativeVisibleCollidingActors(UObject* self, Frame& frame, void* result); // 312
// On a zone: the actors in it and those whose zone is the LevelInfo.
void nativeZoneActors(UObject* self, Frame& frame, void* result);             // 308

// Flags of the trace native 309 walks: everything but projectile targets and blockers.
inline constexpr unsigned kTraceActorsWalkFlags = 151;

} // namespace vc
