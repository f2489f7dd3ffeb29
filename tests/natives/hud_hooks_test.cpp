/*
 * Checks that selected HUD and weapon drawing functions see a canvas narrowed to a centred 4:3
 * region, and that the canvas has its own values again afterwards. Each test builds canvases and
 * script objects, calls a script event with a canvas and reads the notes that the script bodies
 * leave in test::uiCalls(), which hold OrgX and ClipX as the body saw them. The activePillarbox
 * record ties a running PostRender to its canvas, so nested calls and failing bodies must put it
 * back as well.
 */
#include "engine/natives/hud_hooks.h"

#include "engine/core/object.h"
#include "engine/natives/script_members.h"
#include "engine/vm/script_call.h"
#include "tests/natives/ui_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vc {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class HudHooks : public ::testing::Test {
protected:
    void SetUp() override {
        test::loadUiPackages();
        // Assigns and checks in one step; a null canvas ends the setup here.
        ASSERT_NE(canvas = canvasOf(1920, 1080), nullptr);
    }

    // Sets just the three members the tests compare. A non-zero orgX shows whether the region is
    // added to the canvas's own origin or replaces it.
    static UObject* canvasOf(float width, float height, float orgX = 0) {
        UObject* c = test::newObject("Engine.Canvas");
        setMemberFloat(c, Name("ClipX"), width);
        setMemberFloat(c, Name("ClipY"), height);
        setMemberFloat(c, Name("OrgX"), orgX);
        return c;
    }

    // Goes through the script event by name, so a hook on the function takes part just as in a
    // call from the engine.
    static void call(UObject* object, const char* function, UObject* canvasArgument) {
        ScriptCall::forEvent(object, Name(function)).addObject(canvasArgument).invoke();
    }

    // (event, OrgX, ClipX) of each note, in order.
    struct Seen {
        std::string event;
        float orgX, clipX;
        // Compares floats exactly, which works because the regions used here come out as whole
        // numbers.
        bool operator==(const Seen&) const = default;
        // GoogleTest finds this by argument lookup and prints readable values when a list
        // comparison fails.
        friend void PrintTo(const Seen& s, std::ostream* out) {
            *out << s.event << " " << s.orgX << " " << s.clipX;
        }
    };
    // A note's a and b carry OrgX and ClipX; the list grows until a test clears uiCalls().
    static std::vector<Seen> seen() {
        std::vector<Seen> all;
        for (const test::UiCall& c : test::uiCalls())
            all.push_back({c.event, c.a, c.b});
        return all;
    }

    static void expectCanvas(const UObject* c, float orgX, float clipX) {
        EXPECT_EQ(memberFloat(c, Name("OrgX")), orgX);
        EXPECT_EQ(memberFloat(c, Name("ClipX")), clipX);
    }

    UObject* canvas = nullptr;
};

