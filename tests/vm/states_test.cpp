/*
 * Exercises the probe-name table and the state machine of script objects. gotoState enters a
 * state, fires EndState and BeginState and points the frame's code at a label; runStateCode then
 * executes from there until the code stops, suspends, fails or reaches a limit. The frame keeps
 * two things apart: state is the state the object is in, while node is the struct whose bytecode
 * is being run, and the two differ when a parent state supplies the label. Natives and event hooks
 * record their calls in seen, which the tests compare.
 */
#include "engine/vm/probes.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_warnings.h"
#include "tests/vm/call_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using Strings = std::vector<std::string>;

// An index of -1 marks a name without a probe bit. Case does not matter: Tick and tick both give
// 36.
TEST(ProbeTest, ProbeNamesHaveTheirBitNumbers) {
    struct Row {
        const char* name;
        int index;
    } rows[] = {{"Tick", 36},       {"tick", 36},     {"All", 63},     {"Spawned", 0}, {"Timer", 8},
                {"BeginState", 16}, {"EndState", 17}, {"Probe62", 62}, {"Foo", -1},    {"None", -1}};
    for (const Row& row : rows)
        EXPECT_EQ(probeIndex(Name(row.name)), row.index) << row.name;
}

// Many names that share table slots with probes: each probe keeps its own bit
// and no other name takes one.
TEST(ProbeTest, OnlyProbeNamesHaveBits) {
    // Counting the hits matters, because the loop skips names without a bit and would also pass if
    // no probe were found at all.
    int probes = 0;
    for (int i = 0; i < 64; ++i) {
        const int bit = probeIndex(Name("Probe" + std::to_string(i)));
        if (bit < 0) continue;
        EXPECT_EQ(bit, i);
        ++probes;
    }
    // Probe4, Probe5, Probe34, Probe39 and Probe48 .. Probe62.
    EXPECT_EQ(probes, 19);
    for (int i = 0; i < 2000; ++i)
        EXPECT_EQ(probeIndex(Name("NotAProbe" + std::to_string(i))), -1) << i;
    EXPECT_EQ(probeIndex(Name()), -1);
}

// States Alpha, Beta and Gamma whose code starts with count() at Begin and
// whose EndState and BeginState events are recorded.
class StateTest : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        hooked("EndState");
        hooked("BeginState");
        alpha = countingState("Alpha");
        beta = countingState("Beta");
        gamma = countingState("Gamma");
    }

    // Begin: count(); Stop
    UState* countingState(const char* name, UState* parent = nullptr) {
        // Begin sits at offset 0, so tests can compare the frame's code with the start of the
        // script after a jump to that label.
        UState* s = state(name, parent);
        Code c = code();
        c.native(kCountNative).op(Op::EndParms).op(Op::Stop);
        stateCode(s, c, {{"Begin", 0}});
        return s;
    }
    // Makes a state-changing call from inside the named event while the object is in `in`.
    void onEvent(const char* event, UState* in, std::function<void(UObject*)> action) {
        // The test on `in` keeps the action from firing again for the events of the change it
        // makes itself. With BeginState in Beta, the inner move to Gamma fires BeginState too, but
        // by then the state is Gamma and the action is skipped. The lambda copies its captures
        // because it outlives this call.
        seen.onHook = [=](UObject* object, UFunction* function) {
            if (function->name == Name(event) && object->stateFrame().state == in) action(object);
        };
    }
    StateFrame& frame() { return a->stateFrame(); }

    UState* alpha = nullptr;
    UState* beta = nullptr;
    UState* gamma = nullptr;
};

// Outside any state the frame's node is the class itself and code is null, so a jump to Begin
// finds no label.
TEST_F(StateTest, FrameStartsInNoStateOnTheClass) {
    EXPECT_EQ(a->stateName(), Name());
    EXPECT_FALSE(a->gotoLabel(Name("Begin")));
    ASSERT_NE(a->stateFrameData, nullptr);
    EXPECT_EQ(frame().object, a);
    EXPECT_EQ(frame().node, actor);
    EXPECT_EQ(frame().code, nullptr);
    EXPECT_FALSE(a->gotoLabel(Name("Begin")));
}

