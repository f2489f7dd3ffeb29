/*
 * These tests run small hand-assembled bytecode bodies through the script interpreter and check
 * results, warnings, critical errors and the position where the code goes on. The base fixture
 * builds a class, an object and a function with a block of locals, and registers a few natives
 * whose globals show whether and how often they ran. Tests either run a whole body, evaluate one
 * expression, or step a frame by hand to see which token comes next. Later fixtures add object
 * construction with recording services and nested struct types. The last group feeds in malformed
 * code and expects an error that names the offset and the function.
 */
#include "engine/core/config_store.h"
#include "engine/core/erasure.h"
#include "engine/core/function.h"
#include "engine/core/math_types.h"
#include "engine/vm/script_warnings.h"
#include "tests/support/sandbox.h"
#include "tests/vm/vm_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---- Natives the tests call through spare slots --------------------------

int counted = 0;
// Asked once before every pass of a loop; true means that there is another element. It must be set
// before each() is iterated, as calling an empty std::function throws.
std::function<bool()> nextElement;
// The operands the last opt() call ended up with, defaults included.
struct OptionalSeen {
    int32_t a = 0;
    bool b = false;
    int32_t c = 0;
} optionalSeen;

// count(): counts its calls, returns 1.
void countingNative(UObject*, Frame& frame, void* result) {
    ++counted;
    // Consuming the end of the arguments comes before the result, and also happens when no result
    // is wanted.
    frame.endParms();
    if (result) *static_cast<int32_t*>(result) = 1;
}

// skipper(skip x): steps over its skippable operand.
void skippingNative(UObject*, Frame& frame, void*) {
    // A Skip token gives the byte length of the operand behind it. Skipping that many bytes passes
    // the operand and the closing EndParms too, so the early return must not call endParms again.
    if (uint16_t length = frame.readSkip()) {
        frame.skip(length);
        return;
    }
    // Without a Skip token the operand is evaluated and its value thrown away.
    frame.step(frame.object, nullptr);
    frame.endParms();
}

// each(): a ForEach iterator over `nextElement`.
void iteratorNative(UObject*, Frame& frame, void*) {
    frame.endParms();
    // The argument list has to be closed first: iterate goes on from the current position, where
    // the loop's end offset and body follow.
    frame.iterate(nextElement);
}

// opt(int a, optional bool b = true, optional int c = 7)
void optionalNative(UObject*, Frame& frame, void* result) {
    int32_t a = 0;
    // The operands have to be read in their declared order, as each read moves the frame forward.
    frame.step(frame.object, &a);
    const bool b = frame.readOptionalBool(true);
    int32_t c = 7;
    // When the argument is omitted the frame stands at EndParms, which a step leaves in place
    // without writing, so c keeps its 7.
    frame.step(frame.object, &c);
    frame.endParms();
    optionalSeen = {a, b, c};
    if (result) *static_cast<int32_t*>(result) = a;
}

// This and returnsTwo differ only in their result, which tells a test which of two functions was
// called.
void returnsOne(UObject*, Frame& frame, void* result) {
    frame.endParms();
    if (result) *static_cast<int32_t*>(result) = 1;
}

void returnsTwo(UObject*, Frame& frame, void* result) {
    frame.endParms();
    if (result) *static_cast<int32_t*>(result) = 2;
}

// Native slots for the tests. Nothing in these tests registers a native in kEmptySlot, which
// serves for a call to an unfilled slot.
constexpr int kCount = 201, kSkipper = 202, kEach = 203, kOptional = 204, kEmptySlot = 0xD1;

// Gives each test an actor class with the object A1 and a function Fn whose locals live in their
// own block. Tests may change the class, the object and the locals freely, as SetUp builds them
// anew.
class InterpreterTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        vm::registerNative(kCount, countingNative);
        vm::registerNative(kSkipper, skippingNative);
        vm::registerNative(kEach, iteratorNative);
        vm::registerNative(kOptional, optionalNative);
        counted = 0;

        actor = types.cls("Actor")
                    .prop(PropertyType::ObjectProperty, "Other")
                    .prop(PropertyType::IntProperty, "B")
                    .prop(PropertyType::IntProperty, "X")
                    .prop(PropertyType::StrProperty, "S")
                    .prop(PropertyType::StrProperty, "T")
                    .prop(PropertyType::IntProperty, "Arr", {.arrayDim = 4})
                    .link();
        types.defaultObject(actor);
        self = types.instance(actor, "A1");
        fn = types.function("Fn", actor)
                 .prop(PropertyType::IntProperty, "Out")
                 .prop(PropertyType::ObjectProperty, "Made")
                 .prop(PropertyType::StrProperty, "Str")
                 .link();
        // The locals live outside any frame, so values written by one run can be checked
        // afterwards and carry over into the next run.
        locals = std::make_unique<ValueBlock>(*fn);
    }

    UProperty* prop(UStruct* owner, const char* name) { return owner->findProperty(Name(name)); }
    // The cast is not checked: T must be the type in which the named property is stored. element
    // picks one entry of an array property.
    template <typename T> T& member(UObject* object, const char* name, int32_t element = 0) {
        return *reinterpret_cast<T*>(object->propertyValue(Name(name), element));
    }
    template <typename T> T& local(const char* name) { return locals->at<T>(name); }
    void runFn(const Code& body) { run(fn, body, self, locals->data()); }
    // Like runFn, for bodies expected to fail; returns the error text.
    std::string fnError(const Code& body) { return errorOf(fn, body, self, locals->data()); }

    UClass* actor = nullptr;
    UObject* self = nullptr;
    UFunction* fn = nullptr;
    std::unique_ptr<ValueBlock> locals;
};

// ---- Member access through none -------------------------------------------

TEST_F(InterpreterTest, MemberOfNoneWarnsSkipsItAndEmptiesTheTarget) {
    // All targets start with values that are not empty, so a 0 or an empty text afterwards was
    // really written.
    member<int32_t>(self, "X") = 5;
    member<std::string>(self, "S") = "old";
    local<int32_t>("Out") = 3;
    // A real F, so that running it would show in `counted`.
    UFunction* f = types.function("F", actor, FunctionFlags::Native).ret(PropertyType::IntProperty).link();
    f->native = countingNative;
    // Calls by name look the function up here, so it has to be entered by hand.
    actor->classFunctionMap[Name("F")] = f;
    auto otherVar = [&](Code& c) { c.var(Op::MemberVar, prop(actor, "Other")); };
    Code body = code();
    // X = Other.B;  S = Other.T;  Out = Other.F(count());  B = 9;
    body.op(Op::Assign).var(Op::MemberVar, prop(actor, "X"));
    body.context(Op::Context, otherVar, [&](Code& c) { c.var(Op::MemberVar, prop(actor, "B")); });
    body.op(Op::Assign).var(Op::MemberVar, prop(actor, "S"));
    body.context(
        Op::Context, otherVar, [&](Code& c) { c.var(Op::MemberVar, prop(actor, "T")); }, 32);
    body.op(Op::Assign).var(Op::LocalVar, prop(fn, "Out"));
    body.context(Op::Context, otherVar, [&](Code& c) {
        // The inner EndParms closes count() and the outer one closes F.
        c.op(Op::VirtualCall).name("F").native(kCount).op(Op::EndParms).op(Op::EndParms);
    });
    body.op(Op::Assign).var(Op::MemberVar, prop(actor, "B")).intConst(9);

    const std::string warning = "script warning: accessed None (A1 in TestPackage.Actor.Fn)\n";
    // One warning per access through none; the last statement does not go through a context and
    // adds nothing.
    EXPECT_EQ(stderrOf([&] { runFn(body); }), warning + warning + warning);
    EXPECT_EQ(member<int32_t>(self, "X"), 0);
    EXPECT_EQ(member<std::string>(self, "S"), "");
    EXPECT_EQ(local<int32_t>("Out"), 0);
    // Both F and its argument use the counting native, so 0 proves that neither was run.
    EXPECT_EQ(counted, 0);
    // This assignment is reached only if the skipped members were passed over by exactly their
    // length.
    EXPECT_EQ(member<int32_t>(self, "B"), 9);

    // Through a real object the member is read there.
    UObject* other = types.instance(actor, "A2");
    member<int32_t>(other, "B") = 42;
    member<std::string>(other, "T") = "tee";
    member<UObject*>(self, "Other") = other;
    Code reads = code();
    reads.op(Op::Assign).var(Op::MemberVar, prop(actor, "X"));
    reads.context(Op::Context, otherVar, [&](Code& c) { c.var(Op::MemberVar, prop(actor, "B")); });
    reads.op(Op::Assign).var(Op::MemberVar, prop(actor, "S"));
    reads.context(
        Op::Context, otherVar, [&](Code& c) { c.var(Op::MemberVar, prop(actor, "T")); }, 32);
    EXPECT_EQ(stderrOf([&] { runFn(reads); }), "");
    EXPECT_EQ(member<int32_t>(self, "X"), 42);
    EXPECT_EQ(member<std::string>(self, "S"), "tee");
}