TEST_F(HudHooks, ScaledDrawingSeesTheCentredRegionAndTheCanvasIsRestored) {
    // The two launchers are made ahead of the table because they need bGuiding set; the other
    // objects are created from their class name inside the loop.
    UObject* guided = test::newObject("HudTest.GuidedLauncher");
    setMemberBool(guided, Name("bGuiding"), true);
    UObject* launcher = test::newObject("HudTest.WarheadLauncher");
    setMemberBool(launcher, Name("bGuiding"), true);
    const struct {
        const char* cls;
        const char* function;
        UObject* object;
    } hooked[] = {
        {"HudTest.HudTestPawn", "RenderOverlays", nullptr},
        {"HudTest.SniperRifle", "PostRender", nullptr},
        {"HudTest.VC_Eightball", "PostRender", nullptr},
        {"HudTest.ScoreBoard", "ShowScores", nullptr},
        {"HudTest.TestChallengeHUD", "DrawCrossHair", nullptr},
        {"", "PostRender", launcher},
        {"", "PostRender", guided},
    };
    // The region is height x 4 / 3 wide and centred: 1080 gives 1440, and (1920 - 1440) / 2 = 240
    // is added to OrgX, so 100 becomes 340. For 1024 the region would be about 1365, wider than
    // the 1280 available, so the canvas stays as it is.
    const struct {
        float width, height, orgX;
        float seenOrgX, seenClipX;
    } canvases[] = {
        {1920, 1080, 0, 240, 1440},
        {1920, 1080, 100, 340, 1440},
        {1280, 1024, 0, 0, 1280}, // narrower than 4:3: nothing changes
        {2560, 1440, 8, 328, 1920},
    };
    for (const auto& h : hooked) {
        UObject* object = h.object ? h.object : test::newObject(h.cls);
        ASSERT_NE(object, nullptr) << h.cls;
        for (const auto& c : canvases) {
            // A new canvas for each case, so values left behind by one call cannot hide in the
            // next.
            UObject* target = canvasOf(c.width, c.height, c.orgX);
            test::uiCalls().clear();
            call(object, h.function, target);
            ASSERT_EQ(test::uiCalls().size(), 1u) << h.cls << h.function;
            EXPECT_EQ(test::uiCalls()[0].a, c.seenOrgX) << h.cls << h.function << c.width;
            EXPECT_EQ(test::uiCalls()[0].b, c.seenClipX) << h.cls << h.function << c.width;
            // After the call the canvas must hold its own origin and full width, not the region
            // the body saw.
            expectCanvas(target, c.orgX, c.width);
        }
    }

    // A null canvas leaves the call as it was.
    test::uiCalls().clear();
    // The body still runs once and receives the null canvas itself.
    call(test::newObject("HudTest.SniperRifle"), "PostRender", nullptr);
    ASSERT_EQ(test::uiCalls().size(), 1u);
    EXPECT_EQ(test::uiCalls()[0].other, nullptr);
}

TEST_F(HudHooks, AFailingBodyStillRestoresTheCanvasAndTheRecord) {
    for (const char* cls : {"HudTest.ScoreBoard", "HudTest.TestHUD"}) {
        UObject* object = test::newObject(cls);
        test::uiCalls().clear();
        // Makes the body's note fail after it has been recorded, so the size and OrgX below still
        // show what the body saw. The error ends up on stderr and does not reach the test.
        test::noteThrows() = true;
        CaptureStderr();
        // Converted to std::string because comparing two char pointers would compare addresses,
        // not text.
        call(object, std::string(cls) == "HudTest.ScoreBoard" ? "ShowScores" : "PostRender", canvas);
        EXPECT_THAT(GetCapturedStderr(), testing::HasSubstr("note failed")) << cls;
        ASSERT_EQ(test::uiCalls().size(), 1u) << cls;
        EXPECT_EQ(test::uiCalls()[0].a, 240) << cls;
        // Both rounds share this canvas, so the second round also starts from what the first one
        // restored.
        expectCanvas(canvas, 0, 1920);
        EXPECT_EQ(activePillarbox.canvas, nullptr);
    }
}

TEST_F(HudHooks, WarheadLauncherIsPillarboxedOnlyWhileGuiding) {
    UObject* launcher = test::newObject("HudTest.WarheadLauncher");
    // bGuiding is left unset, so the same PostRender that is narrowed while guiding sees the full
    // 1920 here.
    call(launcher, "PostRender", canvas);
    EXPECT_EQ(seen(), (std::vector<Seen>{{"PostRender", 0, 1920}}));
}

// Scale is the region width x HUDScale / 1280: for 1920x1080 with HUDScale 2, 1440 x 2 / 1280 =
// 2.25. At 1280x1024 nothing is cut off, so the full 1280 gives 1.0.
TEST_F(HudHooks, HudSetupScalesFromTheRegionWidth) {
    const struct {
        float width, height, hudScale, scale;
    } cases[] = {{2560, 1440, 1, 1.5f}, {1024, 768, 1, 0.8f}, {1920, 1080, 2, 2.25f}, {1280, 1024, 1, 1.0f}};
    for (const auto& c : cases) {
        UObject* hud = test::newObject("HudTest.TestChallengeHUD");
        setMemberFloat(hud, Name("HUDScale"), c.hudScale);
        call(hud, "HUDSetup", canvasOf(c.width, c.height));
        EXPECT_FLOAT_EQ(memberFloat(hud, Name("Scale")), c.scale) << c.width << "x" << c.height;
    }
    // Without a canvas the body runs and Scale stays.
    UObject* hud = test::newObject("HudTest.TestChallengeHUD");
    // A value the formula does not give for the cases above, so an unwanted write would show.
    setMemberFloat(hud, Name("Scale"), 7);
    test::uiCalls().clear();
    call(hud, "HUDSetup", nullptr);
    EXPECT_EQ(memberFloat(hud, Name("Scale")), 7);
    EXPECT_EQ(test::uiCallsOf("HUDSetup").size(), 1u);
}

