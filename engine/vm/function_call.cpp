#include "engine/core/function.h"
#include "engine/core/object.h"
#include "engine/vm/frame.h"
#include "engine/vm/opcodes.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_warnings.h"

#include <stdexcept>
#include <string>

namespace vc {

// Calls from bytecode. Native functions run on the calling frame and read
// their own arguments; entering script functions (parameter buffers, out
// parameters, the recursion limit) is not built yet.
void Frame::callFunction(UObject* callee, UFunction* function, void* result) {
    if (!function) {
        while (!nextIs(uint8_t(vm::Opcode::EndParms)))
            step(object, nullptr);
        endParms();
        return;
    }
    if (function->functionFlags & FunctionFlags::Native) {
        if (!function->native) function->native = vm::resolveNative(function);
        vm::trace("native", callee, function);
        vm::registry().currentNative = function;
        function->native(callee, *this, result);
        return;
    }
    throw std::runtime_error("calling script function " + function->pathName() + " is not supported yet");
}

} // namespace vc
