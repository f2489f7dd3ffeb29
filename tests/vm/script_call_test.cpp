/*
 * Exercises ScriptCall, through which native code enters script functions: a call is prepared with
 * forEvent or forFunction, filled by chained add operations, and run with invoke or invokeScript.
 * Results stay in the call's buffer, where the tests read them. Around this path the tests check
 * which function an event finds, how probes, singular functions, hooks and the network hook stop
 * or divert a call, and that errors end at the outermost entry with the registry's frame and depth
 * restored. The network hook records into callNetwork, which SetUp resets before each test.
 */
#include "engine/vm/script_call.h"

#include "engine/core/property.h"
#include "engine/vm/call_support.h"
#include "engine/vm/function_lookup.h"
#include "engine/vm/registry.h"
#include "tests/vm/call_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using Strings = std::vector<std::string>;

// Throws before touching the frame, so the parameter code is left unread and the caller has to
// clean up.
void throwingNative(UObject*, Frame&, void*) {
    throw std::runtime_error("boom");
}

// twice(int X): 2 * X
void twiceNative(UObject*, Frame& frame, void* result) {
    int32_t x = 0;
    // Evaluates the next argument into x. It must come before endParms, which expects the argument
    // list to be used up.
    frame.step(frame.object, &x);
    frame.endParms();
    if (result) *static_cast<int32_t*>(result) = 2 * x;
}

// What the network hook saw, one entry per call in both vectors. answer is what the hook returns:
// true means the network takes the call and it does not run locally.
struct CallNetworkSeen {
    bool answer = false;
    std::vector<void*> buffers;
    std::vector<int32_t> firstParameter;
} callNetwork;

// Reads the first parameter as an int at its offset in the buffer, so it may only be installed
// while calls go to functions whose first parameter is an int.
bool callNetworkHook(UObject*, UFunction* function, void* parameters) {
    callNetwork.buffers.push_back(parameters);
    callNetwork.firstParameter.push_back(
        *reinterpret_cast<int32_t*>(static_cast<uint8_t*>(parameters) + function->parameters[0]->offset));
    return callNetwork.answer;
}

class ScriptCallTest : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        callNetwork = {};
    }
    UProperty* prop(UStruct* owner, const char* name) { return owner->findProperty(Name(name)); }
};

TEST_F(ScriptCallTest, ErrorThreeCallsDeepIsReportedOnceByTheEvent) {
    // E() { A(); after(); }  A() { B(); after(); }  B() { <invalid token> }
    Code e = code(), a1 = code(), b1 = code();
    // The native behind the inner call runs only if control comes back to this body, so seen.after
    // would count a caller that went on after the error.
    e.op(Op::VirtualCall).name("A").op(Op::EndParms).native(kAfterNative).op(Op::EndParms);
    a1.op(Op::VirtualCall).name("B").op(Op::EndParms).native(kAfterNative).op(Op::EndParms);
    b1.token(0x03);
    define(types.function("E", actor, FunctionFlags::Singular).link(), e);
    define(types.function("A", actor).link(), a1);
    define(types.function("B", actor).link(), b1);

    // A frame that belongs to nobody's call stands in for code already running. The event must put
    // this pointer back, not merely set the field to null.
    Frame outer;
    vm::registry().currentFrame = &outer;
    // The message names the event at the entry and the function where the token was met. A, in
    // between, adds no report of its own.
    EXPECT_EQ(stderrOf([&] { ScriptCall::forEvent(a, Name("E")).invoke(); }),
              "script error in TestPackage.Actor.E: unknown bytecode token 3 in TestPackage.Actor.B\n");
    EXPECT_EQ(seen.after, 0);
    EXPECT_EQ(vm::registry().callDepth, 0);
    EXPECT_EQ(vm::registry().currentFrame, &outer);
    // E is singular, so the flag was set when the error struck. Left set, it would block each
    // later singular call on this object.
    EXPECT_FALSE(a->inSingularCall);
}

