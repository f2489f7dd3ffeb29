/*
 * These tests drive script-to-script and native-to-script function calls and check what a call
 * does at its edges: the depth and stack limits, omitted and out arguments, a missing end of the
 * argument list, skipped calls and the network hook. Each test links a function on the actor
 * class, assembles its bytecode with a Code builder, then runs a calling body on the object A.
 * What happened is read back from A's members, the captured parameters and the file's global
 * counters and recorders. Since those globals outlive a test, SetUp or the test itself has to
 * clear them before they are compared.
 */
#include "engine/core/property.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "tests/vm/call_fixture.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <climits>

#include <string>
#include <vector>

namespace vc::test {
namespace {

constexpr int kDoubleNative = 220;
int doubled = 0;

// double(int X): returns 2 * X.
void doubleNative(UObject*, Frame& frame, void* result) {
    int32_t x = 0;
    // Stepping evaluates the one argument into x. endParms must follow at once, so that the
    // caller's code stands behind the argument list when the native returns.
    frame.step(frame.object, &x);
    frame.endParms();
    ++doubled;
    // The result pointer is null when the caller has no use for the value, so it is checked before
    // the write.
    if (result) *static_cast<int32_t*>(result) = 2 * x;
}

// Link between a test and networkHook: answer is set beforehand and handed back by the hook, while
// firstParameter gathers one entry per hook call.
struct NetworkSeen {
    bool answer = false;
    std::vector<int32_t> firstParameter;
} network;

// Finds the first parameter by its offset in the parameter block and reads it as an int. Functions
// used with this hook therefore need an int as their first parameter; without parameters it would
// read the start of the block. A true answer means the call is taken over and the function body
// does not run.
bool networkHook(UObject*, UFunction* function, void* parameters) {
    const int64_t offset = function->parameters.empty() ? 0 : function->parameters[0]->offset;
    network.firstParameter.push_back(*reinterpret_cast<int32_t*>(static_cast<uint8_t*>(parameters) + offset));
    return network.answer;
}

// Adds the doubling native, reset recorders and a recursive function to the shared call fixture.
class FunctionCallTest : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        // Registered after the base SetUp, so that this entry is written last.
        vm::registerNative(kDoubleNative, doubleNative);
        doubled = 0;
        network = {};
    }
    UProperty* prop(UStruct* owner, const char* name) { return owner->findProperty(Name(name)); }
    // Recurse(int N) { Recurse(count()); after(); }
    UFunction* recursing() {
        UFunction* recurse = types.function("Recurse", actor).param(PropertyType::IntProperty, "N").link();
        Code body = code();
        // The inner EndParms closes count(), the outer one closes Recurse. As count() is an
        // argument, it runs before the nested call is entered or refused.
        body.op(Op::VirtualCall).name("Recurse").native(kCountNative).op(Op::EndParms).op(Op::EndParms);
        body.native(kAfterNative).op(Op::EndParms);
        define(recurse, body);
        return recurse;
    }
    // Runs code as the body of a function without locals on A.
    void runOnA(const Code& body) { run(scratch, body, a, nullptr); }
};

TEST_F(FunctionCallTest, RecursionStopsAtTheLimitAndTheCallersGoOn) {
    UFunction* recurse = recursing();

    // Each of the 251 bodies evaluates count() once and reaches after() once, which gives 251 for
    // both counters. A call is let in at depth 250 and refused at 251. The reported position 0005
    // is one token byte plus a four-byte name, the point where the arguments begin.
    ScriptCall::forFunction(a, recurse).addInt(0).invoke();
    // 251 calls nest; the 252nd is refused on its caller's frame, standing at
    // the argument, which is still evaluated; every caller then goes on.
    EXPECT_EQ(criticalErrors,
              std::vector<std::string>{"Actor TestPackage.A (Function TestPackage.Actor.Recurse:0005) "
                                       "Infinite script recursion (250 calls) detected"});
    EXPECT_EQ(seen.counted, 251);
    EXPECT_EQ(seen.after, 251);
    EXPECT_EQ(vm::registry().callDepth, 0);

    // Beyond the limit every call from native code is refused too, on its own frame.
    vm::registry().callDepth = 251;
    // No script frame is calling here, so the message carries the position 0000 of Recurse itself.
    // The refused call leaves both the counter and the depth as they were.
    ScriptCall::forFunction(a, recurse).addInt(0).invoke();
    ASSERT_EQ(criticalErrors.size(), 2u);
    EXPECT_EQ(criticalErrors[1], "Actor TestPackage.A (Function TestPackage.Actor.Recurse:0000) "
                                 "Infinite script recursion (250 calls) detected");
    EXPECT_EQ(seen.counted, 251);
    EXPECT_EQ(vm::registry().callDepth, 251);
}

