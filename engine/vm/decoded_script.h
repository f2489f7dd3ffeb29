#pragma once

#include "engine/core/frame.h"
#include "engine/core/property.h"

#include <cstdint>
#include <functional>

namespace vc {

class UFunction;
class UObject;

namespace vm {

// Statements of loops and small functions, run from a form decoded once per
// script: constants, int/float/bool/name locals, the inline int and float
// operators, assignments to locals, jumps, returns, calls of script
// functions with plain parameters, and native calls as a statement or as the
// value of a condition, an assignment to a local or a return (their
// arguments are the native's to read, the bytecode way). Everything else, and
// anything whose checks made at decoding no longer hold, runs the bytecode
// way; both leave the frame and the registry alike.
//
// Runs statements from frame.code (which lies in node's script) while they
// have a decoded form; false when the first one has none.
bool runDecodedStatements(Frame& frame);

// Moves whenever a run begins and after the bytecode way ran a statement or
// a call: native code reached from there, or code run between runs, may have
// rewritten script bytes in place. A decoding's bytes are compared with the
// script's before it runs at a count it has not been compared at.
inline uint64_t codeEpoch = 0;

// Int, float, bool and name values: four plain bytes, which both ways copy
// without the general per-type copy.
inline bool plainWord(const UProperty* p) {
    switch (p->propertyType) {
    case PropertyType::IntProperty:
    case PropertyType::FloatProperty:
    case PropertyType::BoolProperty:
    case PropertyType::NameProperty:
        return true;
    default:
        return false;
    }
}

// Whether runDecodedStatements runs anything (on by default); tests and fuzz
// targets turn it off to compare the two ways.
void setScriptDecoding(bool on);

// Drops the decoded forms of the functions `gone` names (erased ones).
void forgetDecodedScripts(const std::function<bool(const UFunction*)>& gone);

// A call from bytecode once the arguments are in `locals`: the network hook,
// probes and singular functions, then the native (networkPath), the hook or
// the script body.
void enterCalledFunction(Frame& caller, UObject* callee, UFunction* function, uint8_t* locals,
                         bool networkPath);

// The call of the native whose token (0x70 and above) was just read, `code`
// at its first argument, as the bytecode way makes it: natives bound to the
// inline operators run inline, those of a class check self's class.
void callNativeToken(Frame& frame, uint8_t token, UObject* context, void* result);

} // namespace vm
} // namespace vc