TEST_F(ScriptCallTest, ErrorsOfNativesAndHooksEnteredFromNativeCodeAreCaught) {
    UFunction* native = types.function("N", actor, FunctionFlags::Native).link();
    native->native = throwingNative;
    UFunction* replaced = types.function("H", actor).link();
    // The exception now comes from a hook in place of the script body; it has to be caught in the
    // same way as one from a native.
    replaced->hook = throwingNative;
    struct Row {
        UFunction* function;
        const char* printed;
    } rows[] = {{native, "script error in TestPackage.Actor.N: boom\n"},
                {replaced, "script error in TestPackage.Actor.H: boom\n"}};
    for (const Row& row : rows) {
        EXPECT_EQ(stderrOf([&] { ScriptCall::forFunction(a, row.function).invoke(); }), row.printed);
        EXPECT_EQ(vm::registry().callDepth, 0);
        EXPECT_EQ(vm::registry().currentFrame, nullptr);
    }
}

TEST_F(ScriptCallTest, ProbeEventsFollowTheStateAndTheObjectsSwitches) {
    UFunction* timer = hooked("Timer");
    UState* deaf = state("Deaf");
    // Every bit but bit 8 is set and Timer is silenced below, so a cleared bit is what mutes a
    // probe.
    deaf->ignoreMask = ~(uint64_t(1) << 8);
    UState* hearing = state("Hearing");
    const Name event("Timer");

    // Without a state frame every probe is delivered.
    EXPECT_TRUE(b->processEvent(event));
    a->stateFrame().state = deaf;
    EXPECT_FALSE(a->isProbing(event));
    EXPECT_FALSE(a->processEvent(event));
    EXPECT_FALSE(ScriptCall::forEvent(a, event).valid());
    // Prepared for the function itself, the call still meets the probe test.
    ScriptCall::forFunction(a, timer).invoke();

    a->stateFrame().state = hearing;
    // The state hears Timer now, but the object's own switch also has a say: both must allow a
    // probe before it is delivered.
    a->disableProbe(event);
    EXPECT_FALSE(a->processEvent(event));
    a->enableProbe(event);
    EXPECT_TRUE(a->processEvent(event));
    // Two deliveries remain: B before any state was set, and A once its probe was enabled again.
    // The refused calls left no line, including the one prepared directly for the function.
    EXPECT_EQ(seen.hooked, (Strings{"Actor.Timer B in None", "Actor.Timer A in Hearing"}));

    // Names that are not probes pass whatever the masks say; dead objects get nothing.
    a->stateFrame().state = deaf;
    a->stateFrame().probeDisableMask = ~uint64_t(0);
    EXPECT_TRUE(a->isProbing(Name("Explode")));
    // Explode passes the probe test, yet processEvent is false because the class has no function
    // of that name.
    EXPECT_FALSE(a->processEvent(Name("Explode")));
    b->pendingKill = true;
    EXPECT_FALSE(b->processEvent(event));
    EXPECT_EQ(findEventFunction(b, event), nullptr);
    // Still the two deliveries from above, so neither the unknown event nor the dead object
    // reached a hook.
    EXPECT_EQ(seen.hooked.size(), 2u);
}

TEST_F(ScriptCallTest, EventsOfTheCurrentStateComeFirst) {
    hooked("Bump");
    UState* idle = state("Idle");
    hooked("Bump", idle);
    a->processEvent(Name("Bump"));
    a->stateFrame().state = idle;
    a->processEvent(Name("Bump"));
    // With true as the last argument the lookup passes over the current state and returns the
    // class's function, although Idle has its own Bump.
    EXPECT_EQ(findFunction(a, Name("Bump"), true), actor->findFunction(Name("Bump")));
    EXPECT_EQ(seen.hooked, (Strings{"Actor.Bump A in None", "Idle.Bump A in Idle"}));
}

