/*
 * Compiles one script class and runs its functions on the VM, so that the compiler's bytecode is
 * judged by its results. SetUp registers the natives, compiles the source and creates one object
 * of the class. The tests then go through call(), which finds a function by name, lets the caller
 * add the argument, invokes it and copies out the result. Side effects are seen in two places: the
 * script variable Calls on the object, and the global list handedOut, which the iterator native
 * fills.
 */
#include "tests/compiler/package_fixture.h"
#include "tests/compiler/recording_iterator.h"

#include "engine/core/function.h"
#include "engine/vm/native_args.h"
#include "engine/vm/natives_registration.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vc::test {
namespace {

// Must equal the number in the native(310) declaration of Each in the source below, because the
// compiled call finds its native by that number.
constexpr int kRunEachNative = 310;

// Operators and the iterator with the numbers the VM registers them under.
const char* const kRunner = "class Runner expands Object;\n"
                            "var int Calls;\n"
                            "native(122) static final operator(24) bool == (string A, string B);\n"
                            "native(130) static final operator(30) bool && (bool A, skip bool B);\n"
                            "native(146) static final operator(20) int + (int A, int B);\n"
                            "native(152) static final operator(24) bool <= (int A, int B);\n"
                            "native(154) static final operator(24) bool == (int A, int B);\n"
                            "native(161) static final operator(34) int += (out int A, int B);\n"
                            "native(163) static final preoperator int ++ (out int A);\n"
                            "native(310) final iterator function Each(int Count, out int I);\n"
                            "function int Sum(int N) {\n"
                            "  local int I, Total;\n"
                            "  for (I = 1; I <= N; ++I)\n"
                            "    Total += I;\n"
                            "  return Total;\n"
                            "}\n"
                            "function bool Touch() { Calls += 1; return true; }\n"
                            "function bool Both(bool L) { return L && Touch(); }\n"
                            "function int Pick(string S) {\n"
                            "  switch (S) {\n"
                            "    case \"one\": return 1;\n"
                            "    case \"two\": return 2;\n"
                            "    default: return 7;\n"
                            "  }\n"
                            "}\n"
                            "function int Walk(int N) {\n"
                            "  local int I, Total;\n"
                            "  foreach Each(N, I) {\n"
                            "    if (I == 1) continue;\n"
                            "    if (I == 3) break;\n"
                            "    Total += I + 10;\n"
                            "  }\n"
                            "  return Total;\n"
                            "}\n"
                            "function int SetDefault(int A) {\n"
                            "  switch (A) {\n"
                            "    case 1: default.Calls = 3; break;\n"
                            "    default: default.Calls = 4;\n"
                            "  }\n"
                            "  return default.Calls;\n"
                            "}\n"
                            "function int Find(int N) {\n"
                            "  local int I;\n"
                            "  foreach Each(10, I)\n"
                            "    if (I == N) return I + 100;\n"
                            "  return 0;\n"
                            "}\n";

class RunCompiledTest : public PackageCompileTest {
protected:
    void SetUp() override {
        PackageCompileTest::SetUp();
        vm::registerScalarNatives();
        vm::registerStringNatives();
        vm::registerNative(kRunEachNative, recordingEach);
        // The list is a global that outlives each test, so values left by an earlier test have to
        // go.
        handedOut.clear();
        cls = compiler->addClass(kRunner, "Classes/Runner.vsc");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a class that
        // did not compile.
        ASSERT_TRUE(compile()) << testing::PrintToString(log);
        runner = types->instance(cls, "TheRunner");
    }

