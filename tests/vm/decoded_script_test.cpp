#include "engine/core/function.h"
#include "engine/vm/decoded_script.h"
#include "engine/vm/natives_registration.h"
#include "engine/vm/script_warnings.h"
#include "tests/vm/vm_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vc::test {
namespace {

int decodedTestCounts = 0;

// count(): counts its calls, returns 1; a statement the decoded form leaves
// to the bytecode way.
void countingStatementNative(UObject*, Frame& frame, void* result) {
    ++decodedTestCounts;
    frame.endParms();
    if (result) *static_cast<int32_t*>(result) = 1;
}

// A stand-in for int + that subtracts.
void addThatSubtracts(UObject*, Frame& frame, void* result) {
    int32_t a = 0, b = 0;
    frame.step(frame.object, &a);
    frame.step(frame.object, &b);
    frame.endParms();
    if (result) *static_cast<int32_t*>(result) = a - b;
}

// rebind(): binds int + to addThatSubtracts, outdating decoded operators.
void rebindingStatementNative(UObject*, Frame& frame, void*) {
    vm::registerNative(146, addThatSubtracts);
    frame.endParms();
}

// erase(): counts as an erasure, outdating every decoding.
void erasingStatementNative(UObject*, Frame& frame, void*) {
    ++objectEraseCount;
    frame.endParms();
}

// rewrite(): on its fifth call, writes 2 into the byte `rewrittenAt` of
// `rewritten`'s script, in place.
UFunction* rewritten = nullptr;
size_t rewrittenAt = 0;
int rewriteCalls = 0;
void rewritingStatementNative(UObject*, Frame& frame, void*) {
    if (++rewriteCalls == 5) rewritten->script[rewrittenAt] = 2;
    frame.endParms();
}

// add(A, B) and less(A, B): int operators of natives that read their
// arguments themselves, as natives other than the VM's operators do.
void addBySteps(UObject*, Frame& frame, void* result) {
    int32_t a = 0, b = 0;
    frame.step(frame.object, &a);
    frame.step(frame.object, &b);
    frame.endParms();
    if (result) *static_cast<int32_t*>(result) = int32_t(uint32_t(a) + uint32_t(b));
}
void lessBySteps(UObject*, Frame& frame, void* result) {
    int32_t a = 0, b = 0;
    frame.step(frame.object, &a);
    frame.step(frame.object, &b);
    frame.endParms();
    if (result) *static_cast<int32_t*>(result) = a < b ? 1 : 0;
}

// greedy(): every other call also runs the expression after its list, so
// that it leaves the code at one of two places.
void greedyNative(UObject*, Frame& frame, void* result) {
    frame.endParms();
    if (++decodedTestCounts % 2) frame.step(frame.object, nullptr);
    if (result) *static_cast<int32_t*>(result) = decodedTestCounts;
}

// skipped(): gives 5 and marks it the value of a member of none, which an
// assignment then resets.
void skippedValueNative(UObject*, Frame& frame, void* result) {
    frame.endParms();
    if (result) *static_cast<int32_t*>(result) = 5;
    frame.skippedResult = result;
}

// unended(): leaves its end of arguments unread.
void unendedNative(UObject*, Frame&, void* result) {
    if (result) *static_cast<int32_t*>(result) = 1;
}

// toggle(): its first two calls turn the byte `rewrittenAt` of
// `rewritten`'s script from IntConstByte to its own token and back.
constexpr uint8_t kToggled = uint8_t(Op::IntConstByte);
void togglingStatementNative(UObject*, Frame& frame, void*);

constexpr int kCountingStatement = 205, kRebindingStatement = 206, kErasingStatement = 207;
constexpr int kRewritingStatement = 208;
constexpr int kAddBySteps = 197, kLessBySteps = 198, kGreedy = 199, kSkippedValue = 200, kUnended = 201;
constexpr int kToggling = 202;

void togglingStatementNative(UObject*, Frame& frame, void*) {
    if (++decodedTestCounts <= 2) rewritten->script[rewrittenAt] ^= uint8_t(kToggled ^ kToggling);
    frame.endParms();
}
constexpr int kIntAdd = 146, kIntSubtract = 147, kIntMultiply = 144, kIntLess = 150, kIntEqual = 154;
constexpr int kFloatMultiply = 171, kFloatDivide = 172, kFloatAdd = 174, kFloatLess = 176;

// What a run leaves behind: the locals' bytes, the error, the critical
// errors, the jump count, the call depth, the last native entered and the
// frame's last variable.
struct Ending {
    std::vector<uint8_t> locals;
    std::string error;
    std::vector<std::string> critical;
    int32_t jumps = 0;
    int32_t depth = 0;
    UFunction* native = nullptr;
    std::ptrdiff_t lastOffset = -1;
    UProperty* lastProperty = nullptr;
    int counted = 0;
    bool operator==(const Ending&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ending& e) {
    out << "error \"" << e.error << "\", " << e.critical.size() << " critical, " << e.jumps << " jumps, depth "
        << e.depth << ", last variable at " << e.lastOffset << " (" << e.lastProperty << "), native " << e.native
        << ", " << e.counted << " counted, locals";
    for (uint8_t byte : e.locals)
        out << ' ' << int(byte);
    return out;
}

class DecodedScriptTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        vm::registerScalarNatives();
        vm::registerNative(kCountingStatement, countingStatementNative);
        vm::registerNative(kRebindingStatement, rebindingStatementNative);
        vm::registerNative(kErasingStatement, erasingStatementNative);
        vm::registerNative(kRewritingStatement, rewritingStatementNative);
        vm::registerNative(kAddBySteps, addBySteps);
        vm::registerNative(kLessBySteps, lessBySteps);
        vm::registerNative(kGreedy, greedyNative);
        vm::registerNative(kSkippedValue, skippedValueNative);
        vm::registerNative(kUnended, unendedNative);
        vm::registerNative(kToggling, togglingStatementNative);
        actor = types.cls("Actor").link();
        self = types.instance(actor, "A1");
        add = types.function("Add", actor)
                  .param(PropertyType::IntProperty, "A")
                  .param(PropertyType::IntProperty, "B")
                  .ret(PropertyType::IntProperty)
                  .link();
        fn = types.function("Fn", actor)
                 .prop(PropertyType::IntProperty, "I")
                 .prop(PropertyType::FloatProperty, "F")
                 .prop(PropertyType::IntProperty, "J")
                 .prop(PropertyType::StrProperty, "S")
                 .link();
        track(add);
        track(fn);
        locals = std::make_unique<ValueBlock>(*fn);
    }
    void TearDown() override {
        vm::setScriptDecoding(true);
        vm::registerScalarNatives();
        VmTest::TearDown();
    }

