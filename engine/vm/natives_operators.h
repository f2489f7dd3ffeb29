#pragma once

#include "engine/core/frame.h"
#include "engine/vm/native_args.h"

#include <cstdint>
#include <type_traits>

// The int and float operators script loops use most. Their natives are
// defined here, inline, so that the interpreter runs the very same code
// without the call through the native table when one of them is what a
// number is bound to.
namespace vc {

namespace vm {

// Int arithmetic wraps modulo 2^32: done on unsigned values, whose conversion
// back to int is modular.
inline int32_t wrapInt(uint32_t value) {
    return int32_t(value);
}

template <typename T> T add(T a, T b) {
    if constexpr (std::is_same_v<T, int32_t>)
        return wrapInt(uint32_t(a) + uint32_t(b));
    else
        return a + b;
}
template <typename T> T subtract(T a, T b) {
    if constexpr (std::is_same_v<T, int32_t>)
        return wrapInt(uint32_t(a) - uint32_t(b));
    else
        return a - b;
}
template <typename T> T multiply(T a, T b) {
    if constexpr (std::is_same_v<T, int32_t>)
        return wrapInt(uint32_t(a) * uint32_t(b));
    else
        return a * b;
}
inline float divide(float a, float b) {
    return a / b;
}
template <typename T> bool less(T a, T b) {
    return a < b;
}
template <typename T> bool greater(T a, T b) {
    return a > b;
}
template <typename T> bool lessEqual(T a, T b) {
    return a <= b;
}
template <typename T> bool greaterEqual(T a, T b) {
    return a >= b;
}
template <typename T> bool equal(T a, T b) {
    return a == b;
}
template <typename T> bool notEqual(T a, T b) {
    return a != b;
}

// The native of a binary operator on T.
template <typename T, auto Op> void binaryOperator(UObject*, Frame& frame, void* result) {
    binary<T>(frame, result, Op);
}

} // namespace vm

// Int operators.
inline constexpr Native nativeIntMultiply = vm::binaryOperator<int32_t, vm::multiply<int32_t>>;
inline constexpr Native nativeIntAdd = vm::binaryOperator<int32_t, vm::add<int32_t>>;
inline constexpr Native nativeIntSubtract = vm::binaryOperator<int32_t, vm::subtract<int32_t>>;
inline constexpr Native nativeIntLess = vm::binaryOperator<int32_t, vm::less<int32_t>>;
inline constexpr Native nativeIntGreater = vm::binaryOperator<int32_t, vm::greater<int32_t>>;
inline constexpr Native nativeIntLessEqual = vm::binaryOperator<int32_t, vm::lessEqual<int32_t>>;
inline constexpr Native nativeIntGreaterEqual = vm::binaryOperator<int32_t, vm::greaterEqual<int32_t>>;
inline constexpr Native nativeIntEqual = vm::binaryOperator<int32_t, vm::equal<int32_t>>;
inline constexpr Native nativeIntNotEqual = vm::binaryOperator<int32_t, vm::notEqual<int32_t>>;

// Float operators, in single precision.
inline constexpr Native nativeFloatMultiply = vm::binaryOperator<float, vm::multiply<float>>;
inline constexpr Native nativeFloatDivide = vm::binaryOperator<float, vm::divide>;
inline constexpr Native nativeFloatAdd = vm::binaryOperator<float, vm::add<float>>;
inline constexpr Native nativeFloatSubtract = vm::binaryOperator<float, vm::subtract<float>>;
inline constexpr Native nativeFloatLess = vm::binaryOperator<float, vm::less<float>>;
inline constexpr Native nativeFloatGreater = vm::binaryOperator<float, vm::greater<float>>;
inline constexpr Native nativeFloatLessEqual = vm::binaryOperator<float, vm::lessEqual<float>>;
inline constexpr Native nativeFloatGreaterEqual = vm::binaryOperator<float, vm::greaterEqual<float>>;
inline constexpr Native nativeFloatEqual = vm::binaryOperator<float, vm::equal<float>>;
inline constexpr Native nativeFloatNotEqual = vm::binaryOperator<float, vm::notEqual<float>>;

} // namespace vc