// The stack one level of Recurse takes in this build, measured on a run
// that the call count ends; frames differ between build types.
std::vector<uintptr_t> frameAddresses;
void frameNative(UObject*, Frame& frame, void* result) {
    // Records where this native's own machine frame lies. Successive entries are one script level
    // apart, because each Recurse body calls the native once.
    frameAddresses.push_back(uintptr_t(__builtin_frame_address(0)));
    frame.endParms();
    if (result) *static_cast<int32_t*>(result) = 1;
}

// On a thread with a small stack the stack runs short long before the call
// count does: the call that would leave too little is refused the same way.
TEST_F(FunctionCallTest, RecursionStopsBeforeTheStackRunsOut) {
    UFunction* recurse = recursing();
    // Kept so that the counting native can go back into its slot after the measuring run; the
    // checks on the threaded run depend on it.
    const Native count = vm::registry().natives[kCountNative];
    vm::registerNative(kCountNative, frameNative);
    ScriptCall::forFunction(a, recurse).addInt(0).invoke();
    vm::registerNative(kCountNative, count);
    ASSERT_GT(frameAddresses.size(), 20u);
    // Holds only where the stack grows towards lower addresses, and keeps the unsigned subtraction
    // below from wrapping.
    ASSERT_GT(frameAddresses[10], frameAddresses[20]);
    // The average over ten levels. The stack size is 160 such levels rounded up to whole 4096-byte
    // pages: a level of 1000 bytes gives 160000, which becomes 40 pages or 163840 bytes.
    const size_t level = (frameAddresses[10] - frameAddresses[20]) / 10;
    // The measuring run ended with its own recursion error and raised the counters, so both are
    // cleared before the threaded run.
    criticalErrors.clear();
    seen = {};
    // Room for about 120 levels; a quarter of it is the guard's reserve.
    const size_t stack = std::max<size_t>(PTHREAD_STACK_MIN, (level * 160 + 4095) / 4096 * 4096);

    // Carries the two pointers through the single void pointer that pthread_create passes on. The
    // lambda captures nothing, as it has to convert to a plain function pointer.
    struct Run {
        UObject* a;
        UFunction* recurse;
    } run{a, recurse};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      auto* r = static_cast<Run*>(argument);
                      ScriptCall::forFunction(r->a, r->recurse).addInt(0).invoke();
                      return nullptr;
                  },
                  &run),
              0);
    // The thread reads run from this stack frame and writes the global recorders, so it must have
    // ended before either is touched again.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);

    ASSERT_EQ(criticalErrors.size(), 1u);
    EXPECT_TRUE(criticalErrors[0].ends_with("Script calls too deep for the stack")) << criticalErrors[0];
    EXPECT_GT(seen.counted, 1);
    // Fewer than 251 levels proves that the stack check ended the recursion and not the call
    // count. Equal counters prove that every level entered was also finished.
    EXPECT_LT(seen.counted, 251);
    EXPECT_EQ(seen.after, seen.counted);
    EXPECT_EQ(vm::registry().callDepth, 0);
}

TEST_F(FunctionCallTest, MissingArgumentsStartEmpty) {
    UFunction* take = types.function("Take", actor)
                          .param(PropertyType::IntProperty, "I")
                          .param(PropertyType::StrProperty, "S")
                          .param(PropertyType::ObjectProperty, "O")
                          .param(PropertyType::FloatProperty, "F")
                          .param(PropertyType::ByteProperty, "Y")
                          .link();
    Code body = code();
    // S is checked by way of the member Text; the other parameters are read from what the
    // capturing native saw.
    body.op(Op::Assign).var(Op::MemberVar, prop(actor, "Text")).var(Op::LocalVar, prop(take, "S"));
    body.native(kCaptureNative).op(Op::EndParms);
    define(take, body);

    struct Row {
        bool allArguments;
        int32_t i;
        const char* text;
        UObject* object;
        float f;
        uint8_t y;
    } rows[] = {{true, 7, "x", a, 1.5f, 3}, {false, 7, "", nullptr, 0.0f, 0}};
    for (const Row& row : rows) {
        // A text that is not empty beforehand shows that the missing argument is really written as
        // empty.
        member<std::string>(a, "Text") = "old";
        Code call = code();
        call.op(Op::VirtualCall).name("Take").intConst(7);
        // The arguments must come in the order of the declared parameters S, O, F and Y.
        if (row.allArguments) call.stringConst("x").op(Op::Self).floatConst(1.5f).op(Op::ByteConst).byte(3);
        call.op(Op::EndParms);
        runOnA(call);
        EXPECT_EQ(captured<int32_t>("I"), row.i);
        EXPECT_EQ(member<std::string>(a, "Text"), row.text);
        EXPECT_EQ(captured<UObject*>("O"), row.object);
        EXPECT_EQ(captured<float>("F"), row.f);
        EXPECT_EQ(captured<uint8_t>("Y"), row.y);
    }
}