TEST_F(ScriptCallTest, SingularEventIsNotReenteredOnTheSameObject) {
    hooked("Shout", nullptr, FunctionFlags::Singular);
    // Runs inside the hook of a. The nested event on a must be dropped, as a is already in a
    // singular call, while b has a flag of its own and gets through. The early return keeps the
    // call on b from starting the nesting again.
    seen.onHook = [&](UObject* object, UFunction*) {
        if (object != a) return;
        EXPECT_TRUE(a->inSingularCall);
        a->processEvent(Name("Shout"));
        b->processEvent(Name("Shout"));
    };
    EXPECT_TRUE(a->processEvent(Name("Shout")));
    EXPECT_EQ(seen.hooked, (Strings{"Actor.Shout A in None", "Actor.Shout B in None"}));
    EXPECT_FALSE(a->inSingularCall);
    EXPECT_FALSE(b->inSingularCall);
}

TEST_F(ScriptCallTest, CallsWithoutFunctionIgnoreEveryOperation) {
    UFunction* one = hooked("One");
    UObject* dead = types.instance(actor, "Dead");
    dead->pendingKill = true;
    // Four ways to end up without a function: no object, no function, an object that is pending
    // kill, and an event name that is not found.
    std::function<ScriptCall()> makers[] = {
        [&] { return ScriptCall::forFunction(nullptr, one); },
        [&] { return ScriptCall::forFunction(a, nullptr); },
        [&] { return ScriptCall::forFunction(dead, one); },
        [&] { return ScriptCall::forEvent(a, Name("Nothing")); },
    };
    for (auto& make : makers) {
        ScriptCall call = make();
        EXPECT_FALSE(call.valid());
        // The chain must keep working on an invalid call, so callers may fill and invoke without
        // testing valid() first.
        call.addObject(a).addFloat(1).addByteOrInt(2).addBool(true).addByte(3).addInt(4);
        call.addString("s").addVector({1, 2, 3}).addRotator({1, 2, 3}).skipParam();
        EXPECT_EQ(call.nextParam(), 0u);
        EXPECT_EQ(call.buffer(), nullptr);
        EXPECT_EQ(call.paramAddress(0), nullptr);
        EXPECT_EQ(call.returnAddress(), nullptr);
        EXPECT_EQ(call.nextParamProperty(), nullptr);
        call.invoke();
        call.invokeScript();
    }
    EXPECT_TRUE(seen.hooked.empty());
}

TEST_F(ScriptCallTest, AddOperationsPastTheLastParameterStoreNothing) {
    UFunction* one = types.function("One", actor).param(PropertyType::IntProperty, "I").link();
    ScriptCall call = ScriptCall::forFunction(a, one);
    ASSERT_TRUE(call.valid());
    // Only the first addInt finds a parameter. The others, skipParam included, neither print a
    // warning nor move nextParam beyond 1.
    EXPECT_EQ(stderrOf([&] { call.addInt(1).addInt(2).addString("x").skipParam(); }), "");
    EXPECT_EQ(call.nextParam(), 1u);
    EXPECT_EQ(*reinterpret_cast<int32_t*>(call.paramAddress(0)), 1);
    EXPECT_EQ(call.paramAddress(1), nullptr);
}