TEST_F(InterpreterTest, ClassContextReadsTheDefaultsAndWarnsWithoutAClass) {
    member<int32_t>(actor->defaultObject.get(), "B") = 17;
    std::vector<UClass*> linked;
    // Records which classes the interpreter asks to have linked; reading class defaults must ask
    // for the class in question, and only once.
    objectServices().linkClass = [&](UClass* cls) { linked.push_back(cls); };
    auto member = [&](Code& c) { c.var(Op::MemberVar, prop(actor, "B")); };
    Code body = code();
    body.context(
        Op::ClassContext, [&](Code& c) { c.op(Op::ObjectConst).object(actor); }, member);
    EXPECT_EQ(evalAs<int32_t>(body, self), 17);
    EXPECT_EQ(linked, std::vector<UClass*>{actor});

    Code none = code();
    // The operand is an object but not a class, and is treated like a missing class.
    none.context(
        Op::ClassContext, [&](Code& c) { c.op(Op::ObjectConst).object(self); }, member);
    int32_t value = 5;
    EXPECT_EQ(stderrOf([&] { eval(none, &value, self); }),
              "script warning: accessed null class context (A1 in TestPackage.Scratch)\n");
    // Evaluated on its own, the skipped expression leaves the caller's 5 in place, since no
    // assignment prepares an empty value here.
    EXPECT_EQ(value, 5);
}

// ---- Arrays -----------------------------------------------------------------

TEST_F(InterpreterTest, ArrayIndexIsClampedWithAWarning) {
    // Fills the elements with 10, 20, 30 and 40, so that the value read back identifies the
    // element.
    for (int i = 0; i < 4; ++i)
        member<int32_t>(self, "Arr", i) = 10 * (i + 1);
    // Index -1 becomes 0 and reads 10; index 7 becomes 3 and reads 40. The indexes within the
    // range must stay silent.
    struct Row {
        int32_t index;
        int32_t value;
        const char* warning;
    } rows[] = {
        {-1, 10, "script warning: array index out of bounds -1/4 (A1 in TestPackage.Actor.Fn)\n"},
        {7, 40, "script warning: array index out of bounds 7/4 (A1 in TestPackage.Actor.Fn)\n"},
        {3, 40, ""},
        {1, 20, ""},
    };
    for (const Row& row : rows) {
        Code body = code();
        body.op(Op::Assign).var(Op::LocalVar, prop(fn, "Out"));
        body.op(Op::ArrayElement).intConst(row.index).var(Op::MemberVar, prop(actor, "Arr"));
        EXPECT_EQ(stderrOf([&] { runFn(body); }), row.warning) << row.index;
        EXPECT_EQ(local<int32_t>("Out"), row.value) << row.index;
    }

    // Assignment reaches the clamped element itself.
    Code store = code();
    store.op(Op::Assign).op(Op::ArrayElement).intConst(7).var(Op::MemberVar, prop(actor, "Arr")).intConst(99);
    // Only the store matters here, so the captured warning is dropped.
    stderrOf([&] { runFn(store); });
    EXPECT_EQ(member<int32_t>(self, "Arr", 3), 99);
    EXPECT_EQ(member<int32_t>(self, "Arr", 2), 30);
}

// ---- Switch and jumps -------------------------------------------------------

// switch (value) { case first: Out = 1; break; case second: Out = 2; break; default: Out = 3; }
Code switchOn(VmTest& test, UProperty* out, uint8_t size, const std::function<void(Code&)>& value,
              const std::function<void(Code&)>& first, const std::function<void(Code&)>& second) {
    // Every Case holds the offset of the next Case, which is known only once the code between them
    // has been written. Each is therefore reserved as a word slot and patched later. The two
    // breaks are patched in the same way to the end of the switch. A size of 0 selects the
    // comparison of texts; any other size is the number of value bytes to compare.
    Code c = test.code();
    c.op(Op::Switch).byte(size);
    value(c);
    c.op(Op::Case);
    const size_t next1 = c.wordSlot();
    first(c);
    c.op(Op::Assign).var(Op::LocalVar, out).intConst(1).op(Op::Jump);
    const size_t break1 = c.wordSlot();
    // Here the next Case begins, so a value that does not match continues at this offset.
    c.patchWord(next1, uint16_t(c.offset()));
    c.op(Op::Case);
    const size_t next2 = c.wordSlot();
    second(c);
    c.op(Op::Assign).var(Op::LocalVar, out).intConst(2).op(Op::Jump);
    const size_t break2 = c.wordSlot();
    c.patchWord(next2, uint16_t(c.offset()));
    // 0xFFFF in place of an offset marks the default case, which has no value to compare.
    c.op(Op::Case).word(0xFFFF);
    c.op(Op::Assign).var(Op::LocalVar, out).intConst(3);
    c.patchWord(break1, uint16_t(c.offset()));
    c.patchWord(break2, uint16_t(c.offset()));
    // Both breaks land on this Return, which ends the function without a value.
    c.op(Op::Return).op(Op::Nothing);
    return c;
}

TEST_F(InterpreterTest, StringSwitchIgnoresCaseAndFallsToTheDefault) {
    // abc matches the second case, written ABC, and XYZ the first, written xyz. Neither q nor the
    // empty text matches a case.
    for (auto [text, expected] : {std::pair{"abc", 2}, {"XYZ", 1}, {"q", 3}, {"", 3}}) {
        const char* value = text;
        Code body = switchOn(
            *this, prop(fn, "Out"), 0, [&](Code& c) { c.stringConst(value); },
            [](Code& c) { c.stringConst("xyz"); }, [](Code& c) { c.stringConst("ABC"); });
        runFn(body);
        EXPECT_EQ(local<int32_t>("Out"), expected) << value;
    }
}

TEST_F(InterpreterTest, ValueSwitchComparesItsBytes) {
    // The value 7 equals the second case, 5 the first, and 6 neither.
    for (auto [number, expected] : {std::pair{7, 2}, {5, 1}, {6, 3}}) {
        const int value = number;
        Code body = switchOn(
            *this, prop(fn, "Out"), 4, [&](Code& c) { c.intConst(value); }, [](Code& c) { c.intConst(5); },
            [](Code& c) { c.intConst(7); });
        runFn(body);
        EXPECT_EQ(local<int32_t>("Out"), expected) << value;
    }
}

TEST_F(InterpreterTest, TheJumpPastTenMillionRaisesRunawayAndCountingRestarts) {
    // Starts just below the limit, so that a handful of jumps is enough to reach it.
    vm::registry().runawayCount = vm::kRunawayLimit - 1;
    // 0: JumpIfFalse 4 (true)   4: Jump 7   7: Jump 10   10: Stop
    Code body = code();
    // The condition is true, so the first jump is not taken, and its target 4 is the next token
    // anyway.
    body.op(Op::JumpIfFalse).word(4).op(Op::True).op(Op::Jump).word(7).op(Op::Jump).word(10).op(Op::Stop);
    run(scratch, body, nullptr, nullptr);
    // The position 5 lies just behind the token of the Jump at 4, so that jump raises the error.
    // The Jump at 7 still runs and is the first of the new count, which leaves 1.
    EXPECT_EQ(criticalErrors,
              std::vector<std::string>{"None (Function TestPackage.Scratch:0005) Runaway loop detected (over "
                                       "10000000 iterations)"});
    EXPECT_EQ(vm::registry().runawayCount, 1);
    vm::resetTickCounters();
    EXPECT_EQ(vm::registry().runawayCount, 0);
}

