#pragma once

// The actor natives that move and place the caller, change its collision,
// owner, base, physics and timer, spawn and destroy actors and trace lines.
// Each reads its parameters, fills in the caller's own values for those
// omitted and hands over to one operation of the current world.
namespace vc {

class UObject;
struct Frame;

void nativeSpawn(UObject* self, Frame& frame, void* result);           // 278
void nativeDestroy(UObject* self, Frame& frame, void* result);         // 279
void nativeSetTimer(UObject* self, Frame& frame, void* result);        // 280
void nativeTrace(UObject* self, Frame& frame, void* result);           // 277
void nativeFastTrace(UObject* self, Frame& frame, void* result);       // 548
void nativeSetLocation(UObject* self, Frame& frame, void* result);     // 267
void nativeSetRotation(UObject* self, Frame& frame, void* result);     // 299
void nativeMove(UObject* self, Frame& frame, void* result);            // 266
void nativeMoveSmooth(UObject* self, Frame& frame, void* result);      // 3969
void nativeSetCollision(UObject* self, Frame& frame, void* result);    // 262
void nativeSetCollisionSize(UObject* self, Frame& frame, void* result); // 283
void nativeSetBase(UObject* self, Frame& frame, void* result);         // 298
void nativeSetOwner(UObject* self, Frame& frame, void* result);        // 272
void nativeSetPhysics(UObject* self, Frame& frame, void* result);      // 3970
void nativeRunPhysics(UObject* self, Frame& frame, void* result);      // 3971

// Trace flags of a trace with and without the actors.
inline constexpr unsigned kTraceActorsFlags = 183;
inline constexpr unsigned kTraceLevelFlags = 134;

} // namespace vc