    UProperty* local(const char* name) { return fn->findProperty(Name(name)); }
    UProperty* addParam(const char* name) { return add->findProperty(Name(name)); }

    // Runs `body` as Fn from zeroed locals, decoded or the bytecode way.
    Ending runBody(const Code& body, bool decoding, int32_t jumpsBefore = 0) {
        vm::setScriptDecoding(decoding);
        fn->destroyValues(locals->data());
        std::memset(locals->data(), 0, size_t(fn->size));
        fn->initializeValues(locals->data());
        vm::resetTickCounters();
        vm::registry().runawayCount = jumpsBefore;
        vm::registry().currentNative = nullptr;
        criticalErrors.clear();
        decodedTestCounts = 0;
        rewriteCalls = 0;
        fn->script = body.bytes();
        Frame frame{self, fn, fn->script.data(), locals->data()};
        Ending ending;
        try {
            frame.run();
        } catch (const std::runtime_error& e) {
            ending.error = e.what();
        }
        // The string local is left out: its bytes are a pointer.
        const int64_t plain = local("S")->offset;
        ending.locals.assign(locals->data(), locals->data() + plain);
        ending.critical = criticalErrors;
        ending.jumps = vm::registry().runawayCount;
        ending.depth = vm::registry().callDepth;
        ending.native = vm::registry().currentNative;
        ending.lastOffset = frame.lastLvalue ? frame.lastLvalue - locals->data() : -1;
        ending.lastProperty = frame.lastLvalueProperty;
        ending.counted = decodedTestCounts;
        vm::setScriptDecoding(true);
        return ending;
    }