TEST_F(InterpreterTest, JumpIfFalseJumpsOnZeroOnly) {
    // Out = 1; if (cond) Out = 2;
    for (auto [condition, expected] : {std::pair{Op::True, 2}, {Op::False, 1}}) {
        // The target is patched behind the second assignment, so a false condition leaves Out at
        // 1.
        Code body = code();
        body.op(Op::Assign).var(Op::LocalVar, prop(fn, "Out")).op(Op::IntOne);
        body.op(Op::JumpIfFalse);
        const size_t end = body.wordSlot();
        body.op(condition);
        body.op(Op::Assign).var(Op::LocalVar, prop(fn, "Out")).intConst(2);
        body.patchWord(end, uint16_t(body.offset()));
        body.op(Op::Stop);
        runFn(body);
        EXPECT_EQ(local<int32_t>("Out"), expected);
    }
}

TEST_F(InterpreterTest, FailedAssertionIsCriticalAndExecutionGoesOn) {
    // The number of failures is compared as a difference, because earlier tests may have raised
    // it.
    const int32_t before = vm::assertionFailureCount();
    Code body = code();
    body.op(Op::Assert).word(12).op(Op::False).op(Op::Assert).word(13).op(Op::True);
    body.op(Op::Assign).var(Op::LocalVar, prop(fn, "Out")).intConst(4);
    runFn(body);
    EXPECT_EQ(criticalErrors,
              std::vector<std::string>{
                  "Actor TestPackage.A1 (Function TestPackage.Actor.Fn:0004) Assertion failed, line 12"});
    EXPECT_EQ(vm::assertionFailureCount(), before + 1);
    // The assignment behind both assertions still ran.
    EXPECT_EQ(local<int32_t>("Out"), 4);
}

TEST_F(InterpreterTest, ReturnWritesTheReturnSlotAndEndsTheFrame) {
    UFunction* getter = types.function("Get", actor).ret(PropertyType::IntProperty).link();
    ValueBlock block(*getter);
    Code body = code();
    body.op(Op::Return).intConst(5).op(Op::Stop);
    getter->script = body.bytes();
    // The frame is built by hand in order to look at it after a single step. The script has to be
    // stored in the function first, since the frame points into it.
    Frame frame{self, getter, getter->script.data(), block.data()};
    frame.step(self, nullptr);
    // A null code pointer marks a finished frame, so the Stop behind the return is never read.
    EXPECT_EQ(frame.code, nullptr);
    EXPECT_EQ(block.at<int32_t>("ReturnValue"), 5);
}

// ---- Calls ------------------------------------------------------------------

TEST_F(InterpreterTest, CallsByNameLookInTheStateFirstUnlessGlobal) {
    // Two functions share the name F, one in the class returning 1 and one in the state returning
    // 2.
    UFunction* classF =
        types.function("F", actor, FunctionFlags::Native).ret(PropertyType::IntProperty).link();
    UState* idle = types.state("Idle", actor).link();
    UFunction* stateF =
        types.function("F", idle, FunctionFlags::Native).ret(PropertyType::IntProperty).link();
    classF->native = returnsOne;
    stateF->native = returnsTwo;
    actor->classFunctionMap[Name("F")] = classF;
    idle->functionMap[Name("F")] = stateF;
    // The state frame starts without a state, so the first virtual call can find only the class's
    // function.
    self->stateFrameData = std::make_unique<StateFrame>();

    Code virtualCall = code();
    virtualCall.op(Op::VirtualCall).name("F").op(Op::EndParms);
    Code globalCall = code();
    globalCall.op(Op::GlobalCall).name("F").op(Op::EndParms);
    Code finalCall = code();
    finalCall.op(Op::FinalCall).object(classF).op(Op::EndParms);

    EXPECT_EQ(evalAs<int32_t>(virtualCall, self), 1);
    // From here on the virtual call prefers the state's function. The global call passes over the
    // state, and the final call names its function directly.
    self->stateFrameData->state = idle;
    EXPECT_EQ(evalAs<int32_t>(virtualCall, self), 2);
    EXPECT_EQ(evalAs<int32_t>(globalCall, self), 1);
    EXPECT_EQ(evalAs<int32_t>(finalCall, self), 1);
    // The last call made was the final one, so its function must be the one remembered.
    EXPECT_EQ(vm::registry().currentNative, classF);
}

TEST_F(InterpreterTest, MissingFunctionsDropTheirArguments) {
    // Only the virtual call reports the missing name. The last row refers to a class where a
    // function is expected and is dropped without a warning.
    struct Row {
        std::function<void(Code&)> call;
        const char* warning;
    } rows[] = {
        {[](Code& c) { c.op(Op::VirtualCall).name("Zap"); },
         "script warning: function not found: Zap (A1 in TestPackage.Scratch)\n"},
        {[](Code& c) { c.op(Op::GlobalCall).name("Zap"); }, ""},
        {[&](Code& c) { c.op(Op::FinalCall).object(actor); }, ""},
    };
    for (const Row& row : rows) {
        counted = 0;
        Code call = code();
        row.call(call);
        // Two count() calls as arguments, then the EndParms of the missing function's own list.
        // The Stop shows where the code has to stand afterwards.
        call.native(kCount).op(Op::EndParms).native(kCount).op(Op::EndParms).op(Op::EndParms).op(Op::Stop);
        int32_t result = 8;
        scratch->script = call.bytes();
        Frame frame{self, scratch, scratch->script.data()};
        EXPECT_EQ(stderrOf([&] { frame.step(self, &result); }), row.warning);
        // Arguments are evaluated although there is nobody to receive them, as their effects must
        // still happen. The result stays as it was, at 8.
        EXPECT_EQ(counted, 2);
        EXPECT_EQ(result, 8);
        EXPECT_TRUE(frame.nextIs(uint8_t(Op::Stop)));
    }
}

