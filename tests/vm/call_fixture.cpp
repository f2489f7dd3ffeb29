/*
 * Gives call tests a small world: an Actor class with two instances, native functions and a hook
 * that note their calls in the global `seen`, and helpers that add functions and states. SetUp
 * resets `seen` and registers the natives for each test. A function must be linked before define,
 * which reads its property list.
 */
#include "tests/vm/call_fixture.h"

#include "engine/vm/script_call.h"
#include "engine/vm/script_warnings.h"

namespace vc::test {

Seen seen;

namespace {

void countNative(UObject*, Frame& frame, void* result) {
    ++seen.counted;
    frame.endParms();
    if (result) *static_cast<int32_t*>(result) = 1;
}

void afterNative(UObject*, Frame& frame, void*) {
    ++seen.after;
    frame.endParms();
}

// Only marks the action as running; pollLatent clears it later.
void latentNative(UObject* object, Frame& frame, void*) {
    frame.endParms();
    object->stateFrame().latentAction = kLatentAction;
}

// The argument is evaluated into a name index before endParms, because the parameters come ahead
// of the end marker in the code.
void gotoNative(UObject* object, Frame& frame, void* result) {
    uint32_t state = 0;
    frame.step(frame.object, &state);
    frame.endParms();
    ++seen.gotos;
    const bool entered = object->gotoState(Name::fromIndex(state), Name());
    if (result) *static_cast<int32_t*>(result) = entered ? 1 : 0;
}

void captureNative(UObject*, Frame& frame, void*) {
    frame.endParms();
    // Only strings own memory among the captured types; the tests read scalars.
    seen.capturedFunction = dynamic_cast<const UFunction*>(frame.node);
    // Copies the raw bytes of the locals, so values can be read after the frame is gone. Without a
    // node the range is empty.
    seen.captured.assign(frame.locals, frame.locals + (frame.node ? frame.node->size : 0));
}

} // namespace

// The line is logged before onHook runs, so calls made by the callback appear after it.
void recordingHook(UObject* object, Frame& frame, void*) {
    frame.endParms();
    UFunction* function = vm::registry().currentNative;
    seen.hooked.push_back(function->outer->name.toString() + "." + function->name.toString() + " " +
                          object->name.toString() + " in " + object->stateName().toString());
    if (seen.onHook) seen.onHook(object, function);
}

void pollLatent(UObject* object) {
    StateFrame& frame = object->stateFrame();
    // Ticks count down only while the action runs: with latentTicks at 2, the first poll leaves 1
    // and the second ends it.
    if (frame.latentAction == kLatentAction && --seen.latentTicks <= 0) frame.latentAction = 0;
}

void CallTest::SetUp() {
    VmTest::SetUp();
    seen = Seen{};
    vm::registerNative(kCountNative, countNative);
    vm::registerNative(kAfterNative, afterNative);
    vm::registerNative(kLatentNative, latentNative);
    vm::registerNative(kGotoNative, gotoNative);
    vm::registerNative(kCaptureNative, captureNative);
    actor = types.cls("Actor")
                .prop(PropertyType::ObjectProperty, "Other")
                .prop(PropertyType::IntProperty, "Count")
                .prop(PropertyType::IntProperty, "Arr", {.arrayDim = 33})
                .prop(PropertyType::StrProperty, "Text")
                .link();
    // The default object must exist before the instances, which copy their values from it.
    types.defaultObject(actor);
    a = types.instance(actor, "A");
    b = types.instance(actor, "B");
}

void CallTest::TearDown() {
    vm::networkCallHook = nullptr;
    vm::resetTickCounters();
    vm::registry().currentFrame = nullptr;
    VmTest::TearDown();
}

UFunction* CallTest::define(UFunction* function, const Code& body) {
    function->script = body.bytes();
    // The parameter code names the parameters by registry index.
    for (UProperty* p : function->properties)
        track(p);
    // A second function of the same name replaces the first in the map. One whose outer is the
    // package enters neither map.
    if (auto* cls = dynamic_cast<UClass*>(function->outer))
        cls->classFunctionMap[function->name] = function;
    else if (auto* owner = dynamic_cast<UState*>(function->outer))
        owner->functionMap[function->name] = function;
    return function;
}

UFunction* CallTest::hooked(std::string_view name, UStruct* owner, uint32_t flags) {
    UFunction* function = types.function(name, owner ? owner : actor, flags).link();
    function->hook = recordingHook;
    return define(function, code());
}

UState* CallTest::state(std::string_view name, UState* parent) {
    UState* s = types.state(name, actor, parent).link();
    s->ignoreMask = ~uint64_t(0);
    s->labelTableOffset = 0xFFFF;
    actor->stateMap[s->name] = s;
    return s;
}

void CallTest::stateCode(UState* state, Code& code,
                         std::initializer_list<std::pair<const char*, size_t>> labels) {
    // The table starts where the code ends, so all state code must be written before this call: 12
    // bytes of code put it at 12. Each entry is a name and an offset, a pair of zeros closes the
    // table, and the start must fit in 16 bits.
    const size_t table = code.offset();
    for (const auto& [label, offset] : labels)
        code.name(label).i32(int32_t(offset));
    code.i32(0).i32(0);
    state->script = code.bytes();
    state->labelTableOffset = uint16_t(table);
}

} // namespace vc::test
