#pragma once

#include <cstdint>

namespace vc {

struct Frame;

namespace vm {

// A float as a script int: truncated toward zero inside [-2^31, 2^31),
// -2147483648 otherwise (NaN included).
int32_t floatToInt(float value);

// Executes a conversion token (its byte already read): evaluates the operand
// with the frame's object as context and writes the converted value.
void runConversion(Frame& frame, uint8_t token, void* result);

} // namespace vm
} // namespace vc