// A native of a class reads that class's fields: run on an object of another
// class (crafted code, or a reference from a damaged map) it would write into
// a foreign layout. Object's natives fit every object.
TEST_F(InterpreterTest, NativesOfAClassRefuseASelfOfAnotherClass) {
    // Static, so that the lambda below needs no captures to reach them.
    static UObject* pokedSelf = nullptr;
    static int32_t pokedValue = 0;
    constexpr int kPoke = 205, kPing = 206;
    // Poke(int v): remembers its self and argument, returns 1.
    vm::registerNative(kPoke, [](UObject* object, Frame& frame, void* result) {
        // The argument is taken before the object is remembered; after a refused call pokedSelf
        // therefore stays null.
        frame.step(frame.object, &pokedValue);
        frame.endParms();
        pokedSelf = object;
        if (result) *static_cast<int32_t*>(result) = 1;
    });
    vm::registerNative(kPing, returnsTwo);
    // Note derives from this Object class but not from Actor, so Object's natives fit N1 while
    // those of Actor do not.
    UClass* object = types.cls("Object").link();
    UClass* note = types.cls("Note", object).prop(PropertyType::ByteProperty, "Tiny").link();
    types.defaultObject(note);
    UObject* n1 = types.instance(note, "N1");
    UFunction* poke = types.function("Poke", actor, FunctionFlags::Native)
                          .param(PropertyType::IntProperty, "V")
                          .ret(PropertyType::IntProperty)
                          .link();
    poke->nativeIndex = kPoke;
    UFunction* ping =
        types.function("Ping", object, FunctionFlags::Native).ret(PropertyType::IntProperty).link();
    ping->nativeIndex = kPing;
    // Resolved only after the native index is set, because the index is what links the function to
    // its slot.
    poke->native = vm::resolveNative(poke);
    ping->native = vm::resolveNative(ping);

    const std::string refused =
        "script warning: native Actor.Poke needs self of class Actor, called on N1 of class Note (N1 in "
        "TestPackage.Scratch)\n";
    // Poke is called both by its slot number and through its function object; both ways must check
    // the class of self. A refused call gives 0 in place of the 8 that stood in the result.
    struct Row {
        std::function<void(Code&)> call;
        UObject* self;
        std::string warning;
        int32_t result;
    } rows[] = {
        {[](Code& c) { c.native(kPoke); }, n1, refused, 0},
        {[&](Code& c) { c.op(Op::FinalCall).object(poke); }, n1, refused, 0},
        // Native code may call with no object at all.
        {[](Code& c) { c.native(kPoke); }, nullptr, "", 1},
        {[](Code& c) { c.native(kPoke); }, self, "", 1},
        {[&](Code& c) { c.op(Op::FinalCall).object(poke); }, self, "", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.warning);
        counted = 0;
        pokedSelf = nullptr;
        Code call = code();
        row.call(call);
        // count() is the argument V; the second EndParms closes Poke.
        call.native(kCount).op(Op::EndParms).op(Op::EndParms).op(Op::Stop);
        int32_t result = 8;
        scratch->script = call.bytes();
        Frame frame{row.self, scratch, scratch->script.data()};
        EXPECT_EQ(stderrOf([&] { frame.step(row.self, &result); }), row.warning);
        // Poke must have seen exactly the frame's own object, which is none in the third row.
        EXPECT_EQ(pokedSelf, row.warning.empty() ? row.self : nullptr);
        // The arguments are evaluated either way; the code goes on after the call.
        EXPECT_EQ(counted, 1);
        EXPECT_EQ(result, row.result);
        EXPECT_TRUE(frame.nextIs(uint8_t(Op::Stop)));
    }

    // Through a context: Other.Poke(5) with Other a Note; the function runs on.
    member<UObject*>(self, "Other") = n1;
    // Differs from the 0 that the refused call assigns below.
    member<int32_t>(self, "X") = 3;
    pokedSelf = nullptr;
    Code body = code();
    body.op(Op::Assign).var(Op::MemberVar, prop(actor, "X"));
    body.context(
        Op::Context, [&](Code& c) { c.var(Op::MemberVar, prop(actor, "Other")); },
        [](Code& c) { c.native(kPoke).intConst(5).op(Op::EndParms); });
    body.op(Op::Assign).var(Op::MemberVar, prop(actor, "B")).intConst(9);
    // The warning names N1 as the object called on, but A1 as the object whose code is running.
    EXPECT_EQ(
        stderrOf([&] { runFn(body); }),
        "script warning: native Actor.Poke needs self of class Actor, called on N1 of class Note (A1 in "
        "TestPackage.Actor.Fn)\n");
    EXPECT_EQ(pokedSelf, nullptr);
    EXPECT_EQ(member<int32_t>(self, "X"), 0);
    EXPECT_EQ(member<int32_t>(self, "B"), 9);

    // Object's natives run on any object.
    Code pinged = code();
    // N1 is the very object on which Poke was refused.
    pinged.native(kPing).op(Op::EndParms);
    int32_t two = 0;
    EXPECT_EQ(stderrOf([&] { eval(pinged, &two, n1); }), "");
    EXPECT_EQ(two, 2);
}

TEST_F(InterpreterTest, OmittedOptionalArgumentsKeepTheirDefaults) {
    Code body = code();
    // Out = opt(5); Str = "after"
    body.op(Op::Assign).var(Op::LocalVar, prop(fn, "Out")).native(kOptional).intConst(5).op(Op::EndParms);
    // A second statement shows that the call consumed its EndParms exactly once.
    body.op(Op::Assign).var(Op::LocalVar, prop(fn, "Str")).stringConst("after");
    runFn(body);
    EXPECT_EQ(optionalSeen.a, 5);
    EXPECT_TRUE(optionalSeen.b);
    EXPECT_EQ(optionalSeen.c, 7);
    EXPECT_EQ(local<int32_t>("Out"), 5);
    EXPECT_EQ(local<std::string>("Str"), "after");

    Code given = code();
    // Every value differs from its default, so all three must come from the code.
    given.native(kOptional).intConst(1).op(Op::False).intConst(2).op(Op::EndParms);
    eval(given, nullptr, self);
    EXPECT_EQ(optionalSeen.a, 1);
    EXPECT_FALSE(optionalSeen.b);
    EXPECT_EQ(optionalSeen.c, 2);
}

TEST_F(InterpreterTest, SkippableOperandIsSteppedOverWithItsEndParms) {
    Code body = code();
    // The length behind the Skip token is filled in once the operand has been written.
    body.native(kSkipper).op(Op::Skip);
    const size_t length = body.wordSlot();
    const size_t start = body.offset();
    body.native(kCount).op(Op::EndParms).op(Op::EndParms);
    // Counted from the byte behind the length word up to the end of the skipper's own argument
    // list, so it covers count() and both EndParms.
    body.patchWord(length, uint16_t(body.offset() - start));
    body.op(Op::Assign).var(Op::LocalVar, prop(fn, "Out")).intConst(6);
    runFn(body);
    // The operand was passed over and not evaluated.
    EXPECT_EQ(counted, 0);
    EXPECT_EQ(local<int32_t>("Out"), 6);
}

// ---- ForEach ----------------------------------------------------------------

// foreach each() { Out = Out + 1 (as count(); Out += ...) } then Str = "done"
Code forEach(VmTest& test, UFunction* fn, bool withBreak) {
    // The word behind the iterator call holds the loop's end, the offset of IteratorPop. A loop
    // that runs out goes there, and a break jumps there as well, so both ways leave through the
    // same IteratorPop. IteratorNext returns to the top of the body for the next element.
    UProperty* out = fn->findProperty(Name("Out"));
    Code c = test.code();
    c.op(Op::Iterator).native(kEach).op(Op::EndParms);
    const size_t end = c.wordSlot();
    // Counts the passes of the body, ahead of the optional break.
    c.native(kCount).op(Op::EndParms);
    size_t breakSlot = 0;
    if (withBreak) {
        c.op(Op::Jump);
        breakSlot = c.wordSlot();
    }
    c.op(Op::Assign).var(Op::LocalVar, out).intConst(9);
    c.op(Op::IteratorNext);
    c.patchWord(end, uint16_t(c.offset()));
    if (withBreak) c.patchWord(breakSlot, uint16_t(c.offset()));
    c.op(Op::IteratorPop);
    c.op(Op::Assign).var(Op::LocalVar, fn->findProperty(Name("Str"))).stringConst("done");
    return c;
}

TEST_F(InterpreterTest, ForEachRunsTheBodyPerElement) {
    // Without elements the body is never entered. With a break in the body only the first of three
    // elements is seen.
    struct Row {
        int elements;
        bool withBreak;
        int bodies;
    } rows[] = {{0, false, 0}, {3, false, 3}, {3, true, 1}};
    for (const Row& row : rows) {
        int left = row.elements;
        // Yields true exactly as often as there are elements: with 3 it gives three times true,
        // then false.
        nextElement = [&] { return left-- > 0; };
        counted = 0;
        local<std::string>("Str") = "";
        runFn(forEach(*this, fn, row.withBreak));
        EXPECT_EQ(counted, row.bodies) << row.elements << row.withBreak;
        // The statement behind the loop is reached in all three cases.
        EXPECT_EQ(local<std::string>("Str"), "done");
    }
    nextElement = nullptr;
    // An exception thrown by the iterator's source must come out of the interpreter unchanged.
    EXPECT_THROW(runFn(forEach(*this, fn, false)), std::bad_function_call);
}

// ---- Objects ----------------------------------------------------------------

class NewTest : public InterpreterTest {
protected:
    // Replaces the object services with recorders, so that a test can see which steps of New were
    // taken. The lambdas hold this fixture's pointer and must not be called after it is gone.
    void SetUp() override {
        InterpreterTest::SetUp();
        UClass* packageClass = types.cls("Package").link();
        transient = types.instance(packageClass, "Transient");
        ObjectServices& s = objectServices();
        s.constructObject = [this](UClass* cls, UObject* outer, Name name, uint32_t flags) {
            // Instances need some name, so an object without one is called Unnamed here.
            UObject* made = types.instance(cls, name.isNone() ? "Unnamed" : name.toString(), outer);
            // Stored exactly as passed in, so the tests see the flags after the interpreter has
            // masked them.
            made->objectFlags = flags;
            constructed.push_back(made);
            return made;
        };
        s.findOrCreatePackage = [this](Name name) {
            packages.push_back(name.toString());
            return transient;
        };
        s.addScriptObject = [this](UObject* object) { scriptObjects.push_back(object); };
        s.loadConfig = [this](UObject* object) { configured.push_back(object); };
    }

