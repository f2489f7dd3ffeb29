#pragma once

// Native hooks that keep the game's HUD, scoreboard and weapon overlays
// inside a centred 4:3 region of a wide canvas (a pillarbox): for the time of
// the hooked script function the canvas's OrgX and ClipX are narrowed to the
// region, and restored afterwards, also when the function fails.
// registerHudHooks (declared in engine/natives/actor_natives.h) registers
// them so that subclasses inherit them.
namespace vc {

class UObject;
struct Frame;

// The canvas of the HUD.PostRender running now and its narrowed OrgX.
struct PillarboxRecord {
    UObject* canvas = nullptr;
    float orgX = 0.0f;
};
// Empty (no canvas) outside HUD.PostRender; nested calls restore the outer
// call's record when they end.
extern PillarboxRecord activePillarbox;

// ChallengeHUD.HUDSetup(C): afterwards Scale = min(4 ClipY / 3, ClipX) x HUDScale / 1280.
void hookChallengeHUDHUDSetup(UObject* hud, Frame& frame, void* result);
// ChallengeHUD.DrawCrossHair(C, X, Y): pillarboxed.
void hookChallengeHUDDrawCrossHair(UObject* hud, Frame& frame, void* result);
// HUD.PostRender(C): pillarboxed with the active record set, except for a
// ChallengeHUD, which scales itself.
void hookHUDPostRender(UObject* hud, Frame& frame, void* result);
// Canvas.Reset(): inside a pillarboxed HUD.PostRender, OrgX goes back to the
// region's left edge.
void hookCanvasReset(UObject* canvas, Frame& frame, void* result);
// Canvas.SetOrigin(X, Y): inside a pillarboxed HUD.PostRender, X counts from
// the region's left edge.
void hookCanvasSetOrigin(UObject* canvas, Frame& frame, void* result);
// Pawn.RenderOverlays, SniperRifle.PostRender, VC_Eightball.PostRender and
// ScoreBoard.ShowScores (C): pillarboxed.
void hookScaledPostRender(UObject* object, Frame& frame, void* result);
// WarheadLauncher.PostRender(C): pillarboxed while bGuiding is set.
void hookWarheadLauncherPostRender(UObject* launcher, Frame& frame, void* result);

} // namespace vc
