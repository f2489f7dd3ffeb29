#include "engine/core/bytecode_verifier.h"
#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/object.h"
#include "engine/core/object_services.h"
#include "engine/core/opcodes.h"
#include "engine/core/property.h"
#include "engine/vm/call_support.h"
#include "engine/vm/decoded_script.h"
#include "engine/vm/parameter_buffer.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "engine/vm/script_warnings.h"

#include <cstdint>
#include <vector>

namespace vc {

namespace {

constexpr uint8_t kEndParms = uint8_t(vm::Opcode::EndParms);
// Out arguments copied back per call; later ones keep their values.
constexpr int kMaxOutArguments = 32;

struct OutArgument {
    uint8_t* address;
    const UProperty* parameter;
};

// Whether the argument list ends at the next token: asked before every
// argument, so the usual case, code inside node's script, is answered here.
bool atEndParms(const Frame& frame) {
    if (frame.node && frame.code) {
        const std::vector<uint8_t>& script = frame.node->script;
        const uintptr_t at = uintptr_t(frame.code), start = uintptr_t(script.data());
        if (at - start < script.size()) return *frame.code == kEndParms;
    }
    return frame.nextIs(kEndParms);
}

// Evaluates and drops argument expressions up to the end of the list.
void dropArguments(Frame& frame) {
    while (!frame.nextIs(kEndParms))
        frame.step(frame.object, nullptr);
    frame.endParms();
}

} // namespace

namespace vm {

void enterCalledFunction(Frame& caller, UObject* callee, UFunction* function, uint8_t* locals,
                         bool networkPath) {
    // The registry lives as long as the process; asked once.
    static Registry& r = registry();
    trace("call", callee, function);
    uint8_t* const returnSlot =
        function->returnProperty ? locals + function->returnProperty->offset : nullptr;
    const bool runHere = callee && !(networkCallHook && networkCallHook(callee, function, locals));
    if (runHere && networkPath) {
        Native native = boundNative(function);
        Frame frame{callee, function, function->parameterCode.data(), locals, &caller};
        trace("native", callee, function);
        r.currentNative = function;
        native(callee, frame, returnSlot);
    } else if (runHere && callee->isProbing(function->name) && !singularBlocked(callee, function)) {
        Frame frame{callee, function, function->script.data(), locals, &caller};
        ScriptEntry entry(callee, function);
        if (function->hook) {
            frame.code = function->parameterCode.data();
            trace("native", callee, function);
            r.currentNative = function;
            function->hook(callee, frame, returnSlot);
        } else {
            frame.run();
        }
    }
}

} // namespace vm

// Calls from bytecode. The frame's code stands at the first argument.
void Frame::callFunction(UObject* callee, UFunction* function, void* result) {
    if (!function) return dropArguments(*this);

    constexpr uint32_t kReplicatedNative = FunctionFlags::Replicated | FunctionFlags::Native;
    const bool networkPath =
        vm::networkCallHook && callee && (function->functionFlags & kReplicatedNative) == kReplicatedNative;
    // The registry lives as long as the process; asked once.
    static vm::Registry& r = vm::registry();

    if (!networkPath && (function->functionFlags & FunctionFlags::Native)) {
        // A native reads its arguments from this frame: no buffer, no copies.
        Native native = vm::boundNative(function);
        vm::trace("native", callee, function);
        r.currentNative = function;
        return native(callee, *this, result);
    }

    loadIfNeeded(function);
    function->ensureLinked();
    if (!networkPath && !codeMayRun(*function)) return vm::refuseUnverifiedCall(*this, result, function);
    if (r.callDepth > vm::kMaxCallDepth) {
        criticalError(vm::kRecursionMessage);
        return dropArguments(*this);
    }
    if (vm::callsTooDeep()) {
        criticalError(vm::kStackMessage);
        return dropArguments(*this);
    }

    vm::ParameterBuffer buffer(*function);
    uint8_t* const locals = buffer.data();
    OutArgument outs[kMaxOutArguments];
    int outCount = 0;
    for (UProperty* parameter : function->parameters) {
        if (atEndParms(*this)) break;
        uint8_t* slot = locals + parameter->offset;
        skippedResult = nullptr;
        if (parameter->propertyFlags & PropertyFlags::OutParm) {
            lastLvalue = nullptr;
            step(object, slot);
            if (lastLvalue && outCount < kMaxOutArguments) outs[outCount++] = {lastLvalue, parameter};
        } else {
            step(object, slot);
        }
        // A member of a none object gives nothing: the parameter starts empty.
        if (skippedResult == slot) parameter->resetValue(slot);
        skippedResult = nullptr;
    }
    if (atEndParms(*this))
        endParms();
    else
        scriptWarning("missing end of function parms calling " + function->pathName());

    uint8_t* const returnSlot =
        function->returnProperty ? locals + function->returnProperty->offset : nullptr;
    vm::enterCalledFunction(*this, callee, function, locals, networkPath);

    // Last recorded first, so that of two out arguments naming one variable
    // the first one's value stays.
    for (int i = outCount; i-- > 0;)
        outs[i].parameter->copyValue(outs[i].address, locals + outs[i].parameter->offset);
    if (result && returnSlot) function->returnProperty->copyValue(result, returnSlot);
}

} // namespace vc