TEST_F(HudHooks, ChallengeHudPostRenderIsNotPillarboxedButItsCrosshairIs) {
    call(test::newObject("HudTest.TestChallengeHUD"), "PostRender", canvas);
    // The crosshair is drawn from within PostRender, so the second note shows a hook narrowing a
    // canvas that its caller sees at full width.
    EXPECT_EQ(seen(), (std::vector<Seen>{{"PostRender", 0, 1920}, {"DrawCrossHair", 240, 1440}}));
    EXPECT_EQ(activePillarbox.canvas, nullptr);
}

TEST_F(HudHooks, ResetAndSetOriginInsidePostRenderCountFromTheRegion) {
    UObject* hud = test::newObject("HudTest.TestHUD");
    // The origin of 33 makes Reset visible: it has to go to 0 on this canvas, not to a region
    // offset.
    UObject* other = canvasOf(1280, 1024, 33);
    setMemberObject(hud, Name("Other"), other);
    call(hud, "PostRender", canvas);
    // On the recorded canvas Reset returns to 240 and SetOrigin(10) lands on 240 + 10 = 250. The
    // other canvas is not the recorded one, so its origin counts from 0 even while PostRender
    // runs.
    EXPECT_EQ(seen(), (std::vector<Seen>{{"PostRender", 240, 1440},
                                         {"AfterReset", 240, 1440},
                                         {"AfterSetOrigin", 250, 1440},
                                         {"OtherAfterReset", 0, 1280},
                                         {"OtherAfterSetOrigin", 5, 1280},
                                         {"End", 250, 1440}}));
    expectCanvas(canvas, 0, 1920);
    EXPECT_EQ(activePillarbox.canvas, nullptr);

    // Outside PostRender the two are the game's own.
    ScriptCall::forEvent(canvas, Name("SetOrigin")).addFloat(10).addFloat(0).invoke();
    // With no active record the origin is the plain argument, 10, not 250.
    EXPECT_EQ(memberFloat(canvas, Name("OrgX")), 10);
    ScriptCall::forEvent(canvas, Name("Reset")).invoke();
    EXPECT_EQ(memberFloat(canvas, Name("OrgX")), 0);
}

TEST_F(HudHooks, NestedPostRenderRestoresTheOuterRecord) {
    UObject* outer = test::newObject("HudTest.TestHUD");
    UObject* inner = test::newObject("HudTest.TestHUD");
    UObject* wide = canvasOf(2560, 1440);
    setMemberObject(outer, Name("Inner"), inner);
    // The inner HUD draws on this second canvas, whose region is (2560 - 1920) / 2 = 320 and 1920
    // wide.
    setMemberObject(outer, Name("Other"), wide);
    call(outer, "PostRender", canvas);
    // After the inner call ends, Reset and SetOrigin must count from 240 again; had the inner call
    // simply emptied the record, AfterReset would show 0 and 1920.
    EXPECT_EQ(seen(), (std::vector<Seen>{{"PostRender", 240, 1440},
                                         {"PostRender", 320, 1920},
                                         {"AfterReset", 320, 1920},
                                         {"AfterSetOrigin", 330, 1920},
                                         {"End", 330, 1920},
                                         {"AfterInner", 240, 1440},
                                         {"AfterReset", 240, 1440},
                                         {"AfterSetOrigin", 250, 1440},
                                         {"End", 250, 1440}}));
    expectCanvas(canvas, 0, 1920);
    expectCanvas(wide, 0, 2560);
    EXPECT_EQ(activePillarbox.canvas, nullptr);
}

} // namespace
} // namespace vc