    int32_t intLocal(const char* name) { return locals->at<int32_t>(name); }

    // while (I < limit) { body }, with `less` as <
    Code whileLess(int32_t limit, const std::function<void(Code&)>& body, int less = kIntLess) {
        Code c = code();
        const size_t top = c.offset();
        c.op(Op::JumpIfFalse);
        const size_t end = c.wordSlot();
        c.native(less).var(Op::LocalVar, local("I")).intConst(limit).op(Op::EndParms);
        body(c);
        c.op(Op::Jump).word(uint16_t(top));
        c.patchWord(end, uint16_t(c.offset()));
        c.op(Op::Return).op(Op::Nothing);
        return c;
    }
    // I = I + 1, with `add` as +
    void increment(Code& c, int add = kIntAdd) {
        c.op(Op::Assign).var(Op::LocalVar, local("I"));
        c.native(add).var(Op::LocalVar, local("I")).op(Op::IntOne).op(Op::EndParms);
    }

    UClass* actor = nullptr;
    UObject* self = nullptr;
    UFunction* add = nullptr;
    UFunction* fn = nullptr;
    std::unique_ptr<ValueBlock> locals;
};

// Every statement shape the decoded form holds, and some it leaves to the
// bytecode way, end alike both ways: values, errors, critical errors, jump
// count, the last native entered and the frame's last variable.
TEST_F(DecodedScriptTest, RunsEndAsTheBytecodeWay) {
    // function int Add(int A, int B) { return A + B; }
    Code adder = code();
    adder.op(Op::Return).native(kIntAdd).var(Op::LocalVar, addParam("A")).var(Op::LocalVar, addParam("B"));
    adder.op(Op::EndParms);
    add->script = adder.bytes();

    // Add's bodies for calls run inline: `first` and then the rest of Add.
    const auto callee = [&](const std::function<void(Code&)>& first, const std::function<void(Code&)>& rest) {
        return [=, this] {
            Code c = code();
            first(c);
            rest(c);
            return c;
        };
    };
    // A = A + 1
    const auto incrementA = [&](Code& c) {
        c.op(Op::Assign).var(Op::LocalVar, addParam("A"));
        c.native(kIntAdd).var(Op::LocalVar, addParam("A")).op(Op::IntOne).op(Op::EndParms);
    };
    // return A + B
    const auto returnSum = [&](Code& c) {
        c.op(Op::Return).native(kIntAdd).var(Op::LocalVar, addParam("A")).var(Op::LocalVar, addParam("B"));
        c.op(Op::EndParms);
    };
    // I = Add(I, 1)
    const auto callAdd = [&](Code& c) {
        c.op(Op::Assign).var(Op::LocalVar, local("I")).op(Op::FinalCall).object(add);
        c.var(Op::LocalVar, local("I")).op(Op::IntOne).op(Op::EndParms);
    };
    const auto statement = [](int number) { return [number](Code& c) { c.native(number).op(Op::EndParms); }; };

    const struct {
        const char* name;
        std::function<Code()> body;
        int32_t jumpsBefore = 0;
        // Add's body; return A + B without one.
        std::function<Code()> callee = nullptr;
    } cases[] = {
        {"int loop", [&] { return whileLess(1000, [&](Code& c) { increment(c); }); }},
        {"float loop",
         [&] {
             return whileLess(300, [&](Code& c) {
                 // F = F * 1.0001 + 0.5; J = I / ... (float divide by zero: inf, then NaN)
                 c.op(Op::Assign).var(Op::LocalVar, local("F")).native(kFloatAdd).native(kFloatMultiply);
                 c.var(Op::LocalVar, local("F")).floatConst(1.0001f).op(Op::EndParms).floatConst(0.5f);
                 c.op(Op::EndParms);
                 c.op(Op::Assign).var(Op::LocalVar, local("J")).native(kFloatDivide);
                 c.var(Op::LocalVar, local("F")).floatConst(0.0f).op(Op::EndParms);
                 increment(c);
             });
         }},
        {"call loop",
         [&] {
             return whileLess(500, [&](Code& c) {
                 c.op(Op::Assign).var(Op::LocalVar, local("I")).op(Op::FinalCall).object(add);
                 c.var(Op::LocalVar, local("I")).op(Op::IntOne).op(Op::EndParms);
             });
         }},
        {"call with an argument left out, as a condition and as a statement",
         [&] {
             Code c = code();
             c.op(Op::JumpIfFalse);
             const size_t end = c.wordSlot();
             c.op(Op::FinalCall).object(add).intConst(-3).op(Op::EndParms);
             c.op(Op::Assign).var(Op::LocalVar, local("J")).op(Op::IntConstByte).byte(200);
             c.patchWord(end, uint16_t(c.offset()));
             c.op(Op::FinalCall).object(add).op(Op::True).op(Op::False).op(Op::EndParms);
             c.op(Op::Return).op(Op::Nothing);
             return c;
         }},
        {"operators and a statement the bytecode way runs",
         [&] {
             return whileLess(50, [&](Code& c) {
                 c.op(Op::Assign).var(Op::LocalVar, local("J")).native(kIntMultiply);
                 c.native(kIntSubtract).var(Op::LocalVar, local("J")).intConst(7).op(Op::EndParms);
                 c.intConst(-1640531535).op(Op::EndParms);
                 c.native(kCountingStatement).op(Op::EndParms);
                 c.op(Op::Assign).var(Op::LocalVar, local("F")).native(kIntEqual);
                 c.var(Op::LocalVar, local("J")).op(Op::IntZero).op(Op::EndParms);
                 c.op(Op::Assign).var(Op::LocalVar, local("F")).native(kFloatLess);
                 c.var(Op::LocalVar, local("F")).op(Op::FloatConst).f32(0.5f).op(Op::EndParms);
                 increment(c);
             });
         }},
        {"runaway loop", [&] { return whileLess(1000, [&](Code& c) { increment(c); }); },
         vm::kRunawayLimit - 77},
        {"jump past the code",
         [&] {
             Code c = code();
             increment(c);
             c.op(Op::Jump).word(400);
             return c;
         }},
        {"operator without its end of arguments",
         [&] {
             Code c = code();
             c.op(Op::Assign).var(Op::LocalVar, local("I")).native(kIntAdd).op(Op::IntOne).op(Op::IntOne);
             c.op(Op::Return).op(Op::Nothing);
             return c;
         }},
        {"calls nested past the inline depth, a call as the return value",
         [&] { return whileLess(100, callAdd); }, 0,
         [&] {
             // if (A < 40) return Add(A + 1, B); return A + B;
             Code c = code();
             c.op(Op::JumpIfFalse);
             const size_t end = c.wordSlot();
             c.native(kIntLess).var(Op::LocalVar, addParam("A")).intConst(40).op(Op::EndParms);
             c.op(Op::Return).op(Op::FinalCall).object(add).native(kIntAdd).var(Op::LocalVar, addParam("A"));
             c.op(Op::IntOne).op(Op::EndParms).var(Op::LocalVar, addParam("B")).op(Op::EndParms);
             c.patchWord(end, uint16_t(c.offset()));
             returnSum(c);
             return c;
         }},
        {"calls as conditions either way and as statements",
         [&] {
             return whileLess(30, [&](Code& c) {
                 // if (Add(I, -5) != 0) J = J + 1; Add(I, 2);
                 c.op(Op::JumpIfFalse);
                 const size_t end = c.wordSlot();
                 c.op(Op::FinalCall).object(add).var(Op::LocalVar, local("I")).intConst(-5).op(Op::EndParms);
                 c.op(Op::Assign).var(Op::LocalVar, local("J")).native(kIntAdd).var(Op::LocalVar, local("J"));
                 c.op(Op::IntOne).op(Op::EndParms);
                 c.patchWord(end, uint16_t(c.offset()));
                 c.op(Op::FinalCall).object(add).var(Op::LocalVar, local("I")).intConst(2).op(Op::EndParms);
                 increment(c);
             });
         }},
        {"a called statement the bytecode way runs", [&] { return whileLess(50, callAdd); }, 0,
         callee(incrementA, [&](Code& c) {
             statement(kCountingStatement)(c);
             returnSum(c);
         })},
        {"a callee rebinding an operator its caller runs",
         [&] {
             // J = Add(3, 4); I = I + 1;
             Code c = code();
             c.op(Op::Assign).var(Op::LocalVar, local("J")).op(Op::FinalCall).object(add).intConst(3);
             c.intConst(4).op(Op::EndParms);
             increment(c);
             c.op(Op::Return).op(Op::Nothing);
             return c;
         },
         0,
         callee(incrementA, [&](Code& c) {
             statement(kRebindingStatement)(c);
             returnSum(c);
         })},
        {"a callee erasing objects", [&] { return whileLess(5, callAdd); }, 0,
         callee(incrementA, [&](Code& c) {
             statement(kErasingStatement)(c);
             returnSum(c);
         })},
        {"an error inside a call run inline", [&] { return whileLess(5, callAdd); }, 0,
         callee(incrementA, [](Code& c) { c.op(Op::Jump).word(400); })},
        {"natives as the condition, the assigned value and a statement",
         [&] {
             return whileLess(
                 300,
                 [&](Code& c) {
                     increment(c, kAddBySteps);
                     c.native(kCountingStatement).op(Op::EndParms);
                 },
                 kLessBySteps);
         }},
        {"a native's loop running away", [&] { return whileLess(1000, [&](Code& c) { increment(c, kAddBySteps); }, kLessBySteps); },
         vm::kRunawayLimit - 77},
        {"an operator over a native's value",
         [&] {
             return whileLess(100, [&](Code& c) {
                 // I = I + add(J, 1)
                 c.op(Op::Assign).var(Op::LocalVar, local("I")).native(kIntAdd).var(Op::LocalVar, local("I"));
                 c.native(kAddBySteps).var(Op::LocalVar, local("J")).op(Op::IntOne).op(Op::EndParms);
                 c.op(Op::EndParms);
             });
         }},
        {"a native statement leaving the code at one of two places",
         [&] {
             return whileLess(40, [&](Code& c) {
                 // greedy(); J = J + 1; I = I + 1;
                 c.native(kGreedy).op(Op::EndParms);
                 c.op(Op::Assign).var(Op::LocalVar, local("J")).native(kIntAdd).var(Op::LocalVar, local("J"));
                 c.op(Op::IntOne).op(Op::EndParms);
                 increment(c);
             });
         }},
        {"a native's value leaving the code at one of two places",
         [&] {
             return whileLess(40, [&](Code& c) {
                 // J = greedy(); I = I + 1;
                 c.op(Op::Assign).var(Op::LocalVar, local("J")).native(kGreedy).op(Op::EndParms);
                 increment(c);
             });
         }},
        {"a native's value of a member of none",
         [&] {
             return whileLess(3, [&](Code& c) {
                 c.op(Op::Assign).var(Op::LocalVar, local("J")).native(kSkippedValue).op(Op::EndParms);
                 increment(c);
             });
         }},
        {"a native leaving its end of arguments",
         [&] {
             return whileLess(3, [&](Code& c) {
                 increment(c);
                 c.native(kUnended).op(Op::EndParms);
             });
         }},
        {"a native's value returned from a call run inline", [&] { return whileLess(50, callAdd); }, 0,
         [&] {
             Code c = code();
             c.op(Op::Return).native(kAddBySteps).var(Op::LocalVar, addParam("A")).var(Op::LocalVar, addParam("B"));
             c.op(Op::EndParms);
             return c;
         }},
        {"natives in a call run inline", [&] { return whileLess(20, callAdd); }, 0,
         [&] {
             // while (A < 3) A = A + 1; count(); return A + B;
             Code c = code();
             c.op(Op::JumpIfFalse);
             const size_t end = c.wordSlot();
             c.native(kLessBySteps).var(Op::LocalVar, addParam("A")).intConst(3).op(Op::EndParms);
             c.op(Op::Assign).var(Op::LocalVar, addParam("A"));
             c.native(kAddBySteps).var(Op::LocalVar, addParam("A")).op(Op::IntOne).op(Op::EndParms);
             c.op(Op::Jump).word(0);
             c.patchWord(end, uint16_t(c.offset()));
             statement(kCountingStatement)(c);
             c.op(Op::Return).native(kAddBySteps).var(Op::LocalVar, addParam("A")).var(Op::LocalVar, addParam("B"));
             c.op(Op::EndParms);
             return c;
         }},
        {"a runaway loop inside a call run inline",
         [&] {
             return whileLess(1000, [&](Code& c) {
                 // I = Add(I, I + 50)
                 c.op(Op::Assign).var(Op::LocalVar, local("I")).op(Op::FinalCall).object(add);
                 c.var(Op::LocalVar, local("I")).native(kIntAdd).var(Op::LocalVar, local("I")).intConst(50);
                 c.op(Op::EndParms).op(Op::EndParms);
             });
         },
         vm::kRunawayLimit - 500,
         [&] {
             // while (A < B) A = A + 1; return A;
             Code c = code();
             c.op(Op::JumpIfFalse);
             const size_t end = c.wordSlot();
             c.native(kIntLess).var(Op::LocalVar, addParam("A")).var(Op::LocalVar, addParam("B"));
             c.op(Op::EndParms);
             incrementA(c);
             c.op(Op::Jump).word(0);
             c.patchWord(end, uint16_t(c.offset()));
             c.op(Op::Return).var(Op::LocalVar, addParam("A"));
             return c;
         }},
    };
    for (const auto& c : cases) {
        add->script = c.callee ? c.callee().bytes() : adder.bytes();
        const Code body = c.body();
        const auto runAs = [&](bool decoding) {
            // Every run starts from the usual operators, whatever a callee rebound.
            vm::registerScalarNatives();
            return runBody(body, decoding, c.jumpsBefore);
        };
        const Ending bytecode = runAs(false);
        const Ending decoded = runAs(true);
        EXPECT_EQ(decoded, bytecode) << c.name;
        // Decoded forms are made on the first run and used on the next.
        EXPECT_EQ(runAs(true), bytecode) << c.name;
    }
}

