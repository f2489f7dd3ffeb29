/*
 * Wraps script drawing functions so that they see a narrower canvas. A hook collects the call's
 * arguments, runs the script body and changes canvas or HUD members around it. Pillarbox holds the
 * canvas's old values for the length of a call, and ActiveRecord publishes the canvas and its left
 * edge in activePillarbox. The Canvas.Reset and Canvas.SetOrigin hooks read that record, so script
 * that moves the origin while drawing stays in the region.
 */
#include "engine/natives/hud_hooks.h"

#include "engine/core/object.h"
#include "engine/natives/actor_natives.h"
#include "engine/natives/script_members.h"
#include "engine/vm/registry.h"

#include <algorithm>

namespace vc {

PillarboxRecord activePillarbox;

namespace {

const Name kOrgX("OrgX");
const Name kClipX("ClipX");
const Name kClipY("ClipY");

// The width of the centred 4:3 region of a canvas: 4 x ClipY first, then / 3.
float regionWidth(const UObject* canvas) {
    // A 1920 x 1080 canvas gives min(1440, 1920) = 1440. At 1280 x 1024 the first term is about
    // 1365, so ClipX wins and the canvas keeps its full width.
    return std::min(4.0f * memberFloat(canvas, kClipY) / 3.0f, memberFloat(canvas, kClipX));
}

// Narrows the canvas to its region while it lives.
class Pillarbox {
public:
    explicit Pillarbox(UObject* canvas)
        : canvas_(canvas), orgX_(memberFloat(canvas, kOrgX)), clipX_(memberFloat(canvas, kClipX)) {
        // The width is taken before ClipX is overwritten, as it depends on it. With OrgX 0 and
        // ClipX 1920 the region is 1440 wide and OrgX becomes 240. Narrowing the same canvas again
        // inside changes nothing, since the width already fits.
        const float width = regionWidth(canvas);
        setMemberFloat(canvas, kOrgX, orgX_ + (clipX_ - width) * 0.5f);
        setMemberFloat(canvas, kClipX, width);
    }
    // Whatever the script body left in OrgX and ClipX is overwritten by the saved values.
    ~Pillarbox() {
        setMemberFloat(canvas_, kOrgX, orgX_);
        setMemberFloat(canvas_, kClipX, clipX_);
    }
    // A copy would put the old values back a second time, possibly in the middle of another
    // narrowing.
    Pillarbox(const Pillarbox&) = delete;
    Pillarbox& operator=(const Pillarbox&) = delete;

private:
    UObject* canvas_;
    float orgX_;
    float clipX_;
};

// Makes the record active while it lives, then brings back the one before.
class ActiveRecord {
public:
    explicit ActiveRecord(PillarboxRecord record) : saved_(activePillarbox) { activePillarbox = record; }
    ~ActiveRecord() { activePillarbox = saved_; }
    ActiveRecord(const ActiveRecord&) = delete;
    ActiveRecord& operator=(const ActiveRecord&) = delete;

private:
    PillarboxRecord saved_;
};

// The script body of the function that was called, with its arguments.
void runBody(UObject* object, const HookArguments& arguments) {
    arguments.runScript(object, arguments.function());
}

void runPillarboxed(UObject* object, UObject* canvas, const HookArguments& arguments) {
    // Without a canvas there is nothing to narrow, but the script body must still run.
    if (!canvas) return runBody(object, arguments);
    Pillarbox narrowed(canvas);
    runBody(object, arguments);
}

} // namespace

void hookChallengeHUDHUDSetup(UObject* hud, Frame& frame, void*) {
    HookArguments arguments(frame);
    runBody(hud, arguments);
    // Set after the body, so this value replaces a Scale the script has set. On 1920 x 1080 with
    // HUDScale 1 it is 1440 / 1280 = 1.125.
    if (const UObject* canvas = arguments.object(0))
        setMemberFloat(hud, Name("Scale"),
                       regionWidth(canvas) * memberFloat(hud, Name("HUDScale")) / 1280.0f);
}

void hookChallengeHUDDrawCrossHair(UObject* hud, Frame& frame, void*) {
    HookArguments arguments(frame);
    runPillarboxed(hud, arguments.object(0), arguments);
}

void hookHUDPostRender(UObject* hud, Frame& frame, void*) {
    HookArguments arguments(frame);
    UObject* canvas = arguments.object(0);
    static const Name challengeHud("ChallengeHUD");
    if (!canvas || hud->isAName(challengeHud)) return runBody(hud, arguments);
    Pillarbox narrowed(canvas);
    // Must follow the narrowing, so that the record takes the region's left edge and not the
    // canvas's old OrgX.
    ActiveRecord record({canvas, memberFloat(canvas, kOrgX)});
    runBody(hud, arguments);
}

void hookCanvasReset(UObject* canvas, Frame& frame, void*) {
    HookArguments arguments(frame);
    runBody(canvas, arguments);
    // Comes after the body so that its OrgX is the one that stays. Other canvases, and calls
    // outside a recorded HUD.PostRender, keep what the script set.
    if (activePillarbox.canvas && activePillarbox.canvas == canvas)
        setMemberFloat(canvas, kOrgX, activePillarbox.orgX);
}

void hookCanvasSetOrigin(UObject* canvas, Frame& frame, void*) {
    HookArguments arguments(frame);
    runBody(canvas, arguments);
    // Adds the edge to the argument, not to the OrgX the body left: with the edge at 240, an X of
    // 10 gives 250.
    if (activePillarbox.canvas && activePillarbox.canvas == canvas)
        setMemberFloat(canvas, kOrgX, arguments.floatAt(0) + activePillarbox.orgX);
}

void hookScaledPostRender(UObject* object, Frame& frame, void*) {
    HookArguments arguments(frame);
    runPillarboxed(object, arguments.object(0), arguments);
}

void hookWarheadLauncherPostRender(UObject* launcher, Frame& frame, void*) {
    HookArguments arguments(frame);
    // Read before the body runs, so a change the body makes to bGuiding counts from the next call.
    if (memberBool(launcher, Name("bGuiding")))
        runPillarboxed(launcher, arguments.object(0), arguments);
    else
        runBody(launcher, arguments);
}

// Four rows share hookScaledPostRender, which needs only that the canvas is the first argument.
void registerHudHooks() {
    const struct {
        const char* cls;
        const char* function;
        Native hook;
    } hooks[] = {
        {"ChallengeHUD", "HUDSetup", hookChallengeHUDHUDSetup},
        {"ChallengeHUD", "DrawCrossHair", hookChallengeHUDDrawCrossHair},
        {"HUD", "PostRender", hookHUDPostRender},
        {"Canvas", "Reset", hookCanvasReset},
        {"Canvas", "SetOrigin", hookCanvasSetOrigin},
        {"Pawn", "RenderOverlays", hookScaledPostRender},
        {"SniperRifle", "PostRender", hookScaledPostRender},
        {"VC_Eightball", "PostRender", hookScaledPostRender},
        {"WarheadLauncher", "PostRender", hookWarheadLauncherPostRender},
        {"ScoreBoard", "ShowScores", hookScaledPostRender},
    };
    for (const auto& h : hooks)
        vm::registerInheritedScriptHook(h.cls, h.function, h.hook);
}

} // namespace vc
