/*
 * Calls the state natives by number from freshly built bytecode and checks what they do to an
 * actor's state, code pointer, latent action, probes and recorded events. SetUp registers the
 * natives and gives the actor class its states; each test then puts actor a into a state directly,
 * runs the native through call(), and reads the result back from a and its state frame. The
 * recorded events live in seen.hooked, which tests clear once the starting state is reached,
 * because entering it is recorded as well. Actor b is never put into a state, so it stands for an
 * object without a state frame.
 */
#include "engine/vm/natives_registration.h"
#include "tests/vm/call_fixture.h"
#include "tests/vm/natives_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vc::test {
namespace {

using Strings = std::vector<std::string>;

// Native numbers as the calling bytecode spells them; they have to agree with the numbers the
// natives are registered under.
constexpr int kGotoState = 113;
constexpr int kEnableProbe = 117;
constexpr int kDisableProbe = 118;
constexpr int kIsInState = 281;
constexpr int kGetStateName = 284;

// Writes Op::Nothing in the argument's place, which marks it as omitted while still allowing a
// later argument to follow.
Arg nothingArg() {
    return [](Code& c) { c.op(Op::Nothing); };
}

// Actor states Alpha and Beta ("Begin: count(); Later: after(); Stop"), Child
// extending Alpha, with their BeginState and EndState events recorded.
class StateNativesTest : public CallTest {
protected:
    // The base fixture goes first, and alpha has to exist before child, which takes it as its
    // parent.
    void SetUp() override {
        CallTest::SetUp();
        vm::registerStateNatives();
        hooked("EndState");
        hooked("BeginState");
        alpha = labelledState("Alpha");
        beta = labelledState("Beta");
        child = state("Child", alpha);
    }

    // The offset of Later is taken after the first call has been written, so the label lands
    // exactly on the second call. That call begins at offset 2, the number the tests below use for
    // Later, while Begin is 0.
    UState* labelledState(const char* name) {
        UState* s = state(name);
        Code c = code();
        c.native(kCountNative).op(Op::EndParms);
        const size_t later = c.offset();
        c.native(kAfterNative).op(Op::EndParms).op(Op::Stop);
        stateCode(s, c, {{"Begin", 0}, {"Later", later}});
        return s;
    }

    // Calls native `number` on `self` and returns its result as an int.
    int32_t call(UObject* self, int number, const std::vector<Arg>& args) {
        // callArg returns a function that writes the call, which is applied to the new code at
        // once. The result is read as 32 bits, so bools arrive as 0 or 1 and names as their index.
        Code c = code();
        callArg(number, args)(c);
        return evalAs<int32_t>(c, self);
    }
    StateFrame& frame() { return a->stateFrame(); }