TEST_F(FunctionCallTest, OutArgumentOfANoneContextIsEmptyAndNotCopiedBack) {
    UFunction* out = types.function("Out1", actor)
                         .param(PropertyType::IntProperty, "V", {.flags = PropertyFlags::OutParm})
                         .link();
    Code body = code();
    // Capturing comes before the assignment, so the captured V is the value that came in and not
    // the 5.
    body.native(kCaptureNative).op(Op::EndParms);
    body.op(Op::Assign).var(Op::LocalVar, prop(out, "V")).intConst(5);
    define(out, body);
    member<int32_t>(a, "Count") = 4;

    // Out1(Other.Count) with Other none, then Out1(Count).
    Code throughNone = code();
    throughNone.op(Op::VirtualCall).name("Out1");
    throughNone.context(
        Op::Context, [&](Code& c) { c.var(Op::MemberVar, prop(actor, "Other")); },
        [&](Code& c) { c.var(Op::MemberVar, prop(actor, "Count")); });
    throughNone.op(Op::EndParms);
    EXPECT_EQ(stderrOf([&] { runOnA(throughNone); }),
              "script warning: accessed None (A in TestPackage.Scratch)\n");
    // The body still runs and sets V to 5, but there is no variable to copy it to, so Count keeps
    // its 4.
    EXPECT_EQ(captured<int32_t>("V"), 0);
    EXPECT_EQ(member<int32_t>(a, "Count"), 4);

    Code direct = code();
    direct.op(Op::VirtualCall).name("Out1").var(Op::MemberVar, prop(actor, "Count")).op(Op::EndParms);
    runOnA(direct);
    EXPECT_EQ(captured<int32_t>("V"), 4);
    // Copied in as 4, copied out as 5.
    EXPECT_EQ(member<int32_t>(a, "Count"), 5);
}

TEST_F(FunctionCallTest, OnlyThirtyTwoOutArgumentsAreCopiedBack) {
    auto many = types.function("Many", actor);
    for (int i = 0; i < 33; ++i)
        many.param(PropertyType::IntProperty, "P" + std::to_string(i), {.flags = PropertyFlags::OutParm});
    UFunction* function = many.link();
    Code body = code();
    // Every parameter gets its own value, i + 1, so a copy that lands in the wrong element shows
    // too.
    for (int i = 0; i < 33; ++i)
        body.op(Op::Assign).var(Op::LocalVar, function->parameters[size_t(i)]).intConst(i + 1);
    define(function, body);

    // Many(Arr[0], ..., Arr[32])
    Code call = code();
    call.op(Op::VirtualCall).name("Many");
    for (int i = 0; i < 33; ++i)
        call.op(Op::ArrayElement).intConst(i).var(Op::MemberVar, prop(actor, "Arr"));
    call.op(Op::EndParms);
    runOnA(call);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(member<int32_t>(a, "Arr", i), i + 1) << i;
    // The 33rd parameter was set to 33 in the body, yet its element stays at 0 because the copy
    // back ends with the 32nd.
    EXPECT_EQ(member<int32_t>(a, "Arr", 32), 0);
}

TEST_F(FunctionCallTest, MissingEndParmsWarnsAndTheCallProceeds) {
    UFunction* take = types.function("Take", actor)
                          .param(PropertyType::IntProperty, "I")
                          .param(PropertyType::IntProperty, "J")
                          .link();
    Code body = code();
    body.native(kCaptureNative).op(Op::EndParms);
    define(take, body);

    Code call = code();
    // The list has no EndParms, so the next token is already the following statement. It must not
    // be swallowed: after() still has to run once.
    call.op(Op::VirtualCall).name("Take").intConst(1).intConst(2);
    call.native(kAfterNative).op(Op::EndParms);
    EXPECT_EQ(stderrOf([&] { runOnA(call); }),
              "script warning: missing end of function parms calling TestPackage.Actor.Take "
              "(A in TestPackage.Scratch)\n");
    EXPECT_EQ(captured<int32_t>("J"), 2);
    EXPECT_EQ(seen.after, 1);
}