    // Runs Made = New with the given operands, which must come in the order outer, name, flags,
    // class. An operand left out is written as Nothing.
    UObject* runNew(const std::function<void(Code&)>& operands) {
        Code body = code();
        body.op(Op::Assign).var(Op::LocalVar, prop(fn, "Made")).op(Op::New);
        operands(body);
        // Preset to a real object, so that a New which creates nothing has to write none over it.
        local<UObject*>("Made") = self;
        runFn(body);
        return local<UObject*>("Made");
    }

    UObject* transient = nullptr;
    std::vector<UObject*> constructed, scriptObjects, configured;
    std::vector<std::string> packages;
};

TEST_F(NewTest, WithoutArgumentsTheOuterIsTheContextObject) {
    UObject* made = runNew([&](Code& c) {
        c.op(Op::Nothing).op(Op::Nothing).op(Op::Nothing).op(Op::ObjectConst).object(actor);
    });
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(constructed, std::vector<UObject*>{made});
    EXPECT_EQ(scriptObjects, std::vector<UObject*>{made});
    // With no outer given, the new object belongs to the object running the code, and no package
    // is looked up.
    EXPECT_EQ(made->outer, self);
    EXPECT_EQ(made->objectClass, actor);
    EXPECT_EQ(made->objectFlags, 0u);
    EXPECT_TRUE(packages.empty());
    EXPECT_TRUE(configured.empty());

    // Inside a context expression the context object is the outer.
    UObject* other = types.instance(actor, "A2");
    member<UObject*>(self, "Other") = other;
    Code body = code();
    body.op(Op::Assign).var(Op::LocalVar, prop(fn, "Made"));
    // New runs inside a context here, so A2 takes the place of the frame's own object as the
    // outer.
    body.context(
        Op::Context, [&](Code& c) { c.var(Op::MemberVar, prop(actor, "Other")); },
        [&](Code& c) {
            c.op(Op::New).op(Op::Nothing).op(Op::Nothing).op(Op::Nothing).op(Op::ObjectConst).object(actor);
        },
        8);
    runFn(body);
    EXPECT_EQ(local<UObject*>("Made")->outer, other);
}

TEST_F(NewTest, NoneOuterMeansTransientAndFlagsAreMasked) {
    // PerObjectConfig alone is set, to show that it is enough to have a named object configured.
    UClass* configClass = types.cls("Settings").link();
    configClass->classFlags = ClassFlags::PerObjectConfig;
    UObject* made = runNew([&](Code& c) {
        // The outer is given but none, which is different from leaving it out. The flags -1 set
        // every bit, so the result shows exactly the bits that New lets through.
        c.op(Op::NoObject).nameConst("Video").intConst(-1).op(Op::ObjectConst).object(configClass);
    });
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->outer, transient);
    EXPECT_EQ(packages, std::vector<std::string>{"Transient"});
    // These are the bits left of 0xFFFFFFFF.
    EXPECT_EQ(made->objectFlags, 0x704005u);
    EXPECT_EQ(made->name, Name("Video"));
    // The object is configured only because it has a name and its class is configured per object.
    EXPECT_EQ(configured, std::vector<UObject*>{made});

    // Without a name the configuration is not loaded.
    runNew([&](Code& c) {
        c.op(Op::NoObject).op(Op::Nothing).op(Op::Nothing).op(Op::ObjectConst).object(configClass);
    });
    // Still the one entry from the named object above.
    EXPECT_EQ(configured.size(), 1u);
}

// Through the engine's own object services: the named object of a per-object
// configured class reads its section of the class's file.
TEST_F(InterpreterTest, NewLoadsTheIniSectionOfANamedPerObjectConfiguredObject) {
    const std::filesystem::path system = sandboxDir() / "game" / "System";
    std::filesystem::create_directories(system);
    // The plain class's own section: New must not load it.
    std::ofstream(system / "Screens.ini")
        << "[Video]\r\nWidth=1024\r\n[Audio]\r\nWidth=7\r\n[TestPackage.PlainScreen]\r\nWidth=5\r\n";
    // The file has to be written before the configuration is given its directory.
    config::init(system);
    // Builds a class with one configured property Width and a default of 640. Since Width does not
    // come from the file at this point, a 640 in a new object means that nothing was loaded for
    // it.
    auto screenClass = [&](const char* name, uint32_t classFlags) {
        UClass* cls =
            types.cls(name).prop(PropertyType::IntProperty, "Width", {.flags = PropertyFlags::Config}).link();
        cls->classFlags = classFlags;
        cls->ownConfigName = Name("Screens");
        types.defaultObject(cls);
        member<int32_t>(cls->defaultObject.get(), "Width") = 640;
        return cls;
    };
    // The object's own name picks the section: Video gives 1024 and Audio 7. PlainScreen is not
    // configured per object, so it keeps 640 although sections for both Video and the class itself
    // exist.
    struct Row {
        UClass* cls;
        const char* name;
        int32_t width;
    } rows[] = {
        {screenClass("Screen", ClassFlags::PerObjectConfig), "Video", 1024},
        {screenClass("ConfigScreen", ClassFlags::Config | ClassFlags::PerObjectConfig), "Audio", 7},
        {screenClass("PlainScreen", ClassFlags::Config), "Video", 640},
    };
    for (const Row& row : rows) {
        Code body = code();
        body.op(Op::Assign).var(Op::LocalVar, prop(fn, "Made")).op(Op::New).op(Op::Self);
        body.nameConst(row.name).op(Op::Nothing).op(Op::ObjectConst).object(row.cls);
        // Cleared each time, so the object of the previous row cannot pass for a new one.
        local<UObject*>("Made") = nullptr;
        runFn(body);
        UObject* made = local<UObject*>("Made");
        ASSERT_NE(made, nullptr) << row.cls->name.toString();
        EXPECT_EQ(made->objectClass, row.cls);
        EXPECT_EQ(made->outer, self);
        EXPECT_EQ(member<int32_t>(made, "Width"), row.width) << row.cls->name.toString();
    }
}

TEST_F(NewTest, NoClassOrAScriptTypeClassCreatesNothing) {
    // The classes stand for the script types and are linked into a chain under Field; MyFunction
    // shows that a subclass of one of them is refused as well.
    UClass* field = types.cls("Field").link();
    UClass* property = types.cls("Property", field).link();
    UClass* intProperty = types.cls("IntProperty", property).link();
    UClass* function = types.cls("Function", types.cls("Struct", field).link()).link();
    UClass* subclass = types.cls("MyFunction", function).link();
    // None and an object that is not a class come first, then the script type classes.
    for (UObject* cls : std::vector<UObject*>{nullptr, self, intProperty, function, subclass, field}) {
        UObject* made = runNew([&](Code& c) {
            c.op(Op::Nothing).nameConst("Made").op(Op::Nothing).op(Op::ObjectConst).object(cls);
        });
        EXPECT_EQ(made, nullptr) << (cls ? cls->name.toString() : "none");
    }
    // The refusal must come before construction: no object may be made and then dropped.
    EXPECT_TRUE(constructed.empty());
}

