/*
 * Checks how native functions are registered with the script VM and how they read parameters,
 * write results and hand out string slots. The fixture starts the engine, registers probeNative
 * and builds one actor; run() then calls a script function of that actor, the script calls the
 * probe, and the probe appends a ProbeCall to a static list that the test reads back. That list is
 * shared by the tests and has no lock, so SetUp clears it and the threaded test joins before
 * reading. The tests of registration and of the error native do without the probe.
 */
#include "engine/natives/actor_natives.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/frame.h"
#include "engine/core/object.h"
#include "engine/core/opcodes.h"
#include "engine/core/registry.h"
#include "engine/natives/actor_iterators.h"
#include "engine/natives/actor_movement_natives.h"
#include "engine/natives/host_hooks.h"
#include "engine/natives/hud_hooks.h"
#include "engine/natives/menu_hooks.h"
#include "engine/natives/native_params.h"
#include "engine/natives/video_settings_hooks.h"
#include "engine/resources/texture.h"
#include "engine/vm/native_args.h"
#include "engine/vm/out_params.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "engine/vm/startup.h"
#include "engine/world/animation.h"
#include "tests/fixtures/event_recorder.h"
#include "tests/support/sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vc {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr int kProbeSlot = 3990;
constexpr uint8_t kEndParms = uint8_t(vm::Opcode::EndParms);

// What the probe native saw of one call.
struct ProbeCall {
    // Whether the end of the arguments was next before each of the four reads.
    std::vector<bool> endNext;
    float f = 0.0f;
    int32_t i = 0;
    UObject* c = nullptr;
    std::string s;
    // Address of the string the native was handed, kept for identity checks; a slot may since have
    // been reused, so tests compare the address and do not read through it.
    std::string* out = nullptr;
    const void* ring = nullptr;
    // Bytes endParms consumed.
    ptrdiff_t endConsumed = 0;
    bool resultNull = false;
};

// A function-local static, so the list outlives the fixture and would grow from test to test
// unless cleared. Appending may move the elements, which invalidates references taken into the
// list earlier.
std::vector<ProbeCall>& probeCalls() {
    static std::vector<ProbeCall> calls;
    return calls;
}

// Reads as the natives do: each parameter preset, then evaluated over its preset.
template <typename T> T presetRead(Frame& frame, T preset) {
    // step evaluates the next argument into preset's own storage. For an omitted argument nothing
    // is written there, so the value returned is the preset.
    frame.step(frame.object, &preset);
    return preset;
}

// Probe(optional float F, optional int I, optional Object C read as a class,
// optional out string S): records what it read, writes "written" to S and
// returns true.
void probeNative(UObject*, Frame& frame, void* result) {
    ProbeCall call;
    // nextIs looks ahead without consuming. It is asked before each of the four reads, so the
    // flags tell how many arguments the script really passed: with two they come out false, false,
    // true, true.
    call.endNext.push_back(frame.nextIs(kEndParms));
    call.f = presetRead(frame, 2.5f);
    call.endNext.push_back(frame.nextIs(kEndParms));
    call.i = presetRead<int32_t>(frame, 7);
    call.endNext.push_back(frame.nextIs(kEndParms));
    call.c = readClassParam(frame);
    call.endNext.push_back(frame.nextIs(kEndParms));
    std::string& out = readOutStringParam(frame);
    // Copied now because out is overwritten below; afterwards the input value could no longer be
    // told from the reply.
    call.s = out;
    call.out = &out;
    call.ring = &scratchRing<std::string>();
    // The distance the code pointer moves over endParms shows that just the closing marker was
    // consumed and the script resumes behind it.
    const uint8_t* before = frame.code;
    frame.endParms();
    call.endConsumed = frame.code - before;
    call.resultNull = result == nullptr;
    out = "written";
    // A caller that discards the value passes a null result, and writeResult is still called then;
    // OmittedParametersKeepTheirPresets covers both the null and the wanted case.
    vm::writeResult(result, true);
    probeCalls().push_back(call);
}

