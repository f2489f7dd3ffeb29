#pragma once

#include "engine/core/frame.h"
#include "engine/core/name.h"
#include "engine/core/opcodes.h"
#include "engine/vm/out_params.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

// How the object natives read their arguments from the caller's frame and
// write their results: arguments are evaluated in declaration order with the
// frame's object as context, each into a local that starts zeroed (or at the
// default of an optional parameter); a result is written only when the caller
// wants it.
namespace vc::vm {

template <typename T> T readArg(Frame& frame) {
    T value{};
    frame.step(frame.object, &value);
    return value;
}

// An omitted optional argument (the list ends first, or the argument is
// written as Nothing) keeps the default.
template <typename T> T readOptionalArg(Frame& frame, T defaultValue) {
    if (frame.nextIs(uint8_t(Opcode::EndParms))) return defaultValue;
    T value = std::move(defaultValue);
    frame.step(frame.object, &value);
    return value;
}

// Names travel as their 32-bit table index.
inline Name readNameArg(Frame& frame) {
    return Name::fromIndex(readArg<uint32_t>(frame));
}

inline Name readOptionalNameArg(Frame& frame, Name defaultValue) {
    return Name::fromIndex(readOptionalArg<uint32_t>(frame, defaultValue.index()));
}

// Bools are written as a 32-bit 0 or 1, names as their index, strings by
// assignment; other values byte for byte.
template <typename T> void writeResult(void* result, const T& value) {
    if (!result) return;
    if constexpr (std::is_same_v<T, bool>) {
        const int32_t word = value ? 1 : 0;
        std::memcpy(result, &word, sizeof word);
    } else if constexpr (std::is_same_v<T, Name>) {
        const uint32_t index = value.index();
        std::memcpy(result, &index, sizeof index);
    } else if constexpr (std::is_same_v<T, std::string>) {
        *static_cast<std::string*>(result) = value;
    } else {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(result, &value, sizeof value);
    }
}

inline void writeResult(void* result, std::string&& value) {
    if (result) *static_cast<std::string*>(result) = std::move(value);
}

// The shapes of most operator natives: read the operands, end the parameters,
// write op's value.
template <typename T, typename Op> void unary(Frame& frame, void* result, Op op) {
    const T a = readArg<T>(frame);
    frame.endParms();
    writeResult(result, op(a));
}

template <typename A, typename B = A, typename Op> void binary(Frame& frame, void* result, Op op) {
    const A a = readArg<A>(frame);
    const B b = readArg<B>(frame);
    frame.endParms();
    writeResult(result, op(a, b));
}

// var op= b; the result is the variable's new value.
template <typename T, typename B, typename Op> void assign(Frame& frame, void* result, Op op) {
    T& var = readOutParam<T>(frame);
    const B b = readArg<B>(frame);
    frame.endParms();
    var = op(var, b);
    writeResult(result, var);
}

} // namespace vc::vm
