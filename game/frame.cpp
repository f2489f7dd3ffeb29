// The windowed client's frame: input, settings, world and network, travel,
// the scene with the script HUD and console, audio, screenshots, scheduled
// and control-channel commands, the swap and the pacing.

#include "engine/audio/audio_system.h"
#include "engine/core/class_lookup.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/natives/canvas_natives.h"
#include "engine/natives/viewport_settings.h"
#include "engine/net/net_driver.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/truetype_fonts.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/world/actor_relations.h"
#include "engine/world/world.h"
#include "game/control.h"
#include "game/frame_settings.h"
#include "game/game.h"
#include "game/program.h"
#include "game/scaled_canvas.h"
#include "game/travel_url.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace o = vc::offsets;

namespace {

// A scripted run steps by exactly this, whatever the real time.
constexpr float kScriptedStep = 1.0f / 30.0f;

// Without a world both this and isListenServer answer false, so callers need no null test of their
// own.
bool isClientWorld(const vc::World* world) {
    return world && world->netMode == vc::NetMode::Client;
}

bool isListenServer(const vc::World* world) {
    return world && world->netMode == vc::NetMode::ListenServer;
}

void setRawMouse(bool raw) {
    SDL_SetHint(SDL_HINT_MOUSE_RELATIVE_MODE_WARP, raw ? "0" : "1");
    SDL_SetHint(SDL_HINT_MOUSE_RELATIVE_SYSTEM_SCALE, raw ? "0" : "1");
    // The mode is switched off and on so that a relative mode already running picks up the new
    // hints.
    if (SDL_GetRelativeMouseMode()) {
        SDL_SetRelativeMouseMode(SDL_FALSE);
        SDL_SetRelativeMouseMode(SDL_TRUE);
    }
}

} // namespace

// The order matters: world and network advance first, travel may then replace the world, and
// drawing, audio and screenshots use whatever world is left. Commands run after the shots, so
// their effects show in the next frame.
void Game::runFrame() {
    pollEvents();

    const uint64_t now = SDL_GetPerformanceCounter();
    // A frame count of 0 or more marks a scripted run, whose fixed step makes game time
    // independent of the machine's speed.
    const float dt =
        options.frames >= 0 ? kScriptedStep : float(double(now - lastCounter) / double(SDL_GetPerformanceFrequency()));
    lastCounter = now;
    worldTime += dt;

    // Read once per frame; the brightness applied after drawing comes from this same reading.
    const vc::ViewportRenderSettings settings = frameRenderSettings();
    if (renderer) renderer->applySettings(settings.settings);
    vc::setTrueTypeFonts(vc::readViewportSetting("TrueTypeFonts", 0) != 0);

    // A scripted run leaves the mouse hints and the swap interval alone. The state variables are
    // passed along with each setting on every frame.
    if (options.frames < 0) {
        applyRawMouse(vc::readViewportSetting("RawMouseInput", 0), rawMouseState, setRawMouse);
        applyVSync(vc::readViewportSetting("VSync", 1), vsyncState, SDL_GL_SetSwapInterval);
    }

    if (world) world->tick(dt);
    tickNetwork(dt);
    if (vc::UObject* console = inputConsole()) {
        vc::ScriptCall::forEvent(console, vc::Name("Tick")).addFloat(dt).invoke();
        int width = drawableWidth;
        int height = drawableHeight;
        // Local sizes are used because the console script above may have run code that affects the
        // window; the members are refreshed after travel.
        if (window) SDL_GL_GetDrawableSize(window, &width, &height);
        vc::writeField(console, o::Console::ConsoleLines,
                       consoleLines(vc::readField<float>(console, o::Console::ConsolePos), height));
    }
    // Done after the world, network and console ticks have returned, so the world is not replaced
    // while one of them is still running in it.
    carryOutTravel();

    if (window) SDL_GL_GetDrawableSize(window, &drawableWidth, &drawableHeight);
    if (renderer) {
        if (world) renderer->setClock(world->levelTime);
        renderer->setWorldTime(worldTime);
        renderer->beginFrame(drawableWidth, drawableHeight);
    }
    drawSceneAndHud();
    if (renderer) {
        // Buffered canvas drawing has to be flushed before the brightness step, or that step would
        // not cover it.
        renderer->flushCanvas();
        renderer->applyBrightness(settings.brightness);
    }
    // Uses the view drawSceneAndHud has just worked out, or the zero view when there was none.
    vc::audio::AudioSystem::instance().update(viewLocation, viewRotation, dt);

    if (!pendingScreenshot.empty()) {
        // A scripted run's failed shot is its failure; a player's costs only the shot.
        if (!captureTo(pendingScreenshot) && isScriptedRun(options)) exitStatus = 1;
        pendingScreenshot.clear();
    }
    // Counted before the comparisons below, so scheduled actions and the frame limit see a number
    // that includes this frame.
    ++frameCounter;
    for (const Options::FrameAction& action : options.at)
        if (action.frame == frameCounter) runClientCommand(*this, action.command);
    if (options.control) {
        for (const std::string& line : readControlLines()) {
            runClientCommand(*this, line);
            // Follows every line, even one that printed nothing, so the sender can tell where an
            // answer ends.
            std::printf("done\n");
            std::fflush(stdout);
        }
    }
    if (options.frames >= 0 && frameCounter >= options.frames) {
        // Taken before the swap, while the finished image is still in the back buffer.
        if (!options.screenshot.empty() && !captureTo(options.screenshot)) exitStatus = 1;
        running = false;
    }

    if (window) SDL_GL_SwapWindow(window);
    if (options.frames < 0) {
        static const FrameClock clock{SDL_GetPerformanceCounter, SDL_GetPerformanceFrequency(),
                                      [](uint32_t ms) { SDL_Delay(ms); }};
        // The deadline returned here is fed into the next frame's call, so pacing carries on from
        // one frame to the next.
        frameDeadline = paceFrame(frameDeadline, frameRateLimitSetting(), clock);
    }
    // Whole milliseconds: 60 gives a delay of 16, and values above 1000 give 0. The delay comes on
    // top of the frame's own work.
    if (options.fps > 0) SDL_Delay(uint32_t(1000 / options.fps));
}

