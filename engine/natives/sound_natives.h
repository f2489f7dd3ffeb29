#pragma once

#include "engine/core/math_types.h"

#include <cstdint>

// Sound and noise natives of Actor: audible sounds delivered to the players
// that hear them (the local one plays it, a server tells each remote pawn),
// AI noise recorded on the instigator and heard by nearby pawns, whether the
// local player could see the caller, a sound's length and the colour
// operators.
namespace vc {

class UObject;
struct Frame;

// What one PlaySound call asks for; the radius is in world units.
struct SoundRequest {
    UObject* sound = nullptr;
    uint8_t slot = 1;
    float volume = 1.0f;
    uint8_t noOverride = 0;
    float radius = 0.0f;
    float pitch = 1.0f;
};

// The script struct Color: four bytes in this order.
struct ScriptColor {
    uint8_t R = 0, G = 0, B = 0, A = 0;
};

// Delivers the request to the local player and, on a server, to each remote
// player's pawn (but the source's top owner's when exceptOwner); what the
// local delivery returned, 0 without one.
int32_t broadcastSound(UObject* source, const SoundRequest& request, bool exceptOwner, float rangeSquared);
// The hearing test and delivery for one listener: the local player's voice
// id, else 0.
int32_t deliverClientSound(UObject* listener, UObject* source, const SoundRequest& request,
                           float rangeSquared);

// One colour channel times a factor, wrapped to a byte: NaN gives 0, any
// other factor the truncated product modulo 256.
uint8_t scaleColorChannel(uint8_t channel, float factor);

// Native 264 PlaySound, Actor.PlayOwnedSound (also Actor.DemoPlaySound),
// Actor.GetSoundDuration, 512 MakeNoise, 532 PlayerCanSeeMe, and the colour
// operators 552 (colour * float), 550 (float * colour), 551 (+) and 549 (-).
void nativePlaySound(UObject* self, Frame& frame, void* result);
void nativePlayOwnedSound(UObject* self, Frame& frame, void* result);
void nativeGetSoundDuration(UObject* self, Frame& frame, void* result);
void nativeMakeNoise(UObject* self, Frame& frame, void* result);
void nativePlayerCanSeeMe(UObject* self, Frame& frame, void* result);
void nativeMultiplyColorFloat(UObject* self, Frame& frame, void* result);
void nativeMultiplyFloatColor(UObject* self, Frame& frame, void* result);
void nativeAddColor(UObject* self, Frame& frame, void* result);
void nativeSubtractColor(UObject* self, Frame& frame, void* result);

} // namespace vc