// A deep recursion meets the call depth limit at the same call either way.
TEST_F(DecodedScriptTest, RecursionEndsAtTheSameDepth) {
    // function int Add(int A, int B) { return Add(A + 1, B); }
    Code adder = code();
    adder.op(Op::Return).op(Op::FinalCall).object(add).native(kIntAdd).var(Op::LocalVar, addParam("A"));
    adder.op(Op::IntOne).op(Op::EndParms).var(Op::LocalVar, addParam("B")).op(Op::EndParms);
    add->script = adder.bytes();
    Code body = code();
    body.op(Op::Assign).var(Op::LocalVar, local("I")).op(Op::FinalCall).object(add).op(Op::IntZero);
    body.op(Op::IntOne).op(Op::EndParms).op(Op::Return).op(Op::Nothing);
    const Ending bytecode = runBody(body, false);
    ASSERT_EQ(bytecode.critical.size(), 1u);
    EXPECT_EQ(runBody(body, true), bytecode);
}

// Code rewritten in its own buffer, at the same size, runs as rewritten.
TEST_F(DecodedScriptTest, CodeRewrittenInPlaceIsDecodedAnew) {
    for (int32_t value : {5, 9}) {
        Code body = code();
        body.op(Op::Assign).var(Op::LocalVar, local("I")).intConst(value).op(Op::Return).op(Op::Nothing);
        const uint8_t* buffer = fn->script.data();
        runBody(body, true);
        if (value == 9) {
            ASSERT_EQ(fn->script.data(), buffer);
        }
        EXPECT_EQ(intLocal("I"), value);
    }
}