void Game::tickNetwork(float dt) {
    if (!driver) return;
    driver->tick(dt);
    // A lost connection takes precedence over a map change the server asked for.
    if (driver->disconnected) {
        handleDisconnection();
    } else if (!driver->serverMapURL.empty()) {
        // The address is taken out and cleared before openMap, so the same request is not carried
        // out twice.
        const std::string url = std::move(driver->serverMapURL);
        driver->serverMapURL.clear();
        openMap(url, false, Client);
    }
}

void Game::handleDisconnection() {
    // Copied before dropNetwork, because the text is still needed for the messages afterwards.
    // wasClient is read early for the same reason.
    const std::string reason = driver->failureText;
    std::fprintf(stderr, "disconnected: %s\n", reason.c_str());
    const bool wasClient = isClientWorld(world.get());
    dropNetwork();
    // A client's world depended on the lost server, so the Entry map replaces it; a world of
    // another kind keeps running.
    if (wasClient || !world) openMap("Entry", false, DecideFromUrl);
    // openMap can leave no world or no player, and then there is nobody to show the reason to.
    if (!world || !world->localPlayer) return;
    showProgress(reason, 6.0f);
    if (vc::UObject* console = inputConsole()) {
        vc::ScriptCall::forEvent(console, vc::Name("ConnectFailure")).addString(reason).addString(connectUrl).invoke();
        vc::ScriptCall::forEvent(console, vc::Name("LaunchUWindow")).invoke();
    }
}

void Game::carryOutTravel() {
    if (!pendingTravelUrl.empty()) {
        // An address that names a server is complete in itself; others are resolved against the
        // current world's address and the travel type.
        const std::string next = urlNamesServer(pendingTravelUrl)
                                     ? pendingTravelUrl
                                     : buildTravelUrl(world ? world->url : std::string(), pendingTravelUrl,
                                                      pendingTravelType);
        const uint8_t mode = isListenServer(world.get()) && pendingTravelType == 2 ? ListenServer : DecideFromUrl;
        // Cleared before openMap, so a new request made while the map opens is not wiped out
        // afterwards.
        pendingTravelUrl.clear();
        openMap(next, false, mode);
    } else if (world && world->travelPending) {
        world->travelPending = false;
        // A client drops its own world's request and changes maps only through the server's
        // address in tickNetwork.
        if (isClientWorld(world.get())) return;
        const std::string next = buildTravelUrl(world->url, world->travelURL, world->travelType);
        // A listen server goes on listening on the next map, where other worlds leave the mode to
        // the address.
        openMap(next, world->travelItems, isListenServer(world.get()) ? ListenServer : DecideFromUrl);
    }
}