// Adds a function with one parameter for each kind of value. The tests address the slots by index,
// so changing the order of the parameters breaks the numbers used below.
class ParameterTypeTest : public ScriptCallTest {
protected:
    void SetUp() override {
        ScriptCallTest::SetUp();
        UStruct* vector = types.structure("Vector")
                              .prop(PropertyType::FloatProperty, "X")
                              .prop(PropertyType::FloatProperty, "Y")
                              .prop(PropertyType::FloatProperty, "Z")
                              .link();
        UStruct* rotator = types.structure("Rotator")
                               .prop(PropertyType::IntProperty, "Pitch")
                               .prop(PropertyType::IntProperty, "Yaw")
                               .prop(PropertyType::IntProperty, "Roll")
                               .link();
        // The byte type appears twice, at indices 2 and 5, so that addByteOrInt and addByte each
        // have a byte slot to fill.
        signature = types.function("Signature", actor)
                        .param(PropertyType::ObjectProperty, "O")
                        .param(PropertyType::FloatProperty, "F")
                        .param(PropertyType::ByteProperty, "Y")
                        .param(PropertyType::IntProperty, "I")
                        .param(PropertyType::BoolProperty, "B")
                        .param(PropertyType::ByteProperty, "Z")
                        .param(PropertyType::NameProperty, "N")
                        .param(PropertyType::StrProperty, "S")
                        .param(PropertyType::StructProperty, "V", {.structType = vector})
                        .param(PropertyType::StructProperty, "R", {.structType = rotator})
                        .link();
    }
    // Copies the bytes out, so the slot needs no particular alignment for T. The index must be
    // that of a real parameter, since paramAddress gives null beyond the last one, and T must not
    // be larger than the slot.
    template <typename T> T at(const ScriptCall& call, size_t index) const {
        T value;
        std::memcpy(&value, call.paramAddress(index), sizeof value);
        return value;
    }
    UFunction* signature = nullptr;
};

TEST_F(ParameterTypeTest, EachOperationFillsAParameterOfItsType) {
    ScriptCall call = ScriptCall::forFunction(a, signature);
    call.addObject(b).addFloat(2.5f).addByteOrInt(0x1FF).addByteOrInt(-5).addBool(true).addByte(9);
    // No operation for names is used: the name slot takes the index as an integer, and the check
    // compares it with the index of the same name.
    call.addInt(int32_t(Name("Hello").index())).addString("text").addVector({1, 2, 3}).addRotator({4, 5, 6});
    EXPECT_EQ(at<UObject*>(call, 0), b);
    EXPECT_EQ(at<float>(call, 1), 2.5f);
    EXPECT_EQ(at<uint8_t>(call, 2), 0xFF);
    EXPECT_EQ(at<int32_t>(call, 3), -5);
    // A bool parameter is read back as a full 32-bit word with the value 1.
    EXPECT_EQ(at<uint32_t>(call, 4), 1u);
    EXPECT_EQ(at<uint8_t>(call, 5), 9);
    EXPECT_EQ(at<uint32_t>(call, 6), Name("Hello").index());
    EXPECT_EQ(*reinterpret_cast<std::string*>(call.paramAddress(7)), "text");
    EXPECT_EQ(at<Vector>(call, 8).Z, 3.0f);
    EXPECT_EQ(at<Rotator>(call, 9).Roll, 6);
    EXPECT_EQ(call.nextParam(), 10u);
}

