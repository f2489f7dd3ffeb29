#pragma once

#include "engine/core/math_types.h"

#include <cstdint>

namespace vc {
class UObject;
class USound;
} // namespace vc

namespace vc::audio {

// What the stand-in's playSound was last given, how often it was called, and
// the voice id it answers (set by the tests).
struct PlaySoundCall {
    USound* sound = nullptr;
    UObject* actor = nullptr;
    int32_t slot = 0;
    Vector location;
    bool spatial = false;
    bool noOverride = false;
    float volume = 0.0f;
    float radius = 0.0f;
    float pitch = 0.0f;
    uint32_t calls = 0;
    uint32_t answer = 0;
};
PlaySoundCall& standinPlaySound();

// What the stand-in's soundDuration answers for every sound (set by the tests).
float& standinSoundDuration();

} // namespace vc::audio