TEST_F(StateTest, EnteringAStateRunsTheEventsAndJumpsToBegin) {
    EXPECT_TRUE(a->gotoState(Name("Alpha"), Name()));
    EXPECT_TRUE(a->gotoState(Name("Beta"), Name()));
    // The first entry comes from no state, so it fires no EndState; leaving Alpha for Beta fires
    // EndState while the object still counts as being in Alpha.
    EXPECT_EQ(seen.hooked, (Strings{"Actor.BeginState A in Alpha", "Actor.EndState A in Alpha",
                                    "Actor.BeginState A in Beta"}));
    EXPECT_EQ(a->stateName(), Name("Beta"));
    EXPECT_EQ(frame().node, beta);
    EXPECT_EQ(frame().code, beta->script.data());
    EXPECT_TRUE(frame().stateChanged);
}

TEST_F(StateTest, ReenteringTheCurrentStateRestartsItsCodeWithoutEvents) {
    a->gotoState(Name("Alpha"), Name());
    seen.hooked.clear();
    // Code position, latent action and probe mask are all disturbed first, so that the checks
    // below prove re-entry resets each of them.
    frame().code = alpha->script.data() + 3;
    frame().latentAction = 4;
    a->disableProbe(Name("Timer"));
    EXPECT_TRUE(a->gotoState(Name("Alpha"), Name("Begin")));
    EXPECT_TRUE(seen.hooked.empty());
    EXPECT_EQ(frame().code, alpha->script.data());
    EXPECT_EQ(frame().latentAction, 0);
    EXPECT_EQ(frame().probeDisableMask, 0u);
}

// When an event handler changes state itself, the inner gotoState returns true and the outer one
// gives up and returns false. In the first row Beta is entered and left again for Gamma; in the
// second the change happens while leaving Alpha, so Beta is never entered.
TEST_F(StateTest, AChangeMadeByBeginStateOrEndStateWins) {
    struct Row {
        const char* event;
        UState* in;
        Strings events;
    } rows[] = {
        {"BeginState",
         beta,
         {"Actor.EndState A in Alpha", "Actor.BeginState A in Beta", "Actor.EndState A in Beta",
          "Actor.BeginState A in Gamma"}},
        // Already leaving Alpha, the inner change runs no second EndState.
        {"EndState", alpha, {"Actor.EndState A in Alpha", "Actor.BeginState A in Gamma"}},
    };
    for (const Row& row : rows) {
        a->gotoState(Name("Alpha"), Name());
        seen.hooked.clear();
        bool inner = false;
        onEvent(row.event, row.in,
                [&](UObject* object) { inner = object->gotoState(Name("Gamma"), Name()); });
        EXPECT_FALSE(a->gotoState(Name("Beta"), Name()));
        // The hook refers to this iteration's `inner`, so it is removed before the cleanup at the
        // end of the row.
        seen.onHook = nullptr;
        EXPECT_TRUE(inner);
        EXPECT_EQ(seen.hooked, row.events);
        EXPECT_EQ(a->stateName(), Name("Gamma"));
        // Gamma's own label jump stands; Beta's never happens.
        EXPECT_EQ(frame().node, gamma);
        EXPECT_EQ(frame().code, gamma->script.data());
        // Back to no state, so that the next row enters Alpha afresh. The events this fires are
        // dropped by the clear after that entry.
        a->gotoState(Name(), Name());
    }
}