TEST_F(InterpreterTest, CastsCheckTheClass) {
    UClass* pawn = types.cls("Pawn", actor).link();
    UObject* aPawn = types.instance(pawn, "P1");
    // DynamicCast asks whether the value is an object of the class, MetaCast whether the value is
    // itself a class derived from it. A Pawn object thus casts to Actor, and the Pawn class
    // meta-casts to Actor, but not the other way round. A missing class, or an object that is not
    // a class in its place, yields none.
    struct Row {
        Op op;
        UObject* cls;
        UObject* value;
        UObject* expected;
    } rows[] = {
        {Op::DynamicCast, actor, aPawn, aPawn},    {Op::DynamicCast, pawn, self, nullptr},
        {Op::DynamicCast, nullptr, self, nullptr}, {Op::DynamicCast, aPawn, aPawn, nullptr},
        {Op::MetaCast, actor, pawn, pawn},         {Op::MetaCast, pawn, actor, nullptr},
        {Op::MetaCast, actor, aPawn, nullptr},     {Op::MetaCast, nullptr, pawn, nullptr},
    };
    for (const Row& row : rows) {
        Code cast = code();
        cast.op(row.op).object(row.cls).op(Op::ObjectConst).object(row.value);
        EXPECT_EQ(evalAs<UObject*>(cast, self), row.expected);
    }
}

// ---- Structs ----------------------------------------------------------------

class StructTest : public InterpreterTest {
protected:
    // Derived inherits A and T from Base and adds U and an array, so it is larger than Base.
    // Holder has a Derived and an Unrelated local, which lets a test reach member A through the
    // right type and through a wrong one.
    void SetUp() override {
        InterpreterTest::SetUp();
        base = types.structure("Base")
                   .prop(PropertyType::IntProperty, "A")
                   .prop(PropertyType::StrProperty, "T")
                   .link();
        derived = types.structure("Derived", base)
                      .prop(PropertyType::StrProperty, "U")
                      .prop(PropertyType::IntProperty, "C", {.arrayDim = 16})
                      .link();
        unrelated = types.structure("Unrelated").prop(PropertyType::IntProperty, "Z").link();
        holder = types.function("Holder", actor)
                     .prop(PropertyType::StructProperty, "D", {.structType = derived})
                     .prop(PropertyType::StructProperty, "N", {.structType = unrelated})
                     .prop(PropertyType::IntProperty, "Out")
                     .link();
        block = std::make_unique<ValueBlock>(*holder);
        memberA = base->findProperty(Name("A"));
        // makeDerived is a plain native without access to the fixture, so it finds the struct type
        // through this static pointer. It must be set before MakeD is called.
        gDerived = derived;
    }

    // Derived value with A = 11 and long texts, written in full.
    static void makeDerived(UObject*, Frame& frame, void* result) {
        // The argument list is closed before the null check, as it must be consumed whether or not
        // the value is wanted.
        frame.endParms();
        if (!result) return;
        ValueBlock value(*gDerived);
        value.at<int32_t>("A") = 11;
        // Long enough to need heap storage in the usual std::string implementations, so a bytewise
        // copy of the struct would not do.
        value.at<std::string>("U") = std::string(100, 'u');
        // Writes the whole of Derived into the result, so the space given for it must have that
        // size and not merely that of Base or of the one member read.
        gDerived->copyValues(result, value.data());
    }

    void runHolder(const Code& body) { run(holder, body, self, block->data()); }

    static inline UStruct* gDerived = nullptr;
    UStruct *base = nullptr, *derived = nullptr, *unrelated = nullptr;
    UFunction* holder = nullptr;
    std::unique_ptr<ValueBlock> block;
    UProperty* memberA = nullptr;
};

TEST_F(StructTest, InheritedMemberOfADerivedVariable) {
    uint8_t* d = block->address("D");
    *reinterpret_cast<int32_t*>(d + memberA->offset) = 5;
    Code read = code();
    read.op(Op::Assign)
        .var(Op::LocalVar, prop(holder, "Out"))
        .op(Op::StructMember)
        .object(memberA)
        .var(Op::LocalVar, prop(holder, "D"));
    runHolder(read);
    EXPECT_EQ(block->at<int32_t>("Out"), 5);

    // Assignment reaches the variable's own member.
    Code write = code();
    // As a target, the member must resolve to the variable itself and not to a copy, or the 9
    // would be lost.
    write.op(Op::Assign)
        .op(Op::StructMember)
        .object(memberA)
        .var(Op::LocalVar, prop(holder, "D"))
        .intConst(9);
    runHolder(write);
    EXPECT_EQ(*reinterpret_cast<int32_t*>(d + memberA->offset), 9);
}

TEST_F(StructTest, InheritedMemberOfADerivedReturnValue) {
    // The member is read from a returned value which is held in no variable, so the interpreter
    // needs temporary room for a full Derived.
    UFunction* make = types.function("MakeD", actor, FunctionFlags::Native)
                          .ret(PropertyType::StructProperty, {.structType = derived})
                          .link();
    make->native = makeDerived;
    actor->classFunctionMap[Name("MakeD")] = make;
    UObject* other = types.instance(actor, "A2");
    member<UObject*>(self, "Other") = other;

    // The same value is obtained by a final call, a call by name and a call through a context,
    // each of which hands the result on differently.
    std::vector<std::function<void(Code&)>> operands = {
        [&](Code& c) { c.op(Op::FinalCall).object(make).op(Op::EndParms); },
        [&](Code& c) { c.op(Op::VirtualCall).name("MakeD").op(Op::EndParms); },
        [&](Code& c) {
            c.context(
                Op::Context, [&](Code& k) { k.var(Op::MemberVar, prop(actor, "Other")); },
                [&](Code& k) { k.op(Op::VirtualCall).name("MakeD").op(Op::EndParms); }, 0);
        },
    };
    for (size_t i = 0; i < operands.size(); ++i) {
        // Reset on each pass, so that the 11 must come from this way of calling.
        block->at<int32_t>("Out") = 0;
        Code read = code();
        read.op(Op::Assign).var(Op::LocalVar, prop(holder, "Out")).op(Op::StructMember).object(memberA);
        operands[i](read);
        runHolder(read);
        EXPECT_EQ(block->at<int32_t>("Out"), 11) << i;
    }

    // Through a none context the member reads empty.
    member<UObject*>(self, "Other") = nullptr;
    block->at<int32_t>("Out") = 4;
    Code none = code();
    none.op(Op::Assign).var(Op::LocalVar, prop(holder, "Out")).op(Op::StructMember).object(memberA);
    // Takes the third operand again, now with Other set to none.
    operands[2](none);
    EXPECT_THAT(stderrOf([&] { runHolder(none); }), HasSubstr("accessed None"));
    // The 4 must be overwritten, so the temporary value has to be empty and not hold leftovers.
    EXPECT_EQ(block->at<int32_t>("Out"), 0);
}

TEST_F(StructTest, MemberOfAnUnrelatedStructIsRefused) {
    // Member A is looked up in a struct that neither is Base nor derives from it; its offset would
    // mean something else there.
    Code read = code();
    read.op(Op::StructMember).object(memberA).var(Op::LocalVar, prop(holder, "N"));
    EXPECT_THAT(errorOf(holder, read, self, block->data()),
                AllOf(StartsWith("malformed bytecode"), HasSubstr("Unrelated"),
                      EndsWith(" in TestPackage.Actor.Holder")));
    Code scalar = code();
    // An int variable is no struct at all and has to be refused in the same way.
    scalar.op(Op::StructMember).object(memberA).var(Op::LocalVar, prop(holder, "Out"));
    EXPECT_THAT(errorOf(holder, scalar, self, block->data()), StartsWith("malformed bytecode"));
}

TEST_F(StructTest, StructComparison) {
    ValueBlock a(*derived), b(*derived);
    // Two separate strings with equal text: the comparison has to go by content, as the stored
    // bytes may differ.
    a.at<std::string>("U") = "same";
    b.at<std::string>("U") = "same";
    UFunction* pair = types.function("Pair")
                          .prop(PropertyType::StructProperty, "P", {.structType = derived})
                          .prop(PropertyType::StructProperty, "Q", {.structType = derived})
                          .link();
    ValueBlock frameBlock(*pair);
    // Steps a frame by hand over one comparison. The result starts at 7, so that both 0 and 1 must
    // have been written.
    auto compare = [&](Op op) {
        Code c = code();
        c.op(op).object(derived).var(Op::LocalVar, prop(pair, "P")).var(Op::LocalVar, prop(pair, "Q"));
        pair->script = c.bytes();
        Frame frame{self, pair, pair->script.data(), frameBlock.data()};
        int32_t result = 7;
        frame.step(self, &result);
        return result;
    };
    derived->copyValues(frameBlock.address("P"), a.data());
    derived->copyValues(frameBlock.address("Q"), b.data());
    EXPECT_EQ(compare(Op::StructEqual), 1);
    EXPECT_EQ(compare(Op::StructNotEqual), 0);
    // Changes a member of Derived itself; a comparison limited to the members of Base would miss
    // it.
    reinterpret_cast<std::string*>(frameBlock.address("Q") + derived->findProperty(Name("U"))->offset)
        ->append("!");
    EXPECT_EQ(compare(Op::StructEqual), 0);
    EXPECT_EQ(compare(Op::StructNotEqual), 1);
}

