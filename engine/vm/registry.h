#pragma once

#include "engine/core/frame.h"
#include "engine/core/name.h"
#include "engine/core/object.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>

namespace vc {

class UClass;
class UFunction;

namespace vm {

constexpr int kNativeSlots = 4096;

// The process-wide state of the script virtual machine.
struct Registry {
    // Slot N runs native number N; slot 0 is never used.
    std::array<Native, kNativeSlots> natives{};
    // The function most recently bound to each native number.
    std::array<UFunction*, kNativeSlots> nativeFunctions{};
    // A native bound by class and function name, and the declaration it was
    // written for (see signatureText).
    struct NamedNative {
        Native native = nullptr;
        std::string signature;
    };
    // Keys are "package.class.function" or "class.function", lower-cased.
    std::unordered_map<std::string, NamedNative> namedNatives;
    // Hooks replacing a script body in the named class only.
    std::unordered_map<std::string, Native> exactHooks;
    // Hooks replacing a script body in the named class and its subclasses.
    std::unordered_map<std::string, Native> inheritedHooks;
    // Whether any hook was registered under "Package.Class": until one is,
    // lookups by package are skipped.
    bool packageHooks = false;
    // Display names of the unimplemented natives already reported.
    std::set<std::string> reportedUnimplemented;
    // Per native number: the class its self must be of, worked out from the
    // declaration it was last checked against (see requiredSelfClass).
    struct NativeSelf {
        const UFunction* function = nullptr;
        const UClass* cls = nullptr;
    };
    std::array<NativeSelf, kNativeSlots> nativeSelf{};
    // The function of the native being entered.
    UFunction* currentNative = nullptr;
    // The frame whose code runs; null outside script code.
    Frame* currentFrame = nullptr;
    // Script functions running.
    int32_t callDepth = 0;
    int32_t assertionFailures = 0;
    // Jumps since the last reset.
    int32_t runawayCount = 0;
};

// Created on first use; creating it installs the object model's native
// services (binding natives and script hooks, forgetting erased functions).
Registry& registry();

// Stores a native under its number; throws std::out_of_range for a number
// outside 1 to 4095.
void registerNative(int number, Native native);
// Named natives and hooks: `className` is "Package.Class" to bind only the
// class of that package (what the engine's own natives use), or a bare class
// name to bind a class of that name in any package. A named native reads its
// arguments at the types it was written for: `signature` is that declaration
// as signatureText writes it ("string(string, out int)"), and a declaration
// of another signature is refused when its class links.
void registerNamedNative(std::string_view className, std::string_view functionName,
                         std::string_view signature, Native native);
// One row of a group's table of named natives.
struct NamedNativeEntry {
    const char* className;
    const char* function;
    const char* signature;
    Native native;
};
void registerNamedNatives(std::span<const NamedNativeEntry> entries);
void registerScriptHook(std::string_view className, std::string_view functionName, Native native);
void registerInheritedScriptHook(std::string_view className, std::string_view functionName, Native native);

// The native that runs a native function: by number, else by class and
// function name when declared with the native's signature, else
// unimplementedNative. Never null.
Native resolveNative(UFunction* function);
// resolveNative for a class being linked: throws std::runtime_error when the
// function restates an implemented native number with another signature than
// the declaration the number is bound to, or is a named native declared with
// another signature than the one it was written for.
Native bindNative(UFunction* function);
// The hook replacing the script function `function` of class `cls`, or null.
Native findScriptHook(const UClass* cls, Name function);
// Stands in for every native without implementation: reports it once per
// display name, evaluates and drops the arguments, writes an empty result.
void unimplementedNative(UObject* object, Frame& frame, void* result);

// The class a native's self must be of: the class declaring the function.
// Null where any object will do: declared in Object (whose natives and
// operators read no fields of a subclass) or outside a class.
const UClass* requiredSelfClass(const UFunction* function);
// No self (native code calling with no object) is let through: bytecode
// reaches none, as member access through None is skipped before the call.
inline bool selfFits(const UObject* self, const UClass* required) {
    return !self || self->isA(required);
}
// In place of a native whose self is not of the class `required`: a script
// warning naming both, the arguments evaluated and dropped, an empty result.
void refuseForeignSelf(UObject* self, Frame& frame, void* result, const UFunction* function,
                       const UClass* required);

// What is said of code that codeMayRun refuses:
// "<path> holds code the verifier has not passed".
std::string unverifiedCode(const UStruct& node);
// In place of a call of a script function whose code may not run: a script
// warning saying so, the arguments evaluated and dropped, an empty result.
void refuseUnverifiedCall(Frame& frame, void* result, const UFunction* function);

using CriticalHandler = std::function<void(const std::string& message)>;
// The handler of critical script errors. The default prints
// "Critical Error: <message>" and ends the process with status 1.
CriticalHandler& criticalHandler();
// Installs a handler and returns the one it replaces.
CriticalHandler setCriticalHandler(CriticalHandler handler);

int32_t assertionFailureCount();

// ASCII A-Z lowered, every other byte unchanged.
std::string lowerCaseString(std::string_view text);

} // namespace vm
} // namespace vc