    UState* alpha = nullptr;
    UState* beta = nullptr;
    UState* child = nullptr;
};

TEST_F(StateNativesTest, GotoStateWithoutParametersRestartsBeginWithoutEvents) {
    a->gotoState(Name("Alpha"), Name());
    a->disableProbe(Name("Timer"));
    seen.hooked.clear();
    // Offset 2 is the label Later. Moving the code there and setting a latent action gives the
    // restart something to undo, since the actor would otherwise already stand at Begin.
    frame().code = alpha->script.data() + 2;
    frame().latentAction = 4;

    call(a, kGotoState, {});
    EXPECT_TRUE(seen.hooked.empty());
    EXPECT_EQ(a->stateName(), Name("Alpha"));
    EXPECT_EQ(frame().code, alpha->script.data());
    EXPECT_EQ(frame().latentAction, 0);
    // The state was not entered again, so its disabled probes stay disabled.
    EXPECT_FALSE(a->isProbing(Name("Timer")));
}

TEST_F(StateNativesTest, GotoStateRows) {
    // The row that passes "None" relies on that text giving the empty name.
    ASSERT_TRUE(Name("None").isNone());
    struct Row {
        const char* what;
        const char* from; // null: no state
        std::vector<Arg> args;
        Name state;
        Strings events;
        // Offset into the script of the state expected afterwards: 0 is Begin and 2 is Later.
        int codeOffset; // -1: no code
    } rows[] = {
        {"same state, a label", "Alpha", {nameArg("Alpha"), nameArg("Later")}, Name("Alpha"), {}, 2},
        {"omitted state, a label", "Alpha", {nothingArg(), nameArg("Later")}, Name("Alpha"), {}, 2},
        {"another state",
         "Alpha",
         {nameArg("Beta")},
         Name("Beta"),
         {"Actor.EndState A in Alpha", "Actor.BeginState A in Beta"},
         0},
        {"another state, a label",
         "Alpha",
         {nameArg("Beta"), nameArg("Later")},
         Name("Beta"),
         {"Actor.EndState A in Alpha", "Actor.BeginState A in Beta"},
         2},
        {"None leaves the state", "Alpha", {nameArg("None")}, Name(), {"Actor.EndState A in Alpha"}, -1},
        {"no state, no parameters", nullptr, {}, Name(), {}, -1},
        {"no state to a state",
         nullptr,
         {nameArg("Alpha")},
         Name("Alpha"),
         {"Actor.BeginState A in Alpha"},
         0},
    };
    // The actor is shared by the rows, so each one first moves it to its own starting state and
    // drops the events of that move.
    for (const Row& row : rows) {
        a->gotoState(row.from ? Name(row.from) : Name(), Name());
        seen.hooked.clear();
        call(a, kGotoState, row.args);
        EXPECT_EQ(seen.hooked, row.events) << row.what;
        EXPECT_EQ(a->stateName(), row.state) << row.what;
        // With no expected state this picks alpha, which does no harm: such rows have offset -1
        // and compare against null.
        const UState* codeState = row.state == Name("Beta") ? beta : alpha;
        EXPECT_EQ(frame().code, row.codeOffset < 0 ? nullptr : codeState->script.data() + row.codeOffset)
            << row.what;
    }
}

// The null stateFrameData shows that the call did not create a frame for an actor that had none.
TEST_F(StateNativesTest, GotoStateWithoutParametersOutsideAStateDoesNothing) {
    call(b, kGotoState, {});
    EXPECT_EQ(b->stateFrameData, nullptr);
    EXPECT_TRUE(seen.hooked.empty());
}

TEST_F(StateNativesTest, IsInStateFollowsTheParentStates) {
    EXPECT_EQ(call(b, kIsInState, {nameArg("Alpha")}), 0);
    EXPECT_EQ(b->stateFrameData, nullptr);

    ASSERT_TRUE(a->gotoState(Name("Child"), Name()));
    struct Row {
        const char* name;
        // Child matches itself and its parent Alpha, found here in lower case because names ignore
        // case. Actor is the class and not a state, so it gives 0.
        int32_t expected;
    } rows[] = {{"Child", 1}, {"alpha", 1}, {"Beta", 0}, {"Actor", 0}, {"None", 0}};
    for (const Row& row : rows)
        EXPECT_EQ(call(a, kIsInState, {nameArg(row.name)}), row.expected) << row.name;

    // Unlike b above, a has been in a state before and has left it.
    a->gotoState(Name(), Name());
    EXPECT_EQ(call(a, kIsInState, {nameArg("Alpha")}), 0);
}

TEST_F(StateNativesTest, GetStateNameIsNoneWithoutAState) {
    EXPECT_EQ(uint32_t(call(b, kGetStateName, {})), Name().index());
    a->gotoState(Name("Child"), Name());
    EXPECT_EQ(uint32_t(call(a, kGetStateName, {})), Name("Child").index());
}

TEST_F(StateNativesTest, ProbesAreDisabledAndEnabledAgain) {
    call(a, kDisableProbe, {nameArg("Timer")});
    EXPECT_FALSE(a->isProbing(Name("Timer")));
    EXPECT_TRUE(a->isProbing(Name("Tick")));
    call(a, kEnableProbe, {nameArg("Timer")});
    EXPECT_TRUE(a->isProbing(Name("Timer")));
    // A name that is no probe changes nothing.
    call(a, kDisableProbe, {nameArg("NotAProbe")});
    // The mask is back to 0: enabling Timer cleared its bit, and the unknown name set none.
    EXPECT_EQ(frame().probeDisableMask, 0u);
}

} // namespace
} // namespace vc::test