TEST_F(FunctionCallTest, SkippedCallsWriteAnEmptyResultAndKeepOutArguments) {
    // int Timer(out int V) { count(); V = 9; return 3; }
    UFunction* timer = types.function("Timer", actor)
                           .param(PropertyType::IntProperty, "V", {.flags = PropertyFlags::OutParm})
                           .ret(PropertyType::IntProperty)
                           .link();
    Code body = code();
    body.native(kCountNative).op(Op::EndParms);
    body.op(Op::Assign).var(Op::LocalVar, prop(timer, "V")).intConst(9);
    body.op(Op::Return).intConst(3);
    define(timer, body);
    // With no bit set in the ignore mask this state lets the Timer event pass unheard, while the
    // other state keeps its default mask.
    UState* deaf = state("Deaf");
    deaf->ignoreMask = 0;
    UState* listening = state("Listening");

    // Arr[1] = Timer(Arr[0])
    Code call = code();
    call.op(Op::Assign).op(Op::ArrayElement).intConst(1).var(Op::MemberVar, prop(actor, "Arr"));
    call.op(Op::VirtualCall)
        .name("Timer")
        .op(Op::ArrayElement)
        .intConst(0)
        .var(Op::MemberVar, prop(actor, "Arr"));
    call.op(Op::EndParms);

    // One reason to skip per row: the state ignores the event, the probe is disabled, or a
    // singular call is already running. The last row has none and runs.
    struct Row {
        UState* state;
        bool disabled;
        bool singularRunning;
        bool runs;
    } rows[] = {{deaf, false, false, false},
                {listening, true, false, false},
                {listening, false, true, false},
                {listening, false, false, true}};
    for (const Row& row : rows) {
        seen.counted = 0;
        member<int32_t>(a, "Arr", 0) = 4;
        member<int32_t>(a, "Arr", 1) = 8;
        a->stateFrame().state = row.state;
        if (row.disabled)
            a->disableProbe(Name("Timer"));
        else
            a->enableProbe(Name("Timer"));
        // The Singular flag and the object's running mark are set together; both are needed for
        // the third row to be skipped.
        timer->functionFlags = row.singularRunning ? FunctionFlags::Singular : 0;
        a->inSingularCall = row.singularRunning;
        runOnA(call);
        EXPECT_EQ(seen.counted, row.runs ? 1 : 0);
        EXPECT_EQ(member<int32_t>(a, "Arr", 0), row.runs ? 9 : 4);
        // The target held 8, so 0 shows that a skipped call writes an empty result, whereas the
        // out argument in Arr[0] keeps its 4.
        EXPECT_EQ(member<int32_t>(a, "Arr", 1), row.runs ? 3 : 0);
        // A skipped call must not clear the mark that belongs to the singular call still running.
        EXPECT_EQ(a->inSingularCall, row.singularRunning);
    }

    // A call without object is skipped too.
    seen.counted = 0;
    Code withoutObject = code();
    withoutObject.op(Op::FinalCall).object(timer).intConst(1).op(Op::EndParms);
    int32_t result = 8;
    eval(withoutObject, &result, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(seen.counted, 0);
}

TEST_F(FunctionCallTest, NetworkHookMayTakeReplicatedNativesAndScriptCalls) {
    UFunction* replicated = types.function("Rep", actor, FunctionFlags::Replicated | FunctionFlags::Native)
                                .param(PropertyType::IntProperty, "X")
                                .ret(PropertyType::IntProperty)
                                .link();
    // The implementation is set directly on the function, so no native index is involved.
    replicated->native = doubleNative;
    define(replicated, code());
    // int Get(int X) { count(); return 3; }
    UFunction* get = types.function("Get", actor)
                         .param(PropertyType::IntProperty, "X")
                         .ret(PropertyType::IntProperty)
                         .link();
    Code body = code();
    body.native(kCountNative).op(Op::EndParms).op(Op::Return).intConst(3);
    define(get, body);

    // The hook takes a call only if it is installed and answers true; the result is then 0 and
    // nothing runs. Otherwise Rep gives 2 * 5 = 10 and Get gives 3.
    struct Row {
        bool hooked;
        bool answer;
        const char* function;
        int32_t result;
        int runs;
    } rows[] = {
        {false, false, "Rep", 10, 1}, {true, false, "Rep", 10, 1}, {true, true, "Rep", 0, 0},
        {false, false, "Get", 3, 1},  {true, false, "Get", 3, 1},  {true, true, "Get", 0, 0},
    };
    for (const Row& row : rows) {
        vm::networkCallHook = row.hooked ? networkHook : nullptr;
        network = {row.answer, {}};
        doubled = seen.counted = 0;
        // Count = Rep(5) or Get(5)
        Code call = code();
        call.op(Op::Assign).var(Op::MemberVar, prop(actor, "Count"));
        call.op(Op::VirtualCall).name(row.function).intConst(5).op(Op::EndParms);
        // Neither an expected result nor the empty value, so an untouched target would be noticed.
        member<int32_t>(a, "Count") = -1;
        runOnA(call);
        EXPECT_EQ(member<int32_t>(a, "Count"), row.result) << row.function << row.hooked << row.answer;
        // Only one of the two functions is called per row, so the sum counts the runs of either.
        EXPECT_EQ(doubled + seen.counted, row.runs);
        // An installed hook sees the evaluated argument even when it declines the call.
        EXPECT_EQ(network.firstParameter, row.hooked ? std::vector<int32_t>{5} : std::vector<int32_t>{});
    }
}

} // namespace
} // namespace vc::test