class ActorNatives : public ::testing::Test {
protected:
    void SetUp() override {
        startEngine(test::kitGameDataDir().string());
        test::recordEventsOf({"NativeTestActor"});
        vm::registerNative(kProbeSlot, probeNative);
        probeCalls().clear();
        actor =
            objects::constructObject(objects::findClass("EngineTest.NativeTestActor"),
                                     objects::findOrCreatePackage(Name("NativeTests")), Name("Trigger3"), 0);
        // A fatal failure in SetUp keeps the test body from running, so the tests use actor
        // without a null check.
        ASSERT_NE(actor, nullptr);
    }

    // The ASSERT returns from run alone, not from the calling test: an unknown function name marks
    // the test failed, but the lines after the call still execute.
    void run(const char* function) {
        ScriptCall call = ScriptCall::forEvent(actor, Name(function));
        ASSERT_TRUE(call.valid()) << function;
        call.invoke();
    }

    // Refers to the actor's own property storage, not to a copy, which lets StringOutParameters
    // compare its address with the one the probe was given.
    std::string& text() { return *reinterpret_cast<std::string*>(actor->propertyValue(Name("Text"), 0)); }

    UObject* actor = nullptr;
};

TEST_F(ActorNatives, RegistrationFillsTheGroupsInOrder) {
    std::vector<std::string> groups;
    for (const NativeGroup& group : actorNativeGroups())
        groups.push_back(group.name);
    EXPECT_THAT(groups, testing::ElementsAre("Animation", "Pawn", "Level", "StatLog", "Web",
                                             "ScriptedTexture", "Menu", "Hud", "VideoSettings"));

    const vm::Registry& r = vm::registry();
    EXPECT_EQ(r.natives[233], &nativeError);
    const std::pair<int, Native> animation[] = {
        {259, nativePlayAnim},        {260, nativeLoopAnim},     {294, nativeTweenAnim},
        {261, nativeFinishAnim},      {282, nativeGetAnimState}, {293, nativeAnimSequenceGroup},
        {263, nativeHasAnimSequence}, {256, nativeSleep},        {301, nativeFinishInterpolation}};
    for (const auto& [number, native] : animation)
        EXPECT_EQ(r.natives[number], native) << number;
    EXPECT_EQ(findLatentPoll(384), &latentSleepPoll);
    EXPECT_EQ(findLatentPoll(385), &latentFinishAnimPoll);
    EXPECT_EQ(findLatentPoll(302), &latentFinishInterpolationPoll);
    const std::pair<int, Native> world[] = {
        {278, nativeSpawn},       {279, nativeDestroy},          {280, nativeSetTimer},
        {277, nativeTrace},       {548, nativeFastTrace},        {267, nativeSetLocation},
        {299, nativeSetRotation}, {266, nativeMove},             {3969, nativeMoveSmooth},
        {262, nativeSetCollision}, {283, nativeSetCollisionSize}, {298, nativeSetBase},
        {272, nativeSetOwner},    {3970, nativeSetPhysics},      {3971, nativeRunPhysics},
        {304, nativeAllActors},   {305, nativeChildActors},      {306, nativeBasedActors},
        {307, nativeTouchingActors}, {309, nativeTraceActors},   {310, nativeRadiusActors},
        {311, nativeVisibleActors}, {312, nativeVisibleCollidingActors}};
    for (const auto& [number, native] : world)
        EXPECT_EQ(r.natives[number], native) << number;
    EXPECT_EQ(r.natives[308], &nativeZoneActors);

    // The menu and video page hooks replace a function of exactly their
    // class; the HUD hooks are found from subclasses too.
    const struct {
        const char* cls;
        const char* function;
        Native hook;
        bool inherited;
    } hooks[] = {
        {"UMenuMultiplayerMenu", "Created", hookUMenuMultiplayerMenuCreated, false},
        {"VCMultiplayerMenu", "Created", hookVCMultiplayerMenuCreated, false},
        {"UBrowserMainClientWindow", "Created", hookUBrowserMainClientWindowCreated, false},
        {"UWindowDialogClientWindow", "Notify", hookUWindowDialogClientWindowNotify, false},
        {"UMenuVideoClientWindow", "Created", hookUMenuVideoClientWindowCreated, false},
        {"UMenuVideoClientWindow", "BeforePaint", hookUMenuVideoClientWindowBeforePaint, false},
        {"UMenuVideoClientWindow", "Notify", hookUMenuVideoClientWindowNotify, false},
        {"ChallengeHUD", "HUDSetup", hookChallengeHUDHUDSetup, true},
        {"ChallengeHUD", "DrawCrossHair", hookChallengeHUDDrawCrossHair, true},
        {"HUD", "PostRender", hookHUDPostRender, true},
        {"Canvas", "Reset", hookCanvasReset, true},
        {"Canvas", "SetOrigin", hookCanvasSetOrigin, true},
        {"Pawn", "RenderOverlays", hookScaledPostRender, true},
        {"SniperRifle", "PostRender", hookScaledPostRender, true},
        {"VC_Eightball", "PostRender", hookScaledPostRender, true},
        {"WarheadLauncher", "PostRender", hookWarheadLauncherPostRender, true},
        {"ScoreBoard", "ShowScores", hookScaledPostRender, true},
    };
    for (const auto& h : hooks) {
        UClass* cls = objects::findClass(h.cls);
        // A class the lookup does not find is created under the core object class, so that a hook
        // can still be looked up for it by class name.
        if (!cls) cls = objects::registry().coreObjectClass->createSubclass(Name(h.cls));
        // The empty subclass tells the two kinds of hook apart: findScriptHook must return the
        // hook for DerivedHUD, say, but null for DerivedUMenuMultiplayerMenu.
        UClass* derived = cls->createSubclass(Name(std::string("Derived") + h.cls));
        EXPECT_EQ(vm::findScriptHook(cls, Name(h.function)), h.hook) << h.cls << "." << h.function;
        EXPECT_EQ(vm::findScriptHook(derived, Name(h.function)), h.inherited ? h.hook : nullptr)
            << h.cls << "." << h.function;
    }

    // The host slots exist empty until the game program fills them.
    EXPECT_FALSE(videoSettingsChangedHook);
    EXPECT_FALSE(consoleHostHooks.screenshot);
    EXPECT_EQ(scriptedTextureName.toString(), "ScriptedTexture");
    UObject* scripted =
        objects::constructObject(objects::findClass("Engine.ScriptedTexture"), nullptr, Name(), 0);
    EXPECT_TRUE(isScriptedTexture(scripted));
    EXPECT_FALSE(isScriptedTexture(actor));
    EXPECT_FALSE(isScriptedTexture(nullptr));
    // The texture caches below the natives reach the update through the slot the start-up fills.
    EXPECT_TRUE(scriptedTextureUpdate());
}

