#pragma once

#include <cstdint>
#include <utility>

namespace vc {

class UProperty;
class UStruct;

// The script layout: the sizes of a 32-bit script build, not those of the
// engine's memory (an object counts 4 bytes, a string 12, a struct its own
// script layout). The compiler writes these sizes into size operands and the
// link checks compare against them, so both ask these two functions.
//
// The size of a scope's values: its outer scope's size (a struct's or
// class's parent, a state's parent state; none for a function), then its own
// properties in order, bools sharing 32-bit words except in functions,
// rounded up to 4. A scope met again while its size is open (a struct that
// contains itself, a looping chain) counts 0; sizes stop growing at 2^40.
int64_t scriptLayoutSize(const UStruct* scope);
// (size, alignment) of one element of the property in that layout.
std::pair<int64_t, int64_t> scriptLayoutSizeAlign(const UProperty& property);

} // namespace vc