// Code a native rewrites in place while it runs runs as rewritten from the
// next statement on, both ways: the native reached from the loop, from a
// function called the bytecode way and from one run inline.
TEST_F(DecodedScriptTest, CodeRewrittenByANativeRunsAsRewritten) {
    // function Poke() { rewrite(); } as called inline, and with a string
    // local, which the decoded way calls the bytecode way.
    UFunction* inlined = types.function("Poke", actor).link();
    UFunction* notInlined = types.function("PokeWithText", actor).prop(PropertyType::StrProperty, "T").link();
    Code poke = code();
    poke.native(kRewritingStatement).op(Op::EndParms).op(Op::Return).op(Op::Nothing);
    for (UFunction* f : {inlined, notInlined}) {
        track(f);
        f->script = poke.bytes();
    }
    const struct {
        const char* name;
        std::function<void(Code&)> rewrite;
    } cases[] = {
        {"a native statement", [](Code& c) { c.native(kRewritingStatement).op(Op::EndParms); }},
        {"a call run inline", [&](Code& c) { c.op(Op::FinalCall).object(inlined).op(Op::EndParms); }},
        {"a call run the bytecode way", [&](Code& c) { c.op(Op::FinalCall).object(notInlined).op(Op::EndParms); }},
    };
    for (const auto& c : cases) {
        // while (I < 10) { I = I + 1; rewrite(); }, whose 1 becomes 2 at I = 5.
        const Code body = whileLess(10, [&](Code& loop) {
            loop.op(Op::Assign).var(Op::LocalVar, local("I")).native(kIntAdd).var(Op::LocalVar, local("I"));
            rewrittenAt = loop.offset() + 1;
            loop.intConst(1).op(Op::EndParms);
            c.rewrite(loop);
        });
        rewritten = fn;
        const Ending bytecode = runBody(body, false);
        EXPECT_EQ(intLocal("I"), 11) << c.name;
        EXPECT_EQ(runBody(body, true), bytecode) << c.name;
        EXPECT_EQ(runBody(body, true), bytecode) << c.name;
    }
}