TEST_F(ActorNatives, ErrorPrintsTheCallerAndGoesOn) {
    CaptureStderr();
    run("Fail");
    // Compares the whole captured output, so a second line or a different prefix would fail;
    // Trigger3 is the object name given in SetUp.
    EXPECT_EQ(GetCapturedStderr(), "script error from Trigger3: boom\n");
}

TEST_F(ActorNatives, OmittedParametersKeepTheirPresets) {
    run("ProbeOmitted");
    ASSERT_EQ(probeCalls().size(), 1u);
    // This reference holds until the probe runs again, when the list may reallocate; the checks
    // after the second call index the list anew.
    const ProbeCall& call = probeCalls()[0];
    // The end marker was next before all four reads, so reading an omitted parameter leaves the
    // code pointer in place; endParms then moves it by one byte.
    EXPECT_THAT(call.endNext, testing::Each(true));
    EXPECT_EQ(call.f, 2.5f);
    EXPECT_EQ(call.i, 7);
    EXPECT_EQ(call.c, nullptr);
    EXPECT_EQ(call.s, "");
    EXPECT_EQ(call.endConsumed, 1);
    EXPECT_TRUE(call.resultNull);
    // The script ran on past the call.
    ASSERT_EQ(test::recordedEvents().size(), 1u);
    EXPECT_EQ(test::recordedEvents()[0].name, "After");

    // Given arguments replace the presets; a wanted result is written.
    ScriptCall result = ScriptCall::forEvent(actor, Name("ProbeResult"));
    result.invoke();
    ASSERT_EQ(probeCalls().size(), 2u);
    EXPECT_EQ(probeCalls()[1].f, 1.5f);
    EXPECT_EQ(probeCalls()[1].i, 3);
    EXPECT_THAT(probeCalls()[1].endNext, testing::ElementsAre(false, false, true, true));
    EXPECT_FALSE(probeCalls()[1].resultNull);
    int32_t returned = 0;
    // The script's boolean comes back as a 32-bit word; memcpy reads it without assuming that the
    // return address is aligned for int32_t.
    std::memcpy(&returned, result.returnAddress(), sizeof returned);
    EXPECT_EQ(returned, 1);
}