// The nested request to leave must not fire EndState again, or the handler would call itself
// without end. Both calls return false because no state is entered, and inEndState must be down
// again afterwards.
TEST_F(StateTest, LeavingEveryStateFromWithinEndStateRunsEndStateOnce) {
    a->gotoState(Name("Alpha"), Name());
    seen.hooked.clear();
    onEvent("EndState", alpha, [](UObject* object) { EXPECT_FALSE(object->gotoState(Name(), Name())); });
    EXPECT_FALSE(a->gotoState(Name(), Name()));
    EXPECT_EQ(seen.hooked, Strings{"Actor.EndState A in Alpha"});
    EXPECT_EQ(a->stateName(), Name());
    EXPECT_EQ(frame().node, actor);
    EXPECT_EQ(frame().code, nullptr);
    EXPECT_FALSE(frame().inEndState);
}

TEST_F(StateTest, AStateChangeEnablesDisabledProbesAgain) {
    a->gotoState(Name("Alpha"), Name());
    a->disableProbe(Name("Timer"));
    // This name has no probe bit, so the mask ends up holding Timer's bit 8 alone, the value 256.
    a->disableProbe(Name("NotAProbe"));
    EXPECT_FALSE(a->isProbing(Name("Timer")));
    EXPECT_EQ(frame().probeDisableMask, uint64_t(1) << 8);
    a->gotoState(Name("Beta"), Name());
    EXPECT_TRUE(a->isProbing(Name("Timer")));
}

// An unknown name acts like a request for no state: EndState runs, the object returns to its class
// and the result is false.
TEST_F(StateTest, UnknownStatesLeaveTheStateAndAutoFindsTheClassesAutoState) {
    a->gotoState(Name("Alpha"), Name());
    seen.hooked.clear();
    EXPECT_FALSE(a->gotoState(Name("Nowhere"), Name()));
    EXPECT_EQ(seen.hooked, Strings{"Actor.EndState A in Alpha"});
    EXPECT_EQ(a->stateName(), Name());
    EXPECT_EQ(frame().node, actor);

    actor->autoState = gamma;
    EXPECT_TRUE(a->gotoState(Name("Auto"), Name()));
    EXPECT_EQ(a->stateName(), Name("Gamma"));
    // A label the state chain lacks: entered, but no code to run.
    EXPECT_TRUE(a->gotoState(Name("Beta"), Name("Nowhere")));
    EXPECT_EQ(frame().code, nullptr);
}

TEST_F(StateTest, StateCodeStopsAfterFiveStateChanges) {
    // Alpha: goto('Beta'); Beta: goto('Alpha')
    for (auto [from, to] : {std::pair{alpha, "Beta"}, std::pair{beta, "Alpha"}}) {
        Code c = code();
        c.native(kGotoNative).nameConst(to).op(Op::EndParms).op(Op::Stop);
        stateCode(from, c, {{"Begin", 0}});
    }
    // Starting in Alpha, five changes go Beta, Alpha, Beta, Alpha, Beta, and the run stops there.
    // The second run begins in Beta and by the same odd count ends in Alpha, with ten gotos in
    // total.
    a->gotoState(Name("Alpha"), Name());
    a->runStateCode();
    EXPECT_EQ(seen.gotos, 5);
    EXPECT_EQ(a->stateName(), Name("Beta"));
    a->runStateCode();
    EXPECT_EQ(seen.gotos, 10);
    EXPECT_EQ(a->stateName(), Name("Alpha"));
    // Being cut short by the limit must still clear the running flag and the current frame.
    EXPECT_FALSE(frame().running);
    EXPECT_EQ(vm::registry().currentFrame, nullptr);
}

TEST_F(StateTest, LatentNativeSuspendsStateCodeUntilItsPollEndsIt) {
    // Begin: sleep(); count(); Stop
    Code c = code();
    c.native(kLatentNative).op(Op::EndParms).native(kCountNative).op(Op::EndParms).op(Op::Stop);
    stateCode(alpha, c, {{"Begin", 0}});
    seen.latentTicks = 2;
    a->gotoState(Name("Alpha"), Name());
    a->runStateCode();
    EXPECT_EQ(frame().latentAction, kLatentAction);
    EXPECT_EQ(seen.counted, 0);
    // While the latent action is pending, runStateCode does not move past sleep(). Two polls use
    // up the two latentTicks, and the next run goes on to count().
    for (int tick = 0; tick < 2; ++tick) {
        a->runStateCode();
        EXPECT_EQ(seen.counted, 0);
        pollLatent(a);
    }
    EXPECT_EQ(frame().latentAction, 0);
    a->runStateCode();
    EXPECT_EQ(seen.counted, 1);
    EXPECT_EQ(frame().code, nullptr);
}

