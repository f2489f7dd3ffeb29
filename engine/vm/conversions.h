#pragma once

#include "engine/core/math_types.h"

#include <cstdint>

namespace vc {

struct Frame;

// The rotator pointing along the direction: yaw and pitch in single precision,
// truncated toward zero and kept to their low 16 bits; roll 0.
Rotator directionToRotator(const Vector& direction);

namespace vm {

// A float as a script int: truncated toward zero inside [-2^31, 2^31),
// -2147483648 otherwise (NaN included).
int32_t floatToInt(float value);

// Executes a conversion token (its byte already read): evaluates the operand
// with the frame's object as context and writes the converted value.
void runConversion(Frame& frame, uint8_t token, void* result);

} // namespace vm
} // namespace vc