TEST_F(ActorNatives, ClassParametersAcceptOnlyClasses) {
    run("ProbeClasses");
    ASSERT_EQ(probeCalls().size(), 2u);
    EXPECT_EQ(probeCalls()[0].c, nullptr); // the actor itself is no class
    EXPECT_EQ(probeCalls()[1].c, actor->objectClass);
}

TEST_F(ActorNatives, StringOutParameters) {
    // A variable is written through; its value was the native's input.
    text() = "input";
    run("ProbeVariableOut");
    ASSERT_EQ(probeCalls().size(), 1u);
    EXPECT_EQ(probeCalls()[0].s, "input");
    EXPECT_EQ(probeCalls()[0].out, &text());
    EXPECT_EQ(text(), "written");

    // An argument that names no variable lands in a slot; the script runs on.
    run("ProbeValueOut");
    ASSERT_EQ(probeCalls().size(), 2u);
    EXPECT_NE(probeCalls()[1].out, &text());
    EXPECT_EQ(text(), "written");
    ASSERT_FALSE(test::recordedEvents().empty());
    EXPECT_EQ(test::recordedEvents().back().name, "RanOn");

    // Sixteen slots in turn: the seventeenth is the first again, emptied.
    probeCalls().clear();
    run("ProbeSeventeen");
    ASSERT_EQ(probeCalls().size(), 17u);
    for (size_t i = 1; i < 16; ++i)
        EXPECT_NE(probeCalls()[i].out, probeCalls()[0].out) << i;
    EXPECT_EQ(probeCalls()[16].out, probeCalls()[0].out);
    // The first call left "written" in this slot, so an empty input on the seventeenth shows that
    // a slot is cleared when it is handed out again.
    EXPECT_EQ(probeCalls()[16].s, "");
}

TEST_F(ActorNatives, EachThreadHasItsOwnStringRingFreedAtItsEnd) {
    run("ProbeLongText");
    std::thread other([this] { run("ProbeLongText"); });
    // The join orders the thread's append to the unlocked list before the reads below. The first
    // ring belongs to the main thread, which is still running, so its address cannot have been
    // reused for the second one; that is what makes comparing addresses meaningful.
    other.join();
    ASSERT_EQ(probeCalls().size(), 2u);
    EXPECT_NE(probeCalls()[0].ring, probeCalls()[1].ring);
    // A ring left behind by the ended thread would hold the long text: the
    // leak check at exit reports it.
}

} // namespace
} // namespace vc