TEST_F(ParameterTypeTest, PlainValuesGoWhereTheyFitAndMemoryOwnersTakeOnlyTheirOwnKind) {
    // A struct with a string in it owns memory although it is a struct like Vector, so raw bytes
    // written over it would destroy the string's state.
    UStruct* texty = types.structure("Texty").prop(PropertyType::StrProperty, "T").link();
    UFunction* owning =
        types.function("Owning", actor)
            .param(PropertyType::StructProperty, "T", {.structType = texty})
            .param(PropertyType::ArrayProperty, "A", {.inner = types.property(PropertyType::IntProperty)})
            .link();
    using Bytes = std::vector<uint8_t>;
    // index is the slot to fill and add the operation tried on it. An empty stored compares no
    // bytes, which is used for slots that own memory, as their raw content is not fixed.
    struct Row {
        UFunction* function;
        size_t index;
        std::function<void(ScriptCall&)> add;
        const char* warning; // empty: stored
        Bytes stored;        // the slot's first bytes afterwards
    } rows[] = {
        // Plain values smaller than or as large as the slot are stored as they are.
        {signature, 3, [](ScriptCall& c) { c.addByte(7); }, "", {7, 0, 0, 0}},
        {signature, 3, [](ScriptCall& c) { c.addBool(true); }, "", {1, 0, 0, 0}},
        {signature, 4, [](ScriptCall& c) { c.addInt(3); }, "", {3, 0, 0, 0}},
        {signature,
         8,
         [](ScriptCall& c) {
             // The struct slot meant for a Vector takes the three integers bit for bit. They are
             // not converted to floats, as the bytes 1, 2 and 3 show.
             c.addRotator({1, 2, 3});
         },
         "",
         {1, 0, 0, 0, 2, 0, 0, 0, 3}},
        // Larger than the slot.
        {signature, 5, [](ScriptCall& c) { c.addBool(true); }, "parameter Z does not take a bool", {0}},
        {signature,
         6,
         [](ScriptCall& c) {
             // A vector is three floats and the name slot is smaller, so storing it would run over
             // the parameters behind it.
             c.addVector({1, 2, 3});
         },
         "parameter N does not take a vector",
         {0, 0, 0, 0}},
        {signature,
         1,
         [](ScriptCall& c) { c.addObject(nullptr); },
         "parameter F does not take an object",
         {0, 0, 0, 0}},
        // Text and slots that own memory take nothing of another kind.
        {signature,
         3,
         [](ScriptCall& c) { c.addString("7"); },
         "parameter I does not take a string",
         {0, 0, 0, 0}},
        {signature, 7, [](ScriptCall& c) { c.addInt(5); }, "parameter S does not take an integer", {}},
        {owning, 0, [](ScriptCall& c) { c.addFloat(1); }, "parameter T does not take a float", {}},
        {owning, 1, [](ScriptCall& c) { c.addObject(nullptr); }, "parameter A does not take an object", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.warning);
        ScriptCall call = ScriptCall::forFunction(a, row.function);
        // Moves on to the slot under test and leaves the earlier ones at their initial values.
        for (size_t i = 0; i < row.index; ++i)
            call.skipParam();
        const std::string printed = stderrOf([&] { row.add(call); });
        // A refused value still uses up its parameter. Otherwise the values added after it would
        // land one slot too early.
        EXPECT_EQ(call.nextParam(), row.index + 1);
        if (*row.warning == 0) {
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_NE(printed.find(row.warning), std::string::npos) << printed;
        }
        const uint8_t* slot = call.paramAddress(row.index);
        EXPECT_EQ(Bytes(slot, slot + row.stored.size()), row.stored);
        // A slot that owns memory is still the empty value its type makes.
        UProperty* p = row.function->parameters[row.index];
        // The comparison is with the same parameter in a freshly made block. That temporary block
        // lives until the end of the full expression, so its address stays good for the call to
        // identical().
        if (p->needsDestruction()) {
            EXPECT_TRUE(p->identical(slot, ValueBlock(*row.function).address(p->name.toString())));
        }
    }
}

TEST_F(ParameterTypeTest, AVectorOrRotatorDoesNotFitASmallerStruct) {
    UStruct* single = types.structure("Single").prop(PropertyType::FloatProperty, "X").link();
    UFunction* narrow = types.function("Narrow", actor)
                            .param(PropertyType::StructProperty, "S", {.structType = single})
                            .param(PropertyType::IntProperty, "I")
                            .link();
    for (bool rotator : {false, true}) {
        ScriptCall call = ScriptCall::forFunction(a, narrow);
        const std::string warning = stderrOf([&] {
            if (rotator)
                call.addRotator({4, 5, 6});
            else
                call.addVector({1, 2, 3});
        });
        EXPECT_NE(warning.find("parameter S does not take a"), std::string::npos) << warning;
        EXPECT_EQ(at<float>(call, 0), 0.0f);
        EXPECT_EQ(at<int32_t>(call, 1), 0);
        EXPECT_EQ(call.nextParam(), 1u);
    }
}

