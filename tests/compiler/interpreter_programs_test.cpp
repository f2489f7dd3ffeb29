/*
 * Compiles one script class and runs its functions and state code through the interpreter,
 * comparing return values, the member variables they change and the numbers the iterator hands
 * out. SetUp registers the natives, compiles kPrograms and makes one object for the test to work
 * on. The table test calls functions by name through ScriptCall, while the state test drives
 * runStateCode by hand and ends each latent action itself. The script adds to Calls inside its
 * bodies, so a body run too often or too seldom shows even when the result is right.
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
#include <string>
#include <vector>

namespace vc::test {
namespace {

// Small compiled programs run through the interpreter, each checked for its
// result and for what it leaves behind, so that no shortcut of the token loop
// gives another answer than the general path.

constexpr int kEachNative = 311;
// Serves twice: as the number the script declares in native(312), and as the non-zero latentAction
// value that marks a wait in progress.
constexpr int kWaitNative = 312;

// Wait(): a latent action that lasts until the test ends it.
void waitNative(UObject* object, Frame& frame, void*) {
    // Wait declares no parameters, so closing the list is all the argument handling there is.
    frame.endParms();
    // The native itself returns at once. What holds the state code is this field, until something
    // sets it back to 0.
    object->stateFrame().latentAction = kWaitNative;
}

// The native numbers here must agree with the ones registered in SetUp; 311 and 312 belong to this
// test, the lower ones to the operators the programs use. FloatSteps returns only its loop
// counter, so its float result has to be read from Level. In Walk, continue comes before Calls is
// raised, so index 1 is handed out but not counted.
const char* const kPrograms =
    "class Programs expands Object;\n"
    "var int Calls;\n"
    "var float Level;\n"
    "native(122) static final operator(24) bool == (string A, string B);\n"
    "native(144) static final operator(16) int * (int A, int B);\n"
    "native(145) static final operator(16) int / (int A, int B);\n"
    "native(146) static final operator(20) int + (int A, int B);\n"
    "native(147) static final operator(20) int - (int A, int B);\n"
    "native(150) static final operator(24) bool < (int A, int B);\n"
    "native(152) static final operator(24) bool <= (int A, int B);\n"
    "native(154) static final operator(24) bool == (int A, int B);\n"
    "native(161) static final operator(34) int += (out int A, int B);\n"
    "native(163) static final preoperator int ++ (out int A);\n"
    "native(171) static final operator(16) float * (float A, float B);\n"
    "native(174) static final operator(20) float + (float A, float B);\n"
    "native(311) final iterator function Each(int Count, out int I);\n"
    "native(312) final latent function Wait();\n"
    // Loops.
    "function int WhileSquares(int N) {\n"
    "  local int I, T;\n"
    "  while (I < N) { T += I * I; ++I; Calls += 1; }\n"
    "  return T;\n"
    "}\n"
    "function int DoUntil(int N) {\n"
    "  local int I;\n"
    "  do { I += 3; Calls += 1; } until (N <= I);\n"
    "  return I;\n"
    "}\n"
    "function int FloatSteps(int N) {\n"
    "  local int I;\n"
    "  Level = 1.0;\n"
    "  for (I = 0; I < N; ++I) Level = Level * 2.0 + 0.5;\n"
    "  return I;\n"
    "}\n"
    // Nested calls, recursion and out parameters.
    "function int Fact(int N) { Calls += 1; if (N <= 1) return 1; return N * Fact(N - 1); }\n"
    "function Split(int N, out int Tens, out int Ones) { Tens = N / 10; Ones = N - Tens * 10; Calls += 1; }\n"
    "function int Swapped(int N) { local int T, O; Split(N, T, O); return O * 10 + T; }\n"
    "function AddTo(out int X, int By) { X += By; Calls += 1; }\n"
    "function int Twice(int A) { return A * 2; }\n"
    "function int Chain(int N) { local int X; X = N; AddTo(X, 1); AddTo(X, Twice(X)); return X; }\n"
    // Switches.
    "function int Grade(int N) {\n"
    "  switch (N) {\n"
    "    case 0: return 10;\n"
    "    case 1:\n"
    "    case 2: return 20;\n"
    "    case 3: Calls += 1;\n"
    "    default: return 30;\n"
    "  }\n"
    "}\n"
    "function int Word(string S) {\n"
    "  switch (S) {\n"
    "    case \"alpha\": Calls += 1; return 1;\n"
    "    case \"Beta\": return 2;\n"
    "    default: return 9;\n"
    "  }\n"
    "}\n"
    // ForEach over the recording iterator.
    "function int Walk(int N) {\n"
    "  local int I, Total;\n"
    "  foreach Each(N, I) {\n"
    "    if (I == 1) continue;\n"
    "    if (I == 4) break;\n"
    "    Total += I * 10;\n"
    "    Calls += 1;\n"
    "  }\n"
    "  return Total;\n"
    "}\n"
    // Latent state code.
    "state Counting {\n"
    "Begin:\n"
    "  Calls += 1;\n"
    "  Wait();\n"
    "  Calls += 10;\n"
    "  Wait();\n"
    "  Calls += 100;\n"
    "  Stop;\n"
    "}\n";

// GoogleTest builds the fixture anew for each test, so both tests start from a freshly made object
// whose Calls is still 0; the state test relies on that for its totals.
class InterpreterProgramsTest : public PackageCompileTest {
protected:
    void SetUp() override {
        PackageCompileTest::SetUp();
        vm::registerScalarNatives();
        vm::registerStringNatives();
        vm::registerNative(kEachNative, recordingEach);
        vm::registerNative(kWaitNative, waitNative);
        // The iterator's record lives outside this fixture, so numbers left by an earlier test
        // have to be dropped.
        handedOut.clear();
        cls = compiler->addClass(kPrograms, "Classes/Programs.vsc");
        // A failed compile prints the log and leaves SetUp before the object is made. GoogleTest
        // then skips the test body, so no test runs with a null object.
        ASSERT_TRUE(compile()) << testing::PrintToString(log);
        object = types->instance(cls, "ThePrograms");
    }

    // Copies the raw bytes of element 0 of the property, so T must have the size and layout of the
    // script type: int32_t for int, float for float.
    template <typename T> T member(const char* name) const {
        T value{};
        std::memcpy(&value, object->propertyValue(Name(name), 0), sizeof value);
        return value;
    }

    UClass* cls = nullptr;
    UObject* object = nullptr;
};

TEST_F(InterpreterProgramsTest, ProgramsGiveTheirResultsAndSideEffects) {
    struct Case {
        const char* function;
        int32_t intArgument;
        const char* stringArgument; // used instead of the int when set
        int32_t result;
        int32_t calls;
        std::vector<int32_t> handedOut;
    };
    // Some rows worked out: WhileSquares(1000) is 999 * 1000 * 1999 / 6 = 332833500, which still
    // fits an int32. DoUntil(10) steps through 3, 6, 9, 12 and so runs four times, and DoUntil(0)
    // still runs once because the test comes last. Walk(9) receives 0 to 4: 1 is skipped, 4
    // breaks, and 0, 2 and 3 give 0 + 20 + 30 with three counts.
    const Case cases[] = {
        {"WhileSquares", 0, nullptr, 0, 0, {}},
        {"WhileSquares", 5, nullptr, 0 + 1 + 4 + 9 + 16, 5, {}},
        {"WhileSquares", 1000, nullptr, 332833500, 1000, {}},
        {"DoUntil", 0, nullptr, 3, 1, {}},
        {"DoUntil", 10, nullptr, 12, 4, {}},
        {"FloatSteps", 3, nullptr, 3, 0, {}},
        {"Fact", 1, nullptr, 1, 1, {}},
        {"Fact", 10, nullptr, 3628800, 10, {}},
        {"Swapped", 47, nullptr, 74, 1, {}},
        {"Swapped", 5, nullptr, 50, 1, {}},
        // X = 7; X += 1 -> 8; X += Twice(8) -> 24.
        {"Chain", 7, nullptr, 24, 2, {}},
        {"Grade", 0, nullptr, 10, 0, {}},
        {"Grade", 2, nullptr, 20, 0, {}},
        {"Grade", 3, nullptr, 30, 1, {}}, // falls through into default
        {"Grade", -4, nullptr, 30, 0, {}},
        {"Word", 0, "ALPHA", 1, 1, {}}, // strings compare without regard to case
        {"Word", 0, "beta", 2, 0, {}},
        {"Word", 0, "gamma", 9, 0, {}},
        {"Walk", 3, nullptr, 0 + 20, 2, {0, 1, 2}},
        {"Walk", 9, nullptr, 0 + 20 + 30, 3, {0, 1, 2, 3, 4}},
        {"Walk", 0, nullptr, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.intArgument));
        // Calls belongs to the one object shared by all cases, so it must start from 0 each time.
        // Level is left alone: only FloatSteps writes it, and its value has to last until the
        // check after the loop.
        std::memset(object->propertyValue(Name("Calls"), 0), 0, sizeof(int32_t));
        handedOut.clear();
        ScriptCall call = ScriptCall::forFunction(object, field<UFunction>(cls, c.function));
        ASSERT_TRUE(call.valid());
        if (c.stringArgument)
            call.addString(c.stringArgument);
        else
            call.addInt(c.intArgument);
        call.invoke();
        int32_t result = 0;
        // A fatal check, because the copy below would otherwise read from a null address.
        ASSERT_NE(call.returnAddress(), nullptr);
        std::memcpy(&result, call.returnAddress(), sizeof result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(member<int32_t>("Calls"), c.calls);
        EXPECT_EQ(handedOut, c.handedOut);
    }
    // FloatSteps(3): 1 -> 2.5 -> 5.5 -> 11.5, exact in floats.
    EXPECT_EQ(member<float>("Level"), 11.5f);
}

TEST_F(InterpreterProgramsTest, LatentStateCodeWaitsAndResumesWhereItStopped) {
    object->gotoState(Name("Counting"), Name());
    StateFrame& frame = object->stateFrame();
    // The running totals after each stretch of state code: 1, then 1 + 10, then 1 + 10 + 100.
    const int32_t expected[] = {1, 11, 111};
    for (int32_t calls : expected) {
        object->runStateCode();
        EXPECT_EQ(member<int32_t>("Calls"), calls);
        // A tick while the action lasts runs nothing.
        object->runStateCode();
        EXPECT_EQ(member<int32_t>("Calls"), calls);
        // Ends the wait as a finished action would, so the next pass goes on after that Wait(). In
        // the third pass the code has already stopped, and no wait is left to end.
        frame.latentAction = 0;
    }
    // Stop leaves no position to resume from.
    EXPECT_EQ(frame.code, nullptr);
}

} // namespace
} // namespace vc::test
