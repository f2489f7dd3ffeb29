#pragma once

#include "engine/core/frame.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vc {

class UClass;
class UObject;
class UStruct;

namespace vm {

// An expression that reads only variables of self and constants, through
// operators without side effects (comparisons, logic, the plain
// conversions): its value is a function of the bytes of the variables it
// reads, so an answer found once holds for every object of the class whose
// bytes there are the same.
struct PureExpression {
    // A variable of self: `length` bytes at `offset` of the value block.
    struct Input {
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    std::vector<Input> inputs;
    // The operators by number, as bound when the expression was read.
    std::vector<std::pair<int, Native>> natives;
    // The expression's bytes: code rewritten in place is read anew.
    std::vector<uint8_t> code;
    // Registry indices name other objects once an object was erased.
    uint32_t eraseCount = 0;

    // Whether the code, its operators and the objects it names are still as read.
    bool stillHolds(const UStruct* node, size_t offset) const;
    // The input bytes of `self`, one after another, and whether they equal `bytes`.
    void gather(const UObject* self, std::vector<uint8_t>& bytes) const;
    bool matches(const UObject* self, const std::vector<uint8_t>& bytes) const;
};

// The expression at `offset` of node's script read for objects of
// `selfClass`; nullopt when it is not pure in the sense above (anything it
// cannot vouch for: calls, contexts, strings, arrays, other tokens).
std::optional<PureExpression> readPureExpression(const UStruct* node, size_t offset, const UClass* selfClass);

} // namespace vm
} // namespace vc
