#pragma once

#include <cstdint>

namespace vc {
class UObject;
} // namespace vc

namespace vc::audio {

// An ambient sound's volume v shaped by its actor's light: unchanged for
// LightType 0, otherwise scaled by the brightness and the light effect at
// level time `time` (seconds) and clamped to [0, 1]. The strobe effect keeps
// one toggle for the whole process.
float ambientLightVolume(const UObject* actor, float v, float time);

// The low 32 bits of the integer part of a value, as a two's-complement
// integer: what the light phases keep of values that grow with level time.
// 0 for NaN and infinities.
int32_t lowBits32(double value);

} // namespace vc::audio
