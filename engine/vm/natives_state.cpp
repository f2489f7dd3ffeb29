/*
 * Lets scripts change an object's state or label, query its state, and switch probes on and off.
 * Each native finishes reading its arguments before acting on the object, so the frame moves past
 * the call even when the object is null.
 */
#include "engine/vm/natives_state.h"

#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/state.h"
#include "engine/vm/native_args.h"
#include "engine/vm/natives_registration.h"
#include "engine/vm/registry.h"

namespace vc {
namespace {

using vm::readNameArg;
using vm::readOptionalNameArg;
using vm::writeResult;

// Parent chains are short; a damaged one that loops must not hang the query.
constexpr int kMaxStateChain = 128;

const Name& beginLabel() {
    static const Name begin("Begin");
    return begin;
}

// The state itself or one of the states it extends; a class ends the chain.
bool stateChainHas(const UState* state, Name name) {
    for (int steps = 0; state && steps < kMaxStateChain; ++steps) {
        // Tested before the name, so a class that happens to share the wanted name does not count
        // as a state.
        if (dynamic_cast<const UClass*>(state)) return false;
        if (state->name == name) return true;
        state = dynamic_cast<const UState*>(state->superField);
    }
    return false;
}

} // namespace

void nativeGotoState(UObject* object, Frame& frame, void*) {
    // Fetched before the arguments, as it stands in for an omitted state: giving just a label
    // moves within the current state.
    const Name current = object ? object->stateName() : Name();
    const Name state = readOptionalNameArg(frame, current);
    const Name label = readOptionalNameArg(frame, Name());
    frame.endParms();
    if (!object) return;
    if (!state.isNone() && state == current) {
        // Staying in the state: only the code moves, no state-change events.
        object->gotoLabel(label.isNone() ? beginLabel() : label);
    } else if (!state.isNone() || !current.isNone() || !label.isNone()) {
        // Also reached with None as the state while in a state or with a label given. If state,
        // current and label are all None, nothing happens.
        object->gotoState(state, label);
    }
}

void nativeIsInState(UObject* object, Frame& frame, void* result) {
    const Name name = readNameArg(frame);
    frame.endParms();
    // An object without a state frame is in no state, so the answer is false.
    const StateFrame* stateFrame = object ? object->stateFrameData.get() : nullptr;
    writeResult(result, stateFrame && stateChainHas(stateFrame->state, name));
}

void nativeGetStateName(UObject* object, Frame& frame, void* result) {
    frame.endParms();
    writeResult(result, object ? object->stateName() : Name());
}

void nativeEnableProbe(UObject* object, Frame& frame, void*) {
    const Name probe = readNameArg(frame);
    frame.endParms();
    if (object) object->enableProbe(probe);
}

void nativeDisableProbe(UObject* object, Frame& frame, void*) {
    const Name probe = readNameArg(frame);
    frame.endParms();
    if (object) object->disableProbe(probe);
}

void vm::registerStateNatives() {
    registerNative(113, nativeGotoState);
    registerNative(281, nativeIsInState);
    registerNative(284, nativeGetStateName);
    registerNative(117, nativeEnableProbe);
    registerNative(118, nativeDisableProbe);
}

} // namespace vc
