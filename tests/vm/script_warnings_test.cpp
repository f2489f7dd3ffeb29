/*
 * Checks the exact text and the limits of what the script machine reports: warnings, critical
 * errors and call tracing, plus the reset of the runaway count and call depth. The fixture builds
 * an Actor class with one function and one state; the tests then make a reporting call inside
 * stderrOf, or through the critical handler that VmTest installs, and compare the output. The
 * warning count is not reset by SetUp, so the test of the printing limit measures from wherever
 * the count stands.
 */
#include "engine/vm/script_warnings.h"

#include "engine/core/function.h"
#include "tests/vm/vm_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace vc::test {
namespace {

// Reads just the end of the parameter list, so a traced call to it adds no output beyond the trace
// line.
void quietNative(UObject*, Frame& frame, void*) {
    frame.endParms();
}

class WarningsTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        actor = types.cls("Actor").link();
        self = types.instance(actor, "A1");
        tick = types.function("Tick", actor).link();
        // Forty bytes leave room for the critical-error row at offset 26, which is printed in
        // hexadecimal as 001A.
        tick->script.assign(40, uint8_t(Op::Nothing));
        idle = types.state("Idle", actor).link();
    }
    UClass* actor = nullptr;
    UObject* self = nullptr;
    UFunction* tick = nullptr;
    UState* idle = nullptr;
};

TEST_F(WarningsTest, WarningNamesTheObjectAndTheNode) {
    Frame frame{self, tick};
    EXPECT_EQ(stderrOf([&] { frame.scriptWarning("accessed None"); }),
              "script warning: accessed None (A1 in TestPackage.Actor.Tick)\n");
    Frame bare;
    EXPECT_EQ(stderrOf([&] { bare.scriptWarning("odd"); }), "script warning: odd (? in ?)\n");
}

TEST_F(WarningsTest, OnlyTheFirst2001WarningsArePrinted) {
    Frame frame;
    const int32_t start = vm::scriptWarningCount();
    ASSERT_LT(start, 2000) << "needs a process that has issued fewer than 2000 warnings";
    const std::string filler = stderrOf([&] {
        // Brings the count to exactly 2000 whatever it was before. The next warning is number 2001
        // and still prints; number 2002 is silent but counted.
        while (vm::scriptWarningCount() < 2000)
            frame.scriptWarning("filler");
    });
    EXPECT_EQ(std::count(filler.begin(), filler.end(), '\n'), 2000 - start);
    EXPECT_EQ(stderrOf([&] { frame.scriptWarning("last"); }), "script warning: last (? in ?)\n");
    EXPECT_EQ(stderrOf([&] { frame.scriptWarning("silent"); }), "");
    EXPECT_EQ(vm::scriptWarningCount(), 2002);
}

TEST_F(WarningsTest, CriticalErrorTextShowsWhereTheCodeStands) {
    struct Row {
        bool withObject;
        UStruct* node;
        ptrdiff_t offset; // -1: code null
        const char* expected;
    } rows[] = {
        {true, tick, 26, "Actor TestPackage.A1 (Function TestPackage.Actor.Tick:001A) boom"},
        {true, tick, -1, "Actor TestPackage.A1 (Function TestPackage.Actor.Tick:0000) boom"},
        {true, idle, -1, "Actor TestPackage.A1 (State TestPackage.Actor.Idle:0000) boom"},
        {true, actor, -1, "Actor TestPackage.A1 (State TestPackage.Actor:0000) boom"},
        {true, nullptr, -1, "Actor TestPackage.A1 boom"},
        {false, tick, 0, "None (Function TestPackage.Actor.Tick:0000) boom"},
        {false, nullptr, -1, "None boom"},
    };
    for (const Row& row : rows) {
        criticalErrors.clear();
        Frame frame{row.withObject ? self : nullptr, row.node};
        // A negative offset leaves code null, which the text shows as 0000, the same as code at
        // the first byte.
        if (row.offset >= 0) frame.code = row.node->script.data() + row.offset;
        frame.criticalError("boom");
        EXPECT_EQ(criticalErrors, std::vector<std::string>{row.expected});
    }
}

// Uses no fixture, because VmTest::SetUp would replace the default handler with one that records
// the message and returns.
TEST(WarningsDeathTest, DefaultCriticalHandlerPrintsAndExits) {
    EXPECT_EXIT(Frame{}.criticalError("Assertion failed, line 7"), ::testing::ExitedWithCode(1),
                "Critical Error: None Assertion failed, line 7");
}

TEST_F(WarningsTest, EmptyTraceVariableTurnsTracingOnAndIndentsByDepth) {
    setenv("VC_TRACE", "", 1);
    UFunction* spin = types.function("Spin", actor, FunctionFlags::Native).link();
    // The number 230 ties three things together: spin's index, the registered function and the
    // token in the call below.
    spin->nativeIndex = 230;
    vm::registerNative(230, quietNative);
    vm::resolveNative(spin);
    Code call = code();
    call.native(230).op(Op::EndParms);

    // Each level of depth indents by two spaces, so depth 2 gives four.
    vm::registry().callDepth = 2;
    EXPECT_EQ(stderrOf([&] { eval(call, nullptr, self); }), "    native A1.TestPackage.Actor.Spin\n");
    vm::registry().callDepth = 0;
    EXPECT_EQ(stderrOf([&] { eval(call, nullptr, nullptr); }), "native None.TestPackage.Actor.Spin\n");
    // No function: nothing to report.
    EXPECT_EQ(stderrOf([&] { vm::trace("call", self, nullptr); }), "");
}

TEST_F(WarningsTest, TracingIsOffWithoutTheVariable) {
    UFunction* spin = types.function("Spin", actor, FunctionFlags::Native).link();
    EXPECT_EQ(stderrOf([&] { vm::trace("native", self, spin); }), "");
}

TEST_F(WarningsTest, ResetTickCountersClearsRunawayCountAndDepth) {
    vm::registry().runawayCount = 12;
    vm::registry().callDepth = 3;
    vm::resetTickCounters();
    EXPECT_EQ(vm::registry().runawayCount, 0);
    EXPECT_EQ(vm::registry().callDepth, 0);
}

} // namespace
} // namespace vc::test
