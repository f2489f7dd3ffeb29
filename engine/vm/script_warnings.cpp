/*
 * Reports script problems and keeps the counters behind them. Warnings print to stderr up to a
 * limit and let the script go on. Critical errors are put together with their code position and
 * handed to the installed handler, which decides what happens next.
 */
#include "engine/vm/script_warnings.h"

#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/object.h"
#include "engine/core/state.h"
#include "engine/vm/call_support.h"
#include "engine/vm/registry.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vc {
namespace vm {
namespace {

int32_t warningCount = 0;

} // namespace

void printTrace(const char* kind, const UObject* object, const UFunction* function) {
    std::fprintf(stderr, "%*s%s %s.%s\n", 2 * registry().callDepth, "", kind,
                 object ? object->name.c_str() : "None", function->pathName().c_str());
}

// The warning count is left alone, as its print limit holds for the whole process.
void resetTickCounters() {
    Registry& r = registry();
    r.runawayCount = 0;
    r.callDepth = 0;
    scriptNesting = 0;
}

int32_t scriptWarningCount() {
    return warningCount;
}

} // namespace vm

void Frame::scriptWarning(std::string_view message) {
    // Compares the count before this warning, so counts 0 to 2000 print. The increment stops at
    // INT32_MAX to avoid overflow.
    const int32_t taken = vm::warningCount;
    if (vm::warningCount < INT32_MAX) ++vm::warningCount;
    if (taken >= vm::kPrintedWarnings) return;
    std::fprintf(stderr, "script warning: %.*s (%s in %s)\n", int(message.size()), message.data(),
                 object ? object->name.c_str() : "?", node ? node->pathName().c_str() : "?");
}

void Frame::criticalError(std::string_view message) {
    std::string text = object ? object->fullName() : std::string("None");
    if (node) {
        // A class counts as a state: both hold state code.
        const bool isState = dynamic_cast<const UState*>(node) && !dynamic_cast<const UFunction*>(node);
        unsigned long offset = 0;
        const auto& script = node->script;
        // Code outside the script, such as a native's parameterCode, keeps offset 0. A position 26
        // bytes in prints as 001A.
        if (code && code >= script.data() && code <= script.data() + script.size())
            offset = static_cast<unsigned long>(code - script.data());
        char position[32];
        std::snprintf(position, sizeof position, ":%04lX)", offset);
        text += isState ? " (State " : " (Function ";
        text += node->pathName();
        text += position;
    }
    text += ' ';
    text += message;
    vm::criticalHandler()(text);
}

} // namespace vc