    // Calls the function with one argument and gives its 32-bit result.
    template <typename Fill> int32_t call(const char* function, Fill fill) {
        // field looks only through the class's own children, so the function must be declared in
        // Runner itself and not in a parent.
        ScriptCall call = ScriptCall::forFunction(runner, field<UFunction>(cls, function));
        // ASSERT_TRUE cannot be used here, as it needs a function that returns void.
        EXPECT_TRUE(call.valid());
        fill(call);
        call.invoke();
        int32_t result = 0;
        // Copies four bytes whatever the return type is. A function without a return value gives
        // 0, and a bool should only be compared with 0, since true may be any other value.
        if (call.returnAddress()) std::memcpy(&result, call.returnAddress(), sizeof result);
        return result;
    }
    int32_t calls() const {
        int32_t value = 0;
        // Reads the variable from the object itself, so the count adds up over all calls a test
        // makes.
        std::memcpy(&value, runner->propertyValue(Name("Calls"), 0), sizeof value);
        return value;
    }

    UClass* cls = nullptr;
    UObject* runner = nullptr;
};

TEST_F(RunCompiledTest, ForLoopSumsOneToN) {
    // With 0 the condition 1 <= 0 fails at once and Total keeps its initial zero. With 10 the sum
    // is 10 * 11 / 2 = 55.
    for (int32_t n : {0, 1, 10, 1000})
        EXPECT_EQ(call("Sum", [&](ScriptCall& c) { c.addInt(n); }), n * (n + 1) / 2) << n;
}

TEST_F(RunCompiledTest, AndSkipsItsRightSideWhenTheLeftIsFalse) {
    EXPECT_EQ(call("Both", [](ScriptCall& c) { c.addBool(false); }), 0);
    // Touch is the only function that changes Calls, so 0 proves that the right side never ran.
    EXPECT_EQ(calls(), 0);
    EXPECT_NE(call("Both", [](ScriptCall& c) { c.addBool(true); }), 0);
    EXPECT_EQ(calls(), 1);
}

TEST_F(RunCompiledTest, SwitchOnAString) {
    EXPECT_EQ(call("Pick", [](ScriptCall& c) { c.addString("two"); }), 2);
    // Strings compare without regard to case.
    EXPECT_EQ(call("Pick", [](ScriptCall& c) { c.addString("ONE"); }), 1);
    // No case matches, so control reaches the default label and gives 7.
    EXPECT_EQ(call("Pick", [](ScriptCall& c) { c.addString("three"); }), 7);
}

// "default." begins a statement inside a case; only "default:" is the label.
TEST_F(RunCompiledTest, ClassDefaultsAssignedInsideASwitch) {
    EXPECT_EQ(call("SetDefault", [](ScriptCall& c) { c.addInt(1); }), 3);
    // The first call left the class default at 3. This one takes the default label and overwrites
    // it with 4.
    EXPECT_EQ(call("SetDefault", [](ScriptCall& c) { c.addInt(2); }), 4);
}

TEST_F(RunCompiledTest, ForEachRunsTheBodyPerItemWithContinueBreakAndReturn) {
    // Items 0 and 2 are added; 1 is skipped by continue, 3 ends the loop.
    EXPECT_EQ(call("Walk", [](ScriptCall& c) { c.addInt(5); }), 10 + 12);
    // The iterator records a value before the body sees it, so 3 is listed although the body
    // breaks on it. Item 4 is never asked for.
    EXPECT_EQ(handedOut, (std::vector<int32_t>{0, 1, 2, 3}));
    handedOut.clear();
    EXPECT_EQ(call("Walk", [](ScriptCall& c) { c.addInt(0); }), 0);
    // With a count of 0 the first step already reports the end, so the body does not run.
    EXPECT_TRUE(handedOut.empty());
    // The return leaves the function from inside the loop: 4 + 100 = 104, after the items 0 to 4
    // were handed out.
    EXPECT_EQ(call("Find", [](ScriptCall& c) { c.addInt(4); }), 104);
    EXPECT_EQ(handedOut.size(), 5u);
    // 40 is beyond the ten items, so the loop ends by itself and the function goes on to return 0.
    EXPECT_EQ(call("Find", [](ScriptCall& c) { c.addInt(40); }), 0);
}

} // namespace
} // namespace vc::test