TEST_F(ScriptCallTest, ResultAndOutParametersAreLeftInTheBuffer) {
    // int Sum(int X, out int Y) { Y = 7; return 3; }
    UFunction* sum = types.function("Sum", actor)
                         .param(PropertyType::IntProperty, "X")
                         .param(PropertyType::IntProperty, "Y", {.flags = PropertyFlags::OutParm})
                         .ret(PropertyType::IntProperty)
                         .link();
    Code body = code();
    // Y is written through its local variable, then 3 is returned; the caller must find both
    // values in the buffer.
    body.op(Op::Assign).var(Op::LocalVar, prop(sum, "Y")).intConst(7).op(Op::Return).intConst(3);
    define(sum, body);
    ScriptCall call = ScriptCall::forFunction(a, sum);
    call.addInt(2).addInt(0).invoke();
    // The buffer belongs to the call and outlives invoke(), so the result and the out value can be
    // read as long as the call object exists.
    EXPECT_EQ(*reinterpret_cast<int32_t*>(call.returnAddress()), 3);
    EXPECT_EQ(*reinterpret_cast<int32_t*>(call.paramAddress(1)), 7);

    // A native reads the filled parameters through its parameter code.
    UFunction* twice = types.function("Twice", actor, FunctionFlags::Native)
                           .param(PropertyType::IntProperty, "X")
                           .ret(PropertyType::IntProperty)
                           .link();
    twice->native = twiceNative;
    // The native gets an empty body, so the argument it reads comes from what the call supplies.
    define(twice, code());
    ScriptCall native = ScriptCall::forFunction(a, twice);
    native.addInt(21).invoke();
    EXPECT_EQ(*reinterpret_cast<int32_t*>(native.returnAddress()), 42);
    // currentNative still names the native after the call has returned; it is not cleared.
    EXPECT_EQ(vm::registry().currentNative, twice);
}

TEST_F(ScriptCallTest, InvokeScriptRunsTheBodyAHookReplaces) {
    UFunction* body = types.function("Body", actor).link();
    Code script = code();
    script.native(kCountNative).op(Op::EndParms);
    define(body, script);
    body->hook = recordingHook;

    // A plain invoke goes to the hook: one more line in hooked, and the counting script does not
    // run.
    ScriptCall::forFunction(a, body).invoke();
    EXPECT_EQ(seen.hooked.size(), 1u);
    EXPECT_EQ(seen.counted, 0);

    Native hookInside = recordingHook;
    // A hook that calls the body it replaces. invokeScript must bypass the hook, since going
    // through it would enter this lambda again without end.
    seen.onHook = [&](UObject* object, UFunction* function) {
        ScriptCall inner = ScriptCall::forFunction(object, function);
        inner.invokeScript();
        // Read after the inner call, while the outer hook is still running: the hook must already
        // be in place again, or have never been removed.
        hookInside = function->hook;
    };
    ScriptCall::forFunction(a, body).invoke();
    EXPECT_EQ(seen.hooked.size(), 2u);
    // The script ran once, from the invokeScript inside the hook; the two invokes on their own
    // reached only the hook.
    EXPECT_EQ(seen.counted, 1);
    EXPECT_EQ(hookInside, recordingHook);
    EXPECT_EQ(body->hook, recordingHook);
}

