#pragma once

#include "engine/core/frame.h"
#include "engine/vm/native_args.h"

#include <cstdint>

// The int and float operators script loops use most. They are defined here,
// inline, so that the interpreter runs the very same code without the call
// through the native table when one of them is what a number is bound to.
namespace vc {

namespace vm {
// Int arithmetic wraps modulo 2^32: done on unsigned values, whose conversion
// back to int is modular.
inline int32_t wrapInt(uint32_t value) {
    return int32_t(value);
}

inline int32_t intMultiply(int32_t a, int32_t b) {
    return wrapInt(uint32_t(a) * uint32_t(b));
}

inline int32_t intAdd(int32_t a, int32_t b) {
    return wrapInt(uint32_t(a) + uint32_t(b));
}

inline int32_t intSubtract(int32_t a, int32_t b) {
    return wrapInt(uint32_t(a) - uint32_t(b));
}

inline bool intLess(int32_t a, int32_t b) {
    return a < b;
}

inline bool intGreater(int32_t a, int32_t b) {
    return a > b;
}

inline bool intLessEqual(int32_t a, int32_t b) {
    return a <= b;
}

inline bool intGreaterEqual(int32_t a, int32_t b) {
    return a >= b;
}

inline bool intEqual(int32_t a, int32_t b) {
    return a == b;
}

inline bool intNotEqual(int32_t a, int32_t b) {
    return a != b;
}

inline float floatMultiply(float a, float b) {
    return a * b;
}

inline float floatDivide(float a, float b) {
    return a / b;
}

inline float floatAdd(float a, float b) {
    return a + b;
}

inline float floatSubtract(float a, float b) {
    return a - b;
}

inline bool floatLess(float a, float b) {
    return a < b;
}

inline bool floatGreater(float a, float b) {
    return a > b;
}

inline bool floatLessEqual(float a, float b) {
    return a <= b;
}

inline bool floatGreaterEqual(float a, float b) {
    return a >= b;
}

inline bool floatEqual(float a, float b) {
    return a == b;
}

inline bool floatNotEqual(float a, float b) {
    return a != b;
}
} // namespace vm

inline void nativeIntMultiply(UObject*, Frame& frame, void* result) {
    vm::binary<int32_t>(frame, result, vm::intMultiply);
}

inline void nativeIntAdd(UObject*, Frame& frame, void* result) {
    vm::binary<int32_t>(frame, result, vm::intAdd);
}

inline void nativeIntSubtract(UObject*, Frame& frame, void* result) {
    vm::binary<int32_t>(frame, result, vm::intSubtract);
}

inline void nativeIntLess(UObject*, Frame& frame, void* result) {
    vm::binary<int32_t>(frame, result, vm::intLess);
}

inline void nativeIntGreater(UObject*, Frame& frame, void* result) {
    vm::binary<int32_t>(frame, result, vm::intGreater);
}

inline void nativeIntLessEqual(UObject*, Frame& frame, void* result) {
    vm::binary<int32_t>(frame, result, vm::intLessEqual);
}

inline void nativeIntGreaterEqual(UObject*, Frame& frame, void* result) {
    vm::binary<int32_t>(frame, result, vm::intGreaterEqual);
}

inline void nativeIntEqual(UObject*, Frame& frame, void* result) {
    vm::binary<int32_t>(frame, result, vm::intEqual);
}

inline void nativeIntNotEqual(UObject*, Frame& frame, void* result) {
    vm::binary<int32_t>(frame, result, vm::intNotEqual);
}

inline void nativeFloatMultiply(UObject*, Frame& frame, void* result) {
    vm::binary<float>(frame, result, vm::floatMultiply);
}

inline void nativeFloatDivide(UObject*, Frame& frame, void* result) {
    vm::binary<float>(frame, result, vm::floatDivide);
}

inline void nativeFloatAdd(UObject*, Frame& frame, void* result) {
    vm::binary<float>(frame, result, vm::floatAdd);
}

inline void nativeFloatSubtract(UObject*, Frame& frame, void* result) {
    vm::binary<float>(frame, result, vm::floatSubtract);
}

inline void nativeFloatLess(UObject*, Frame& frame, void* result) {
    vm::binary<float>(frame, result, vm::floatLess);
}

inline void nativeFloatGreater(UObject*, Frame& frame, void* result) {
    vm::binary<float>(frame, result, vm::floatGreater);
}

inline void nativeFloatLessEqual(UObject*, Frame& frame, void* result) {
    vm::binary<float>(frame, result, vm::floatLessEqual);
}

inline void nativeFloatGreaterEqual(UObject*, Frame& frame, void* result) {
    vm::binary<float>(frame, result, vm::floatGreaterEqual);
}

inline void nativeFloatEqual(UObject*, Frame& frame, void* result) {
    vm::binary<float>(frame, result, vm::floatEqual);
}

inline void nativeFloatNotEqual(UObject*, Frame& frame, void* result) {
    vm::binary<float>(frame, result, vm::floatNotEqual);
}

} // namespace vc