// Child has no code of its own, so Begin is found in Alpha. The node follows the code to Alpha
// while the state stays Child.
TEST_F(StateTest, LabelOfAParentStateRunsItsCodeInTheChildState) {
    UState* child = state("Child", alpha);
    EXPECT_TRUE(a->gotoState(Name("Child"), Name()));
    EXPECT_EQ(frame().state, child);
    EXPECT_EQ(frame().node, alpha);
    a->runStateCode();
    EXPECT_EQ(seen.counted, 1);
    EXPECT_EQ(a->stateName(), Name("Child"));
}

TEST_F(StateTest, ErrorInStateCodeIsPrintedAndTheCodeAbandoned) {
    Code c = code();
    c.native(kCountNative).op(Op::EndParms).token(0x03);
    stateCode(alpha, c, {{"Begin", 0}});
    a->gotoState(Name("Alpha"), Name());
    // A frame that is already current stands in for an enclosing call. The failed run must put it
    // back instead of leaving its own frame or null.
    Frame outer;
    vm::registry().currentFrame = &outer;
    EXPECT_EQ(stderrOf([&] { a->runStateCode(); }),
              "script error in state code of A: unknown bytecode token 3 in TestPackage.Actor.Alpha\n");
    EXPECT_EQ(seen.counted, 1);
    EXPECT_EQ(frame().code, nullptr);
    EXPECT_EQ(a->stateName(), Name("Alpha"));
    EXPECT_FALSE(frame().running);
    EXPECT_EQ(vm::registry().currentFrame, &outer);
}

