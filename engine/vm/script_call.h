#pragma once

#include "engine/core/math_types.h"
#include "engine/core/name.h"
#include "engine/vm/parameter_buffer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vc {

class UFunction;
class UObject;
class UProperty;

namespace vm {

// Asked before every call from native code, every script function called from
// bytecode and every replicated native called from bytecode, with the call's
// parameters already in the buffer; true means the call does not run on this
// machine. Only a replicated function is ever sent elsewhere. Null while no
// network driver is attached.
using NetworkCallHook = bool (*)(UObject* object, UFunction* function, void* parameters);
extern NetworkCallHook networkCallHook;

} // namespace vm

// A call from native code into a script function or event: made for a target
// and a function, filled parameter by parameter in declaration order, then
// invoked. A call without function does nothing, whatever is done with it.
class ScriptCall {
public:
    // The function on the object, unless either is null or the object is
    // pending kill; the buffer then holds the function's empty values.
    static ScriptCall forFunction(UObject* object, UFunction* function);
    // The function that handles the event on the object, if any.
    static ScriptCall forEvent(UObject* object, Name event);

    ~ScriptCall() = default;
    ScriptCall(const ScriptCall&) = delete;
    ScriptCall& operator=(const ScriptCall&) = delete;

    bool valid() const { return function_ != nullptr; }
    UObject* target() const { return target_; }
    UFunction* function() const { return function_; }
    // Parameters, locals and return value, laid out by the function; null without function.
    uint8_t* buffer() const { return buffer_.data(); }
    // The parameter the next add operation fills.
    size_t nextParam() const { return nextParam_; }

    // Null without function or for an index past the parameters.
    uint8_t* paramAddress(size_t index) const;
    // Null without function or return value.
    uint8_t* returnAddress() const;
    // The next parameter, advancing past it; null when none is left.
    UProperty* nextParamProperty();

    // The return value, or parameter `index`, read as a T only when the
    // function declares it of a script type whose values are T's, so that a
    // function of another signature (a script package may declare anything)
    // never has its bytes taken for a T: UObject* (object or class),
    // std::string (string), int32_t (int, or a byte widened), uint8_t (byte),
    // float (float), bool (bool, or a byte or int at its own size, true when
    // not zero), Vector and Rotator (parameters of those structs). Empty
    // otherwise and without function.
    template <typename T> std::optional<T> returnAs() const;
    template <typename T> std::optional<T> paramAs(size_t index) const;

    // Each stores its value in the next parameter and moves on; the
    // parameter's type is not consulted beyond this: a value larger than the
    // parameter's element, plain bytes into a parameter that owns memory
    // (text, arrays, structs holding them) and text into any parameter but a
    // text are refused, leaving the parameter empty (with a script warning)
    // and passing over it all the same. Without function or parameter left
    // nothing happens.
    ScriptCall& addObject(UObject* value);
    ScriptCall& addFloat(float value);
    // One byte into a byte parameter, else a 32-bit integer.
    ScriptCall& addByteOrInt(int32_t value);
    ScriptCall& addBool(bool value);
    ScriptCall& addByte(uint8_t value);
    // Also takes a name parameter, as the name's index.
    ScriptCall& addInt(int32_t value);
    ScriptCall& addString(const std::string& value);
    ScriptCall& addVector(const Vector& value);
    ScriptCall& addRotator(const Rotator& value);
    // Leaves the parameter at its empty value.
    ScriptCall& skipParam();

    // Runs the call; afterwards the return value is at returnAddress() and
    // out parameters hold their final values. An error thrown inside is
    // reported as "script error in <function>: <text>" and ends the call.
    void invoke();
    // Invokes the script body even when a native hook replaces it; calls of
    // the same function made inside still meet the hook.
    void invokeScript();

    // True when invoking the function on the object now, with no parameter
    // added, would run nothing and report nothing: a loaded and linked script
    // function whose body is only its closing return, neither native nor
    // hooked nor replicated, with no trace on and the depth and stack checks
    // passed. A world step raises such events for most actors; skipping their
    // call set-up is most of their cost.
    static bool runsNothing(const UObject* object, const UFunction* function);

private:
    ScriptCall(UObject* object, UFunction* function);
    void run(bool useHook);
    UProperty* paramProperty(size_t index) const;
    // The next parameter's slot when `fits`; otherwise null (after a warning
    // naming `what`). Advances in both cases.
    uint8_t* accept(bool fits, const char* what);
    // The next parameter's slot when a plain value of `size` bytes may go there.
    uint8_t* takePlain(size_t size, const char* what);

    UObject* target_ = nullptr;
    UFunction* function_ = nullptr;
    vm::ParameterBuffer buffer_;
    size_t nextParam_ = 0;
};

} // namespace vc
