#pragma once

#include "engine/core/name.h"
#include "engine/vm/parameter_buffer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How native hooks reach the members of the game's own script classes, which
// they know only by name. A class of a package from an unknown server may
// declare a member of that name with any type, so each access checks the
// declared type first: a read of another type gives the empty value and a
// write of another type is skipped.
namespace vc {

class ScriptCall;
class UFunction;
class UObject;
struct Frame;

float memberFloat(const UObject* object, Name property);
bool setMemberFloat(UObject* object, Name property, float value);
bool memberBool(const UObject* object, Name property);
bool setMemberBool(UObject* object, Name property, bool value);
bool setMemberByte(UObject* object, Name property, uint8_t value);
// An object or class reference.
UObject* memberObject(const UObject* object, Name property, int32_t element = 0);
// Only an object the property's class admits (or none) is stored.
bool setMemberObject(UObject* object, Name property, UObject* value, int32_t element = 0);
std::string memberString(const UObject* object, Name property, int32_t element = 0);
bool setMemberString(UObject* object, Name property, std::string_view value, int32_t element = 0);

// What an invoked call answered, read only when the function's return value
// has that type: an object or class, a text, an integer (a byte widened).
UObject* objectResult(const ScriptCall& call);
std::string stringResult(const ScriptCall& call);
int32_t intResult(const ScriptCall& call);

// The arguments of a call that a hook replaced, read from the hook's frame
// into a block laid out by the called function, so that each lands in a slot
// of its own declared type whatever the game's class declares.
class HookArguments {
public:
    // Reads every argument and ends the argument list.
    explicit HookArguments(Frame& frame);
    HookArguments(const HookArguments&) = delete;
    HookArguments& operator=(const HookArguments&) = delete;

    // The function whose call the hook replaced; null outside a function.
    UFunction* function() const { return function_; }
    // The argument when its parameter has that type, else the empty value.
    UObject* object(size_t index) const;
    float floatAt(size_t index) const;
    uint8_t byteAt(size_t index) const;

    // Copies the arguments into a prepared call's parameters, each where that
    // parameter has the same type; the others keep their empty values.
    void passTo(ScriptCall& call) const;
    // Runs the script body of `function` on the object with these arguments,
    // ignoring any hook that replaces it.
    void runScript(UObject* object, UFunction* function) const;

private:
    const uint8_t* slot(size_t index, int propertyType) const;

    UFunction* function_ = nullptr;
    vm::ParameterBuffer buffer_;
};

// Runs the script body of the function of that name that the class of the
// path (Package.Class) declares or inherits, on the object with the hook's
// arguments; nothing when the class is missing or the object is not of it.
void runClassFunction(UObject* object, std::string_view classPath, Name function,
                      const HookArguments& arguments);

// The windows of a child list (FirstChildWindow, then each NextSiblingWindow)
// in order; a list that comes back on itself ends at the repeat.
std::vector<UObject*> childWindows(const UObject* window);

} // namespace vc