// A statement decoded after a native changed its bytes, past those its
// decoding had read, runs as the bytes stand once the native changes them
// back: here a native statement that becomes an int constant again.
TEST_F(DecodedScriptTest, CodeChangedBackByANativeRunsAsChanged) {
    // while (I < 6) { I = I + 1; toggle(); goto X; Y: } return; X: 22 or toggle(); goto Y;
    Code c = code();
    c.op(Op::JumpIfFalse);
    const size_t end = c.wordSlot();
    c.native(kIntLess).var(Op::LocalVar, local("I")).intConst(6).op(Op::EndParms);
    increment(c);
    c.native(kToggling).op(Op::EndParms);
    c.op(Op::Jump);
    const size_t toX = c.wordSlot();
    const size_t y = c.offset();
    c.op(Op::Jump).word(0);
    c.patchWord(end, uint16_t(c.offset()));
    c.op(Op::Return).op(Op::Nothing);
    c.patchWord(toX, uint16_t(c.offset()));
    rewrittenAt = c.offset();
    c.op(Op::IntConstByte).byte(22);
    c.op(Op::Jump).word(uint16_t(y));
    rewritten = fn;
    const Ending bytecode = runBody(c, false);
    EXPECT_EQ(intLocal("I"), 6);
    EXPECT_EQ(runBody(c, true), bytecode);
}

// A number rebound to another native after decoding runs that native.
TEST_F(DecodedScriptTest, ReboundOperatorRunsTheNewNative) {
    const Code body = whileLess(10, [&](Code& c) {
        // I = I - -1; J = J + 3;
        c.op(Op::Assign).var(Op::LocalVar, local("I")).native(kIntSubtract).var(Op::LocalVar, local("I"));
        c.intConst(-1).op(Op::EndParms);
        c.op(Op::Assign).var(Op::LocalVar, local("J")).native(kIntAdd).var(Op::LocalVar, local("J"));
        c.intConst(3).op(Op::EndParms);
    });
    runBody(body, true);
    EXPECT_EQ(intLocal("J"), 30);
    vm::registerNative(kIntAdd, addThatSubtracts);
    const Ending decoded = runBody(body, true);
    EXPECT_EQ(intLocal("J"), -30);
    EXPECT_EQ(decoded, runBody(body, false));
}

} // namespace
} // namespace vc::test