// ---- Bounds -----------------------------------------------------------------

TEST_F(InterpreterTest, VariablesOutsideTheirBlockAreMalformed) {
    // Eight strings in front push Far beyond the end of an Actor, which the assertion below makes
    // sure of.
    UClass* big = types.cls("Big")
                      .prop(PropertyType::StrProperty, "Pad", {.arrayDim = 8})
                      .prop(PropertyType::IntProperty, "Far")
                      .link();
    types.defaultObject(big);
    UProperty* far = prop(big, "Far");
    ASSERT_GT(far->offset, actor->size);
    // Every kind of variable token is checked against its own block. The rows without locals cover
    // tokens that do not need them, and NativeParm, which does.
    struct Row {
        Op op;
        uint8_t* locals;
        const char* what;
    } rows[] = {
        {Op::MemberVar, nullptr, "outside the object's values"},
        {Op::DefaultVar, nullptr, "outside the class defaults"},
        {Op::LocalVar, locals->data(), "outside the frame's locals"},
        {Op::NativeParm, nullptr, "outside the frame's locals"},
    };
    for (const Row& row : rows) {
        Code body = code();
        body.op(row.op).object(far);
        // Offset 5 is the position behind the token byte and the four-byte reference.
        EXPECT_THAT(errorOf(fn, body, self, row.locals),
                    AllOf(StartsWith("malformed bytecode at offset 5: variable Far "), HasSubstr(row.what),
                          EndsWith(" in TestPackage.Actor.Fn")));
    }
    // A reference that is not a property.
    Code notProperty = code();
    notProperty.op(Op::LocalVar).object(actor);
    EXPECT_THAT(errorOf(fn, notProperty, self, locals->data()), HasSubstr("is not a property"));
}

TEST_F(InterpreterTest, OffsetsAndLengthsAreCheckedAgainstTheCode) {
    // The value 1 does not match the case value 2, so the next Case would be sought at offset 2.
    // That lies before this Case, which stands at 7: two bytes of Switch and five of the int
    // constant.
    auto caseBack = [&](Code& c) {
        c.op(Op::Switch).byte(4).intConst(1).op(Op::Case).word(2).intConst(2).op(Op::Case).word(0xFFFF);
    };
    // Through none the member is skipped by its stated length, here far more than the code holds.
    auto memberPastEnd = [&](Code& c) {
        c.op(Op::Context).op(Op::NoObject).word(200).byte(4).op(Op::IntZero);
    };
    auto skipPastEnd = [&](Code& c) {
        c.native(kSkipper).op(Op::Skip).word(60).op(Op::IntZero).op(Op::EndParms);
    };
    // 0x0F00 is the 3840 named in the expected message.
    auto loopEndPastEnd = [&](Code& c) {
        c.op(Op::Iterator).native(kEach).op(Op::EndParms).word(0x0F00).op(Op::IteratorPop);
    };
    // Each row pairs part of the expected message with the code that causes it. Operands cut
    // short, texts without an end, and targets or lengths beyond the code must all be reported
    // instead of being followed.
    std::vector<std::pair<const char*, std::function<void(Code&)>>> rows = {
        {"jump target 256 outside the code", [](Code& c) { c.op(Op::Jump).word(0x0100); }},
        {"jump target 9 outside the code", [](Code& c) { c.op(Op::JumpIfFalse).word(9).op(Op::False); }},
        {"code ends inside a token", [](Code& c) { c.op(Op::IntConst).byte(1).byte(2); }},
        {"code ends inside a token", [](Code& c) { c.op(Op::VectorConst).f32(1); }},
        {"text without its end", [](Code& c) { c.op(Op::StringConst).byte('a').byte('b'); }},
        {"code ends inside a token", [](Code& c) { c.op(Op::WideStringConst).word('a'); }},
        {"case offset 2 does not move forward", caseBack},
        {"member length 200 past the end of the code", memberPastEnd},
        {"member length 9 past the end of the code",
         [](Code& c) { c.op(Op::Context).op(Op::Self).word(9).byte(4).op(Op::IntZero); }},
        {"skip length 5 past the end of the code", [](Code& c) { c.op(Op::Skip).word(5).op(Op::IntZero); }},
        {"skip length 60 past the end of the code", skipPastEnd},
        {"loop end 3840 outside the code", loopEndPastEnd},
        {"code ends inside a token", [](Code& c) { c.native(kEmptySlot).op(Op::IntZero); }},
    };
    // The row with the bad loop end uses each(); an empty function there could throw an error of
    // its own.
    nextElement = [] { return false; };
    for (const auto& [what, build] : rows) {
        Code body = code();
        build(body);
        std::string error;
        // Some rows also print a warning, as access through none does; it is captured so that it
        // does not clutter the test output.
        stderrOf([&] { error = errorOf(scratch, body); });
        EXPECT_THAT(error, AllOf(StartsWith("malformed bytecode"), HasSubstr(what),
                                 EndsWith(" in TestPackage.Scratch")))
            << what;
    }
}

// A variable token naming a property of another function or class would read
// a block laid out otherwise; refused after the bounds checks, on every run
// (the second goes through what the first remembered).
TEST_F(InterpreterTest, VariablesOfAnotherFunctionOrClassAreMalformed) {
    UClass* other = types.cls("Other").prop(PropertyType::StrProperty, "Y").link();
    // The variables exist and are properties, but belong to another owner than the running
    // function or the object's class.
    struct Row {
        Op op;
        UProperty* p;
        const char* what;
    } rows[] = {
        {Op::LocalVar, prop(actor, "B"), "variable B of another function"},
        {Op::MemberVar, prop(other, "Y"), "variable Y of another class"},
        {Op::DefaultVar, prop(other, "Y"), "variable Y of another class"},
    };
    for (const Row& row : rows) {
        Code body = code();
        // This first statement is valid, so the error must come from the second. The offset 18 is
        // 7 bytes for the first statement, 1 for Assign, 5 for the target and 5 for the faulty
        // variable.
        body.op(Op::Assign).var(Op::LocalVar, prop(fn, "Out")).op(Op::IntOne);
        body.op(Op::Assign).var(Op::LocalVar, prop(fn, "Str")).var(row.op, row.p);
        for (int run = 0; run < 2; ++run)
            EXPECT_EQ(fnError(body), std::string("malformed bytecode at offset 18: ") + row.what +
                                         " in TestPackage.Actor.Fn");
    }
}

// EndParms stays in place for the reader of an argument list; a statement loop
// meeting it would never move on.
TEST_F(InterpreterTest, EndOfArgumentsAtStatementLevelIsMalformed) {
    Code body = code();
    // Nothing takes offset 0, so the misplaced EndParms stands at offset 1.
    body.op(Op::Nothing).op(Op::EndParms).op(Op::Stop);
    EXPECT_EQ(errorOf(scratch, body),
              "malformed bytecode at offset 1: end of arguments outside an argument list in "
              "TestPackage.Scratch");
}

TEST_F(InterpreterTest, LocalVariableWithoutLocalsIsMalformed) {
    Code body = code();
    // Out does belong to Fn, so only the absence of a block of locals can be the reason for
    // refusing it.
    body.var(Op::LocalVar, prop(fn, "Out"));
    EXPECT_EQ(
        errorOf(fn, body, self, nullptr),
        "malformed bytecode at offset 5: variable Out outside the frame's locals in TestPackage.Actor.Fn");
}