// Going to a label is state code's jump: code that keeps going back to its
// own label, by the GotoLabel token or by entering its own state again, ends
// as a runaway loop instead of holding the tick for ever.
TEST_F(StateTest, StateCodeGoingBackToItsLabelEndsAsARunawayLoop) {
    struct Row {
        const char* what;
        std::function<void(Code&)> back;
    };
    const Row rows[] = {
        {"goto 'Begin'", [](Code& c) { c.op(Op::GotoLabel).nameConst("Begin"); }},
        {"goto('Alpha')", [](Code& c) { c.native(kGotoNative).nameConst("Alpha").op(Op::EndParms); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Begin: count(); <back>; Stop
        Code c = code();
        c.native(kCountNative).op(Op::EndParms);
        row.back(c);
        c.op(Op::Stop);
        stateCode(alpha, c, {{"Begin", 0}});
        seen.counted = 0;
        a->gotoState(Name("Alpha"), Name());
        // Starting 100 below the limit keeps the test short. Each jump back adds one: the
        // hundredth reaches the limit and the next exceeds it, so count() has run 101 times.
        // Entering the same state again is not held to the limit of five state changes, so the
        // second row ends the same way.
        vm::registry().runawayCount = vm::kRunawayLimit - 100;
        EXPECT_EQ(stderrOf([&] { a->runStateCode(); }),
                  "script error in state code of A: Runaway loop detected (over 10000000 iterations)\n");
        EXPECT_EQ(seen.counted, 101);
        EXPECT_EQ(frame().code, nullptr);
        EXPECT_FALSE(frame().running);
    }
}

TEST_F(StateTest, GotoLabelTokenMovesTheStateCode) {
    // Begin: goto 'Later'; count(); Later: after(); Stop
    Code c = code();
    c.op(Op::GotoLabel).nameConst("Later").native(kCountNative).op(Op::EndParms);
    // Taken between the two calls, this is the offset of after(), where the label Later must
    // point.
    const size_t later = c.offset();
    c.native(kAfterNative).op(Op::EndParms).op(Op::Stop);
    stateCode(alpha, c, {{"Begin", 0}, {"Later", later}});
    a->gotoState(Name("Alpha"), Name());
    a->runStateCode();
    EXPECT_EQ(seen.counted, 0);
    EXPECT_EQ(seen.after, 1);
}

// A label table is a run of name and offset pairs placed after the code, closed by a zero pair or
// by the end of the script. A truncated entry is not found. An offset outside the script, such as
// 999, spoils the whole table: Here is refused although its own offset 0 is good.
TEST_F(StateTest, LabelTableIsReadOnlyInsideTheCode) {
    a->gotoState(Name("Alpha"), Name());
    struct Row {
        const char* what;
        std::function<void(Code&)> table;
        bool found;
    } rows[] = {
        {"a good table", [](Code& c) { c.name("Other").i32(0).name("Here").i32(0).i32(0).i32(0); }, true},
        {"no end pair", [](Code& c) { c.name("Other").i32(0).name("Here").i32(0); }, true},
        {"cut off", [](Code& c) { c.name("Other").i32(0).name("Here"); }, false},
        {"target outside", [](Code& c) { c.name("Other").i32(999).name("Here").i32(0).i32(0).i32(0); },
         false},
    };
    for (const Row& row : rows) {
        Code c = code();
        c.op(Op::Stop);
        const size_t table = c.offset();
        row.table(c);
        alpha->script = c.bytes();
        alpha->labelTableOffset = uint16_t(table);
        EXPECT_EQ(a->gotoLabel(Name("Here")), row.found) << row.what;
        EXPECT_FALSE(a->gotoLabel(Name("Missing"))) << row.what;
        // A table that starts at the very end of the script has no room for an entry, so no label
        // is found.
        alpha->labelTableOffset = uint16_t(alpha->script.size());
        EXPECT_FALSE(a->gotoLabel(Name("Here"))) << row.what;
    }
}

TEST_F(StateTest, RestoredFrameTakesAClassForNoState) {
    b->restoreStateFrame(nullptr, alpha, 0);
    EXPECT_EQ(b->stateFrameData, nullptr);
    // Where Alpha's Stop statement starts, after count().
    Code call = code();
    // Assembles the same call that countingState emits and measures it, so the offset of Stop does
    // not depend on how many bytes a native call takes.
    call.native(kCountNative).op(Op::EndParms);
    const int32_t stop = int32_t(call.offset());

    // A class given as the state means no state, yet code may still resume in Alpha. An offset
    // equal to the script size, or -1, leaves code null. Without a code node, the node falls back
    // to the state and the offset 3 is ignored.
    struct Row {
        UState* state;
        UStruct* codeNode;
        int32_t offset;
        Name stateName;
        UStruct* node;
        const uint8_t* code;
    } rows[] = {
        {actor, alpha, stop, Name(), alpha, alpha->script.data() + stop},
        {beta, alpha, 0, Name("Beta"), alpha, alpha->script.data()},
        {beta, alpha, int32_t(alpha->script.size()), Name("Beta"), alpha, nullptr},
        {beta, alpha, -1, Name("Beta"), alpha, nullptr},
        {beta, nullptr, 3, Name("Beta"), beta, nullptr},
    };
    for (const Row& row : rows) {
        a->restoreStateFrame(row.state, row.codeNode, row.offset);
        EXPECT_EQ(a->stateName(), row.stateName);
        EXPECT_EQ(frame().node, row.node);
        EXPECT_EQ(frame().code, row.code);
    }
    // A resume point inside the call is refused and the frame stays as it was.
    EXPECT_THROW(a->restoreStateFrame(actor, alpha, 1), std::runtime_error);
    // These are the values left by the last row, which shows that the refused restore changed
    // nothing.
    EXPECT_EQ(a->stateName(), Name("Beta"));
    EXPECT_EQ(frame().node, beta);
}

} // namespace
} // namespace vc::test
