#pragma once

#include <cstdint>

namespace vc {

class UObject;
class UFunction;

namespace vm {

// Script warnings printed per process; later ones are only counted.
constexpr int32_t kPrintedWarnings = 2001;
// Jumps allowed per world tick before the runaway-loop critical error.
constexpr int32_t kRunawayLimit = 10000000;

// Prints "<indent><kind> <object>.<function path>" when VC_TRACE is set
// (read once, at the first call) and the function is not null.
void trace(const char* kind, const UObject* object, const UFunction* function);

// Clears the runaway-loop counter and the call depth; once per world step.
void resetTickCounters();

// Script warnings issued so far, printed or not.
int32_t scriptWarningCount();

} // namespace vm
} // namespace vc