// Variable tokens remember the property their index names. What they
// remember must give way to the checks of the block at hand, and to an erase,
// which may empty the registry slot the index names.
TEST_F(InterpreterTest, RememberedVariablesAreCheckedAndForgottenOnErase) {
    for (auto [token, owner, name] :
         {std::tuple{Op::LocalVar, (UStruct*)fn, "Out"}, std::tuple{Op::MemberVar, (UStruct*)actor, "X"}}) {
        UProperty* p = prop(owner, name);
        // Each body uses the variable once as a target and once as a source. The first run
        // succeeds and leaves the tokens remembered for the runs that follow.
        Code body = code();
        body.op(Op::Assign).var(token, p).intConst(7);
        body.op(Op::Assign).var(Op::LocalVar, prop(fn, "Out")).var(token, p);
        body.op(Op::Stop);
        runFn(body);
        EXPECT_EQ(local<int32_t>("Out"), 7) << name;
        // Only the local variable depends on the block of locals; the remembered property must not
        // let the run pass without one.
        if (token == Op::LocalVar) {
            EXPECT_EQ(errorOf(fn, body, self, nullptr),
                      "malformed bytecode at offset 6: variable Out outside the frame's locals in "
                      "TestPackage.Actor.Fn");
        }

        // Takes the property out of its registry slot directly. The unrelated object registered
        // and erased next triggers the forgetting, after which the index leads to no property.
        // Offset 6 is Assign plus the token and its reference.
        objects.erase(int32_t(p->index));
        UObject* gone = new UObject;
        objects::registerObject(gone);
        objects::eraseObjects({gone});
        EXPECT_THAT(fnError(body), AllOf(StartsWith("malformed bytecode at offset 6: "),
                                         HasSubstr("variable reference is not a property")))
            << name;
        // Puts the property back under the registry's care. The second pass needs this, as it uses
        // Out again.
        track(p);
    }
}

// A remembered member variable read on an object without a class: nothing
// is remembered for "no class", so every run is checked against a block of
// size zero.
TEST_F(InterpreterTest, RememberedMemberVariableOnAClasslessObjectIsChecked) {
    UObject classless;
    // Borrows A1's values, so there is real memory behind the pointer and only the check against
    // the missing class can refuse the read.
    classless.values = self->values;
    classless.sharedValues = true;
    Code body = code();
    // The first variable is valid and ends at offset 6; the member variable ends at 11, the
    // position reported.
    body.op(Op::Assign).var(Op::LocalVar, prop(fn, "Out")).var(Op::MemberVar, prop(actor, "X"));
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(errorOf(fn, body, &classless, locals->data()),
                  "malformed bytecode at offset 11: variable X outside the object's values in "
                  "TestPackage.Actor.Fn")
            << run;
    // The values belong to self, so the borrowed pointer is dropped before the object goes out of
    // scope.
    classless.values = nullptr;
}

TEST_F(InterpreterTest, TokensOutsideTheInterpreterSetAreRejected) {
    // This token has a name in the opcode list, yet the interpreter does not carry it out.
    Code dynamicArray = code();
    dynamicArray.op(Op::DynamicArrayElement).op(Op::IntZero).op(Op::IntZero);
    EXPECT_EQ(errorOf(scratch, dynamicArray), "unknown bytecode token 16 in TestPackage.Scratch");
    int rejected = 0;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int token = 0; token < 256; ++token) {
        if (vm::opcodeInfo(uint8_t(token)).users & vm::kInterpreter) continue;
        Code body = code();
        body.token(uint8_t(token)).op(Op::IntZero).op(Op::IntZero);
        EXPECT_EQ(errorOf(scratch, body),
                  "unknown bytecode token " + std::to_string(token) + " in TestPackage.Scratch");
        ++rejected;
    }
    // Pins the number of refused tokens, so a change to the table that adds or removes an
    // interpreter token fails here.
    EXPECT_EQ(rejected, 10);
    // A frame without a function has no name to put in the message; it must still throw a proper
    // error for an unknown token.
    Frame nodeless;
    const uint8_t bad = 0x03;
    nodeless.code = &bad;
    EXPECT_THROW(nodeless.step(nullptr, nullptr), std::runtime_error);
}

// ---- Constants --------------------------------------------------------------

TEST_F(InterpreterTest, ConstantsConsumeTheOperandsOfTheTokenTable) {
    // Each row gives operand bytes that the token should consume in full. Numbers are stored with
    // the lowest byte first: 0, 0, 0x80, 0x3F is the float 1.0.
    struct Row {
        Op op;
        std::vector<uint8_t> operands;
    } rows[] = {
        {Op::IntConst, {1, 2, 3, 4}},
        {Op::FloatConst, {0, 0, 0x80, 0x3F}},
        {Op::ByteConst, {9}},
        {Op::IntConstByte, {200}},
        {Op::NameConst, {0, 0, 0, 0}},
        {Op::ObjectConst, {0, 0, 0, 0}},
        {Op::RotatorConst, std::vector<uint8_t>(12, 1)},
        {Op::VectorConst, std::vector<uint8_t>(12, 0)},
        {Op::StringConst, {'h', 'i', 0}},
        {Op::WideStringConst, {'h', 0, 0x00, 0x01, 0, 0}},
        {Op::IntZero, {}},
        {Op::IntOne, {}},
        {Op::True, {}},
        {Op::False, {}},
        {Op::NoObject, {}},
        {Op::Self, {}},
        {Op::Nothing, {}},
        {Op::NoOp, {}},
    };
    for (const Row& row : rows) {
        // The operand bytes make up exactly what the table lists for the token.
        size_t fixed = 0;
        // Adds up the table's operand sizes, so a row and the table have to agree before the
        // interpreter is tried.
        const vm::OpcodeInfo& info = vm::opcodeInfo(uint8_t(row.op));
        for (int i = 0; i < info.operandCount; ++i) {
            switch (info.operands[i]) {
            case vm::OperandKind::Byte:
                fixed += 1;
                break;
            case vm::OperandKind::Int:
            case vm::OperandKind::Float:
            case vm::OperandKind::Ref:
            case vm::OperandKind::Name:
                fixed += 4;
                break;
            // Other operand kinds have no fixed size here, such as texts, so the row's own length
            // is taken and the comparison below holds by itself.
            default:
                fixed = row.operands.size();
                break;
            }
        }
        ASSERT_EQ(fixed, row.operands.size()) << info.name;
        Code body = code();
        body.op(row.op);
        for (uint8_t b : row.operands)
            body.byte(b);
        // Stop serves as a marker: a constant that consumes one byte too many or too few will not
        // leave the frame in front of it.
        body.op(Op::Stop);
        scratch->script = body.bytes();
        Frame frame{self, scratch, scratch->script.data()};
        // Aligned and large enough for every value below that is not a text, the largest being
        // three four-byte numbers.
        alignas(16) uint8_t result[64] = {};
        if (row.op == Op::StringConst || row.op == Op::WideStringConst) {
            // Text constants are written to a string object, so they need a constructed one and
            // not raw bytes.
            std::string text;
            frame.step(self, &text);
            // The second wide character is 0x0100, which does not fit a single byte and comes out
            // as a question mark.
            EXPECT_EQ(text, row.op == Op::StringConst ? "hi" : "h?");
        } else {
            frame.step(self, result);
        }
        EXPECT_TRUE(frame.nextIs(uint8_t(Op::Stop))) << info.name;
    }
    // 200 has to stay 200; read as a signed byte it would be -56.
    EXPECT_EQ(evalAs<int32_t>(code().op(Op::IntConstByte).byte(200)), 200);
    EXPECT_EQ(evalAs<float>(code().floatConst(2.5f)), 2.5f);
    // An index far beyond the known names must give the name with index 0 and not an error.
    EXPECT_EQ(evalAs<uint32_t>(code().op(Op::NameConst).i32(0x7FFFFFF0)), 0u);
    EXPECT_EQ(evalAs<UObject*>(code().op(Op::Self), self), self);
    // Three different values show the order of the operands: the second one is Yaw, and its sign
    // survives.
    const Rotator r = evalAs<Rotator>(code().op(Op::RotatorConst).i32(1).i32(-2).i32(3));
    EXPECT_EQ(r.Yaw, -2);
}

} // namespace
} // namespace vc::test
