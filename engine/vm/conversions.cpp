/*
 * Converts a script value of one type into another, with one case per conversion token.
 * runConversion evaluates the operand through the frame, converts it and stores it through put,
 * putBool, putText or a direct string assignment. Each of these skips a null result, so the
 * operand still runs, side effects included, when nobody wants the value. Numbers, vectors and
 * rotators are copied as raw bytes, while text goes into a std::string that must already be alive
 * at result. Script bools are read and written as four-byte ints.
 */
#include "engine/vm/conversions.h"

#include "engine/core/frame.h"
#include "engine/core/math_types.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/core/opcodes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>

namespace vc::vm {
namespace {

// Evaluates the next expression in the frame's code. Only the address of the value is handed over,
// so T has to be the type the expression writes: int32_t for a bool, uint32_t for a name's index.
template <typename T> T operand(Frame& frame) {
    T value{};
    frame.step(frame.object, &value);
    return value;
}

// Writes exactly sizeof(T) bytes, so the type of T decides how much of the result is touched.
// put<int32_t> on a byte operand widens it first and fills all four bytes; deduced as uint8_t, it
// would fill one.
template <typename T> void put(void* result, const T& value) {
    if (result) std::memcpy(result, &value, sizeof value);
}

void putBool(void* result, bool value) {
    put<int32_t>(result, value ? 1 : 0);
}

void putText(void* result, const char* text) {
    if (result) static_cast<std::string*>(result)->assign(text);
}

// strtoll: leading blanks, a sign, decimal digits; 0 without digits;
// saturated at the 64-bit range.
int64_t parseInteger(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

bool isTrueText(const std::string& text) {
    return equalsIgnoreCase(text, "true");
}

Vector rotatorToVector(const Rotator& r) {
    // A full turn is 65536 units, so 16384 is a quarter turn. Roll is not read, as turning about
    // the direction leaves it unchanged.
    constexpr float kRadiansPerUnit = float(2.0 * std::numbers::pi / 65536.0);
    // The cast wraps to one turn without moving the angle: -16384 becomes 49152, three quarters of
    // a turn.
    const float pitch = float(uint16_t(r.Pitch)) * kRadiansPerUnit;
    const float yaw = float(uint16_t(r.Yaw)) * kRadiansPerUnit;
    return {std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch)};
}

float parseFloat(const std::string& text) {
    // Rounded to the nearest float, so only values beyond the float range
    // (past FLT_MAX by half a step or more) become infinite.
    return float(std::strtod(text.c_str(), nullptr));
}

} // namespace

int32_t floatToInt(float value) {
    // Both bounds are exact floats. The upper one is exclusive because 2147483647 has no float of
    // its own, and casting a value outside the int range is undefined. NaN fails both comparisons.
    if (value >= -2147483648.0f && value < 2147483648.0f) return int32_t(value);
    return INT32_MIN;
}

void runConversion(Frame& frame, uint8_t token, void* result) {
    char text[128];
    switch (Opcode(token)) {
    case Opcode::RotatorToVector:
        return put(result, rotatorToVector(operand<Rotator>(frame)));
    case Opcode::ByteToInt:
        return put<int32_t>(result, operand<uint8_t>(frame));
    case Opcode::ByteToBool:
        return putBool(result, operand<uint8_t>(frame) != 0);
    case Opcode::ByteToFloat:
        return put<float>(result, operand<uint8_t>(frame));
    case Opcode::IntToByte:
        // Keeps the low 8 bits: 300 gives 44, -1 gives 255.
        return put(result, uint8_t(uint32_t(operand<int32_t>(frame))));
    case Opcode::IntToBool:
        return putBool(result, operand<int32_t>(frame) != 0);
    case Opcode::IntToFloat:
        return put(result, float(operand<int32_t>(frame)));
    case Opcode::BoolToByte:
        return put<uint8_t>(result, operand<int32_t>(frame) != 0 ? 1 : 0);
    case Opcode::BoolToInt:
        return putBool(result, operand<int32_t>(frame) != 0);
    case Opcode::BoolToFloat:
        return put<float>(result, operand<int32_t>(frame) != 0 ? 1.0f : 0.0f);
    case Opcode::FloatToByte:
        // Truncates to an int first, then keeps the low 8 bits: 300.7 gives 44, -1.5 gives 255,
        // and NaN gives 0 by way of INT32_MIN.
        return put(result, uint8_t(uint32_t(floatToInt(operand<float>(frame)))));
    case Opcode::FloatToInt:
        return put(result, floatToInt(operand<float>(frame)));
    case Opcode::FloatToBool:
        return putBool(result, operand<float>(frame) != 0.0f);
    case Opcode::ReferenceToBool:
        return putBool(result, operand<uint64_t>(frame) != 0);
    case Opcode::ObjectToBool:
        return putBool(result, operand<UObject*>(frame) != nullptr);
    case Opcode::NameToBool:
        return putBool(result, operand<uint32_t>(frame) != 0);
    case Opcode::StringToByte:
        return put(result, uint8_t(uint64_t(parseInteger(operand<std::string>(frame)))));
    case Opcode::StringToInt:
        // Keeps the low 32 bits of the 64-bit parse: "4294967297" gives 1, and text saturated at
        // the positive end gives -1.
        return put(result, int32_t(uint32_t(uint64_t(parseInteger(operand<std::string>(frame))))));
    case Opcode::StringToBool: {
        const std::string value = operand<std::string>(frame);
        return putBool(result, isTrueText(value) || uint32_t(uint64_t(parseInteger(value))) != 0);
    }
    case Opcode::StringToFloat:
        return put(result, parseFloat(operand<std::string>(frame)));
    case Opcode::StringToVector: {
        const std::string value = operand<std::string>(frame);
        Vector v;
        // Scanning stops at the first mismatch: "1,2" sets X and Y and leaves Z as constructed.
        std::sscanf(value.c_str(), "%f,%f,%f", &v.X, &v.Y, &v.Z);
        return put(result, v);
    }
    case Opcode::StringToRotator: {
        const std::string value = operand<std::string>(frame);
        Rotator r;
        std::sscanf(value.c_str(), "%d,%d,%d", &r.Pitch, &r.Yaw, &r.Roll);
        return put(result, r);
    }
    case Opcode::VectorToBool: {
        const Vector v = operand<Vector>(frame);
        return putBool(result, v.X != 0.0f || v.Y != 0.0f || v.Z != 0.0f);
    }
    case Opcode::VectorToRotator:
        return put(result, directionToRotator(operand<Vector>(frame)));
    case Opcode::RotatorToBool: {
        const Rotator r = operand<Rotator>(frame);
        return putBool(result, r.Pitch != 0 || r.Yaw != 0 || r.Roll != 0);
    }
    case Opcode::ByteToString:
        std::snprintf(text, sizeof text, "%d", int(operand<uint8_t>(frame)));
        return putText(result, text);
    case Opcode::IntToString:
        std::snprintf(text, sizeof text, "%d", operand<int32_t>(frame));
        return putText(result, text);
    case Opcode::BoolToString:
        return putText(result, operand<int32_t>(frame) != 0 ? "True" : "False");
    case Opcode::FloatToString:
        // At most 63 characters.
        std::snprintf(text, 64, "%f", double(operand<float>(frame)));
        return putText(result, text);
    case Opcode::ObjectToString: {
        const UObject* object = operand<UObject*>(frame);
        if (result) *static_cast<std::string*>(result) = object ? object->pathName() : std::string("None");
        return;
    }
    case Opcode::NameToString: {
        const Name name = Name::fromIndex(operand<uint32_t>(frame));
        if (result) *static_cast<std::string*>(result) = name.toString();
        return;
    }
    case Opcode::VectorToString: {
        const Vector v = operand<Vector>(frame);
        // Six decimals and no blanks, the form StringToVector scans: 1, 2.5, -3 gives
        // "1.000000,2.500000,-3.000000".
        std::snprintf(text, sizeof text, "%f,%f,%f", double(v.X), double(v.Y), double(v.Z));
        return putText(result, text);
    }
    case Opcode::RotatorToString: {
        const Rotator r = operand<Rotator>(frame);
        std::snprintf(text, sizeof text, "%d,%d,%d", r.Pitch, r.Yaw, r.Roll);
        return putText(result, text);
    }
    case Opcode::StringToName:
        return put(result, Name::intern(operand<std::string>(frame)).index());
    default:
        frame.malformed("token " + std::to_string(token) + " is not a conversion");
    }
}

} // namespace vc::vm

namespace vc {

Rotator directionToRotator(const Vector& direction) {
    constexpr float kUnitsPerRadian = float(32768.0 / std::numbers::pi);
    const Vector& v = direction;
    const float pitch = std::atan2(v.Z, std::sqrt(v.X * v.X + v.Y * v.Y)) * kUnitsPerRadian;
    const float yaw = std::atan2(v.Y, v.X) * kUnitsPerRadian;
    // Negative angles wrap into 0..65535: direction (0, -1, 0) has yaw -16384, stored as 49152.
    return {vm::floatToInt(pitch) & 0xFFFF, vm::floatToInt(yaw) & 0xFFFF, 0};
}

} // namespace vc
