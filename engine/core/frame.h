#pragma once

#include "engine/core/name.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vc {

class UObject;
class UStruct;
class UState;
class UFunction;
class UProperty;
struct Frame;

// Every native function: self, the caller's frame positioned at the first
// argument expression, and the result address (null when the caller does not
// want the value).
using Native = void (*)(UObject* object, Frame& frame, void* result);

// One activation of script bytecode. The frame owns none of the objects or
// blocks it points at; whoever creates it owns `locals`.
//
// Every read of code goes through the operand readers, which check it against
// the code string it lies in (the node's script, or a native function's
// parameter code) and throw std::runtime_error ("malformed bytecode ...")
// rather than leave it.
struct Frame {
    UObject* object = nullptr;
    // The function, state or class whose `script` holds the code.
    UStruct* node = nullptr;
    // The next token inside node's script; null once the frame has finished.
    const uint8_t* code = nullptr;
    uint8_t* locals = nullptr;
    Frame* previousFrame = nullptr;
    // Storage and property of the variable evaluated last: how assignments and
    // out parameters reach the variable itself.
    uint8_t* lastLvalue = nullptr;
    UProperty* lastLvalueProperty = nullptr;
    // Result address of the latest context expression whose object was none.
    void* skippedResult = nullptr;

    // Executes the expression at `code` with `context` as the object of
    // member access, writing its value at `result` when that is not null.
    void step(UObject* context, void* result);
    // Runs statements until the code ends or the frame returns, as the
    // registry's current frame.
    void run();

    // Operand readers; each advances `code`.
    uint8_t readByte();
    uint16_t readWord();
    int32_t readInt();
    float readFloat();
    // A registry index: null for 0 and for an index without object.
    UObject* readObject();
    Name readName();
    // Continues at an offset into node's script.
    void jumpTo(uint16_t offset);

    // Parameter reading for natives.
    bool readBool();
    // The default when the argument is omitted (the next token ends the list).
    bool readOptionalBool(bool defaultValue);
    // The length of a skippable operand (consuming its marker), or 0.
    uint16_t readSkip();
    // Consumes the end of an argument list when it is next.
    void endParms();
    // Whether the next token is `token`; false at the end of the code.
    bool nextIs(uint8_t token) const;
    // Moves `code` forward over `count` bytes (a skippable operand, say).
    void skip(size_t count);
    // Runs a ForEach loop body while `next` stores another element.
    void iterate(const std::function<bool()>& next);

    // Calls a function found by a call token; with none, consumes the arguments.
    void callFunction(UObject* callee, UFunction* function, void* result);

    // Script warnings and critical errors of the code running in this frame.
    void scriptWarning(std::string_view message);
    void criticalError(std::string_view message);

    // The path name of node, "?" without one.
    std::string nodePath() const;
    // Throws the error of malformed code at the current position.
    [[noreturn]] void malformed(std::string_view what) const;

private:
    friend struct Interpreter;
    const uint8_t* take(size_t count);
    const uint8_t* takeOutsideScript(size_t count);
    // step past the operands it evaluates without the general dispatch.
    void stepToken(UObject* context, void* result);
};

// An object's persistent frame of state code, owned by the object.
struct StateFrame : Frame {
    UState* state = nullptr;
    // 0 when no latent action runs; otherwise the number of the running action.
    int32_t latentAction = 0;
    // Bit N set: probe event N is disabled for the object.
    uint64_t probeDisableMask = 0;
    bool running = false;
    bool inEndState = false;
    bool stateChanged = false;
};

} // namespace vc