TEST_F(ScriptCallTest, NetworkHookSeesTheFilledCallAndMayTakeIt) {
    UFunction* script = types.function("Hit", actor).param(PropertyType::IntProperty, "Damage").link();
    Code body = code();
    body.native(kCountNative).op(Op::EndParms);
    define(script, body);
    UFunction* native = types.function("Twice", actor, FunctionFlags::Native)
                            .param(PropertyType::IntProperty, "X")
                            .ret(PropertyType::IntProperty)
                            .link();
    native->native = twiceNative;
    define(native, code());
    // The hook is asked for script functions and natives alike, hence one call of each kind per
    // round.
    vm::networkCallHook = callNetworkHook;

    for (bool answer : {true, false}) {
        callNetwork.answer = answer;
        seen.counted = 0;
        ScriptCall hit = ScriptCall::forFunction(a, script);
        hit.addInt(30).invoke();
        ScriptCall twice = ScriptCall::forFunction(a, native);
        twice.addInt(4).invoke();
        EXPECT_EQ(seen.counted, answer ? 0 : 1);
        // A taken call leaves the zero the buffer started with; otherwise the native stores 2 * 4
        // = 8.
        EXPECT_EQ(*reinterpret_cast<int32_t*>(twice.returnAddress()), answer ? 0 : 8);
        // The hook gets the call's own buffer and not a copy, and by then the parameters are
        // filled.
        EXPECT_EQ(callNetwork.buffers, (std::vector<void*>{hit.buffer(), twice.buffer()}));
        EXPECT_EQ(callNetwork.firstParameter, (std::vector<int32_t>{30, 4}));
        // Both records grow with each call, so they are emptied for the next round to compare
        // against two entries again.
        callNetwork.buffers.clear();
        callNetwork.firstParameter.clear();
    }
}

TEST_F(ScriptCallTest, OnlyAnEmptyScriptEventWithNothingToReportRunsNothing) {
    // Builds a function with nothing but Return and Nothing as its body. The cases below start
    // from it and change one property each, so the property is what decides the answer.
    auto empty = [&](const char* name, uint32_t flags = 0) {
        UFunction* function = types.function(name, actor, flags).param(PropertyType::FloatProperty, "T").link();
        Code body = code();
        body.op(Op::Return).op(Op::Nothing);
        return define(function, body);
    };
    UFunction* plain = empty("Plain");
    UFunction* counting = types.function("Counting", actor).link();
    Code counts = code();
    // The same ending as the empty body, but with a native call in front, so the length of a body
    // or its last tokens cannot decide alone.
    counts.native(kCountNative).op(Op::EndParms).op(Op::Return).op(Op::Nothing);
    define(counting, counts);
    UFunction* unloaded = empty("Unloaded");
    unloaded->loaded = false;
    // get() is used in place of link(), and the script is borrowed from plain, so the lacking link
    // is the difference that counts.
    UFunction* unlinked = types.function("Unlinked", actor).get();
    unlinked->script = plain->script;
    UFunction* withHook = empty("WithHook");
    withHook->hook = recordingHook;
    UObject* dead = types.instance(actor, "Dead");
    dead->pendingKill = true;

    const struct {
        const char* what;
        UObject* object;
        UFunction* function;
        bool nothing;
    } cases[] = {
        {"empty body", a, plain, true},
        {"no function", a, nullptr, true},
        {"dead object", dead, plain, true},
        {"a body", a, counting, false},
        {"native", a, empty("Native", FunctionFlags::Native), false},
        {"replicated", a, empty("Sent", FunctionFlags::Replicated), false},
        {"hooked", a, withHook, false},
        {"not loaded", a, unloaded, false},
        {"not linked", a, unlinked, false},
    };
    // For the functions that could report something or be run elsewhere, the answer must be false
    // even with an empty body, because skipping the call would lose that effect.
    for (const auto& each : cases)
        EXPECT_EQ(ScriptCall::runsNothing(each.object, each.function), each.nothing) << each.what;

    // Past the depth limit the call reports, so it is not nothing.
    vm::Registry& r = vm::registry();
    // The depth is shared by all calls of the registry, so it is saved here and put back after the
    // check.
    const int32_t depth = r.callDepth;
    r.callDepth = vm::kMaxCallDepth + 1;
    EXPECT_FALSE(ScriptCall::runsNothing(a, plain));
    r.callDepth = depth;
    // Set back so that the function is left in the loaded state when the fixture is taken down.
    unloaded->loaded = true;
}

} // namespace
} // namespace vc::test
