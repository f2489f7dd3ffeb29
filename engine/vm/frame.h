#pragma once

#include <cstdint>

namespace vc {

class UObject;
class UStruct;
class UState;
class UProperty;
struct Frame;

// Every native function: self, the caller's frame positioned at the first
// argument expression, and the result address (null when the caller does not
// want the value).
using Native = void (*)(UObject* object, Frame& frame, void* result);

// One activation of script bytecode. The frame owns none of the objects or
// blocks it points at; whoever creates it owns `locals`.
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