vc::UObject* Game::viewActorOf(vc::UObject* pawn) {
    // Null in behind view means no actor is singled out as the viewer, and drawSceneAndHud then
    // skips RenderOverlays.
    if (!pawn || vc::readBoolField(pawn, o::Pawn::bBehindView)) return nullptr;
    vc::UObject* target = vc::readField<vc::UObject*>(pawn, o::PlayerPawn::ViewTarget);
    return target ? target : pawn;
}

void Game::drawSceneAndHud() {
    // Reset first, so an early return leaves defined values for the audio update and not last
    // frame's view.
    viewLocation = {};
    viewRotation = {};
    fov = 90.0f;
    if (!world || !world->playerCalcView(viewLocation, viewRotation, fov)) return;

    const int32_t width = drawableWidth;
    const int32_t height = drawableHeight;
    fov = widenedFieldOfView(fov, vc::readViewportSetting("FieldOfViewIndex", 3), width, height);
    vc::UObject* pawn = world->localPlayer;
    vc::UObject* viewActor = viewActorOf(pawn);
    vc::UObject* console = inputConsole();

    if (renderer && !(console && vc::readBoolField(console, o::Console::bNoDrawWorld)))
        renderer->render(world->level, world->actors, viewLocation, viewRotation, viewActor, fov);

    // Made once and reused in later frames. If it cannot be made, the frame keeps its scene but
    // has no HUD.
    if (!canvasObject) {
        canvasObject = vc::objects::constructObject(vc::objects::findClass("Engine.Canvas"),
                                                    vc::objects::findOrCreatePackage(vc::Name("Transient")),
                                                    vc::Name("Canvas0"), 0);
        if (!canvasObject) return;
        vc::writeField<vc::UObject*>(canvasObject, o::Canvas::Viewport, world->viewport);
    }
    // Reset runs before the size and clip fields are written, so it cannot undo them.
    vc::ScriptCall::forEvent(canvasObject, vc::Name("Reset")).invoke();
    vc::writeField(canvasObject, o::Canvas::SizeX, width);
    vc::writeField(canvasObject, o::Canvas::SizeY, height);
    vc::writeField(canvasObject, o::Canvas::ClipX, float(width));
    vc::writeField(canvasObject, o::Canvas::ClipY, float(height));

    if (!pawn || vc::isDeletedActor(pawn)) return;
    vc::ScriptCall::forEvent(pawn, vc::Name("PreRender")).addObject(canvasObject).invoke();
    if (viewActor) vc::ScriptCall::forEvent(viewActor, vc::Name("RenderOverlays")).addObject(canvasObject).invoke();
    vc::ScriptCall::forEvent(pawn, vc::Name("PostRenderFlash")).addObject(canvasObject).invoke();
    vc::ScriptCall::forEvent(pawn, vc::Name("PostRender")).addObject(canvasObject).invoke();

    // Asked for again because the pawn's events may have changed which console is current.
    console = inputConsole();
    if (!console) return;
    const float scale = float(vc::uiScaleSetting(height));
    vc::Canvas2D* base = renderer ? renderer->canvas() : vc::canvasHooks().device;
    // The renderer's canvas is current again however the console's drawing ends.
    struct Restore {
        vc::Canvas2D* base;
        ~Restore() { vc::canvasHooks().device = base; }
    } restore{base};
    std::optional<vc::ScaledCanvas> scaled;
    // The console draws in scaled units: at 1920 pixels and a scale of 2 it sees a width of 960.
    // With no base canvas the device stays as it is, though the fields below are still divided.
    if (base) vc::canvasHooks().device = &scaled.emplace(base, scale);
    vc::writeField(canvasObject, o::Canvas::ClipX, float(width) / scale);
    vc::writeField(canvasObject, o::Canvas::ClipY, float(height) / scale);
    vc::writeField(console, o::Console::FrameX, float(width) / scale);
    vc::writeField(console, o::Console::FrameY, float(height) / scale);
    vc::ScriptCall::forEvent(console, vc::Name("PostRender")).addObject(canvasObject).invoke();
}
