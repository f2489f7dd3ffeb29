#pragma once

#include <cstdint>
#include <cstdlib>

namespace vc {

class UObject;
class UFunction;

namespace vm {

// Script warnings printed per process; later ones are only counted.
constexpr int32_t kPrintedWarnings = 2001;
// Jumps allowed per world tick before the runaway-loop critical error.
constexpr int32_t kRunawayLimit = 10000000;

// Whether VC_TRACE is set, read once at the first call. Inline: every native
// call asks.
inline bool traceOn() {
    static const bool on = std::getenv("VC_TRACE") != nullptr;
    return on;
}

void printTrace(const char* kind, const UObject* object, const UFunction* function);

// Prints "<indent><kind> <object>.<function path>" when VC_TRACE is set
// and the function is not null.
inline void trace(const char* kind, const UObject* object, const UFunction* function) {
    if (traceOn() && function) printTrace(kind, object, function);
}

// Clears the runaway-loop counter and the call depth; once per world step.
void resetTickCounters();

// Script warnings issued so far, printed or not.
int32_t scriptWarningCount();

} // namespace vm
} // namespace vc
