#include "engine/core/bytecode.h"
#include "engine/core/bytecode_verifier.h"
#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/object.h"
#include "engine/core/object_services.h"
#include "engine/core/state.h"
#include "engine/vm/probes.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_warnings.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vc {

namespace {

// State changes one run of state code may make before it yields the tick.
constexpr int kMaxStateChanges = 5;
constexpr uint16_t kNoLabelTable = 0xFFFF;
// Label pairs: a 32-bit name index and a 32-bit code offset.
constexpr size_t kLabelPairBytes = 8;
// Parent chains are short; a damaged one that loops must not hang a lookup.
constexpr int kMaxStateChain = 128;

struct StateEvents {
    Name autoState{"Auto"};
    Name begin{"Begin"};
    Name beginState{"BeginState"};
    Name endState{"EndState"};
};

const StateEvents& stateEvents() {
    static const StateEvents events;
    return events;
}

// The code a label of the state's own table starts at, or null. The table is
// read only inside the state's code: a pair that does not fit, or whose
// target lies outside the code, ends it.
const uint8_t* findLabel(const UState& state, Name label) {
    const std::vector<uint8_t>& script = state.script;
    size_t at = state.labelTableOffset;
    if (at == kNoLabelTable || at >= script.size()) return nullptr;
    for (; script.size() - at >= kLabelPairBytes; at += kLabelPairBytes) {
        uint32_t nameIndex, offset;
        std::memcpy(&nameIndex, script.data() + at, 4);
        std::memcpy(&offset, script.data() + at + 4, 4);
        if (nameIndex == 0 || offset >= script.size()) return nullptr;
        if (nameIndex == label.index()) return script.data() + offset;
    }
    return nullptr;
}

bool insideNodeScript(const Frame& frame) {
    if (!frame.node || !frame.code) return false;
    const std::vector<uint8_t>& script = frame.node->script;
    const uintptr_t at = uintptr_t(frame.code), start = uintptr_t(script.data());
    return at >= start && at - start < script.size();
}

// Runs EndState with the frame marked as leaving; true when the event moved
// the object to another state itself.
bool runEndState(UObject& object, StateFrame& frame) {
    struct Leaving {
        StateFrame& frame;
        ~Leaving() { frame.inEndState = false; }
    } leaving{frame};
    frame.inEndState = true;
    frame.stateChanged = false;
    object.processEvent(stateEvents().endState);
    return frame.stateChanged;
}

} // namespace

StateFrame& UObject::stateFrame() {
    if (!stateFrameData) {
        stateFrameData = std::make_unique<StateFrame>();
        stateFrameData->object = this;
        stateFrameData->node = objectClass;
    }
    return *stateFrameData;
}

Name UObject::stateName() const {
    return stateFrameData && stateFrameData->state ? stateFrameData->state->name : Name();
}

bool UObject::gotoLabel(Name label) {
    if (!stateFrameData) {
        stateFrame();
        return false;
    }
    StateFrame& frame = *stateFrameData;
    UState* state = frame.state;
    for (int steps = 0; state && steps < kMaxStateChain; ++steps) {
        loadIfNeeded(state);
        if (const uint8_t* code = findLabel(*state, label)) {
            frame.node = state;
            frame.code = code;
            frame.latentAction = 0;
            // Going to a label is state code's jump: it counts toward the
            // runaway limit.
            ++vm::registry().runawayCount;
            return true;
        }
        state = dynamic_cast<UState*>(state->superField);
    }
    return false;
}

bool UObject::gotoState(Name stateName, Name label) {
    StateFrame& frame = stateFrame();
    const StateEvents& events = stateEvents();

    if (stateName.isNone()) {
        frame.latentAction = 0;
        if (frame.state) {
            if (!frame.inEndState && runEndState(*this, frame)) return false;
            frame.state = nullptr;
        }
        frame.node = objectClass;
        frame.code = nullptr;
        frame.probeDisableMask = 0;
        return false;
    }

    UState* next = nullptr;
    if (objectClass)
        next = stateName == events.autoState ? objectClass->autoState : objectClass->findState(stateName);
    frame.latentAction = 0;
    UState* const old = frame.state;
    if (old && old != next && !frame.inEndState && runEndState(*this, frame)) return false;

    frame.state = next;
    frame.node = next ? static_cast<UStruct*>(next) : objectClass;
    frame.code = nullptr;
    frame.probeDisableMask = 0;
    if (!next) return false;

    if (next != old) {
        frame.stateChanged = false;
        processEvent(events.beginState);
        if (frame.stateChanged) return false;
    }
    frame.stateChanged = true;
    gotoLabel(label.isNone() ? events.begin : label);
    return true;
}

void UObject::disableProbe(Name probe) {
    const int bit = probeIndex(probe);
    if (bit >= 0) stateFrame().probeDisableMask |= uint64_t(1) << bit;
}

void UObject::enableProbe(Name probe) {
    const int bit = probeIndex(probe);
    if (bit >= 0) stateFrame().probeDisableMask &= ~(uint64_t(1) << bit);
}

// A saved game is outside input: a code offset inside the code that does not
// start a statement refuses the frame (the object keeps the frame it had), or
// state code would resume inside a token.
void UObject::restoreStateFrame(UState* state, UStruct* codeNode, int32_t codeOffset) {
    if (!state) return;
    const bool inside = codeNode && codeOffset >= 0 && size_t(codeOffset) < codeNode->script.size();
    if (inside && !Bytecode::startsStatement(codeNode->script, size_t(codeOffset)))
        throw std::runtime_error("saved state code offset " + std::to_string(codeOffset) + " of " +
                                 codeNode->pathName() + " does not start a statement");
    StateFrame& frame = stateFrame();
    // A saved frame names the class when the object was in no state.
    frame.state = dynamic_cast<UClass*>(state) ? nullptr : state;
    if (codeNode) {
        frame.node = codeNode;
        frame.code = inside ? codeNode->script.data() + codeOffset : nullptr;
    } else {
        frame.node = state;
        frame.code = nullptr;
    }
}

void UObject::runStateCode() {
    StateFrame* frame = stateFrameData.get();
    if (!frame || !frame->code || frame->latentAction != 0 || frame->running || pendingKill) return;

    vm::Registry& r = vm::registry();
    Frame* const outerFrame = r.currentFrame;
    frame->running = true;
    r.currentFrame = frame;
    try {
        UState* state = frame->state;
        int changes = 0;
        while (frame->code && frame->latentAction == 0 && !pendingKill) {
            if (!insideNodeScript(*frame)) {
                frame->code = nullptr;
                break;
            }
            // A label may lead into a parent state that no link checked.
            if (!codeMayRun(*frame->node)) throw std::runtime_error(vm::unverifiedCode(*frame->node));
            // Code that goes to its own labels without waiting, through a
            // function that changes state, say, would run for ever.
            if (r.runawayCount > vm::kRunawayLimit) {
                r.runawayCount = 0;
                throw std::runtime_error("Runaway loop detected (over 10000000 iterations)");
            }
            frame->step(this, nullptr);
            if (frame->state != state) {
                if (++changes >= kMaxStateChanges) break;
                state = frame->state;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "script error in state code of %s: %s\n", name.c_str(), error.what());
        frame->code = nullptr;
    }
    r.currentFrame = outerFrame;
    frame->running = false;
}

} // namespace vc
