#pragma once

#include "engine/core/function.h"
#include "engine/core/sanitizers.h"
#include "engine/core/object.h"
#include "engine/vm/registry.h"

#include <cstddef>
#include <cstdint>

// What the two ways into a function (from bytecode and from native code) share.
namespace vc::vm {

// Script functions that may run nested; one more raises the recursion error.
constexpr int32_t kMaxCallDepth = 250;
inline constexpr const char* kRecursionMessage = "Infinite script recursion (250 calls) detected";

// One call nests up to 64 expressions, a few hundred bytes of native stack
// each (several KB in sanitized builds); with less stack than this left (or a
// quarter of the thread's stack, when that is less) the next call is refused
// as too deep, before the call count is.
constexpr size_t kCallStackReserve = size_t(2) << 20;
inline constexpr const char* kStackMessage = "Script calls too deep for the stack";
// Whether this thread has too little stack left for another script call.
bool stackShort();

// The stack a script call and an evaluation counted in scriptNesting take,
// at most, in this build.
#if VC_ADDRESS_SANITIZER
constexpr size_t kCallStack = 12 << 10;
constexpr size_t kNestingStack = 3 << 10;
#else
constexpr size_t kCallStack = 4 << 10;
constexpr size_t kNestingStack = 1 << 10;
#endif
// Native calls and tokens of the general path being evaluated: with the
// registry's callDepth, the measure of the stack script code takes.
inline int32_t scriptNesting = 0;

// Whether a script call, with `callDepth` calls and `nesting` evaluations
// running, is refused as too deep for the stack. The measure is what runs,
// not the stack in use: the decoded way (decoded_script.h) runs the same
// code on less or more native stack than the bytecode way, and both must
// refuse the same call. The stack in use is checked too, in case the
// measure falls short.
bool callsTooDeep(int32_t callDepth, int32_t nesting);
inline bool callsTooDeep() {
    return callsTooDeep(registry().callDepth, scriptNesting);
}

// Counts an evaluation in scriptNesting while it runs.
class Nesting {
public:
    Nesting() { ++scriptNesting; }
    ~Nesting() { --scriptNesting; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
};

// The native of a native function, bound on first use.
inline Native boundNative(UFunction* function) {
    if (!function->native) function->native = resolveNative(function);
    return function->native;
}

// A script function running on an object: counts the call depth and holds
// the object's singular flag for a singular function, however the call ends.
class ScriptEntry {
public:
    ScriptEntry(UObject* object, const UFunction* function)
        : object_(object), registry_(processRegistry()),
          singular_(function->functionFlags & FunctionFlags::Singular) {
        if (singular_) object_->inSingularCall = true;
        ++registry_.callDepth;
    }
    ~ScriptEntry() {
        --registry_.callDepth;
        if (singular_) object_->inSingularCall = false;
    }
    ScriptEntry(const ScriptEntry&) = delete;
    ScriptEntry& operator=(const ScriptEntry&) = delete;

private:
    // The registry lives as long as the process; asked once.
    static Registry& processRegistry() {
        static Registry& r = registry();
        return r;
    }

    UObject* object_;
    Registry& registry_;
    bool singular_;
};

// A singular function already running on the object is not entered again.
inline bool singularBlocked(const UObject* object, const UFunction* function) {
    return (function->functionFlags & FunctionFlags::Singular) && object->inSingularCall;
}

} // namespace vc::vm
