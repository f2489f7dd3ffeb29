/*
 * Brings the client up and moves it from map to map. start prepares the engine, audio and
 * renderer, installs callbacks that lead back into the Game, and ends in openMap, which settles
 * the network first and then swaps the world. The travel and reconnect callbacks only record a
 * request in the pending fields, so the world is not replaced while the caller is still running in
 * it. The driver works on the transport and on the current world, so openMap detaches it before
 * the old world goes and attaches it to the new one.
 */
#include "game/game.h"

#include "engine/audio/audio_system.h"
#include "engine/core/class_lookup.h"
#include "engine/core/config_store.h"
#include "engine/core/directories.h"
#include "engine/core/linker.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/core/package_scan.h"
#include "engine/natives/canvas_natives.h"
#include "engine/natives/console_command.h"
#include "engine/natives/host_hooks.h"
#include "engine/natives/input_bindings.h"
#include "engine/natives/viewport_settings.h"
#include "engine/net/net_driver.h"
#include "engine/render/light_model.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/canvas_2d.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/vm/startup.h"
#include "engine/world/map_url.h"
#include "engine/world/world.h"
#include "game/net_transport.h"
#include "game/travel_url.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unordered_set>
#include <utility>

#ifndef KELVOX_DEFAULT_GAME_DATA
// A build may define its own directory; this relative path applies otherwise.
#define KELVOX_DEFAULT_GAME_DATA "game-data"
#endif

namespace {

constexpr const char* kDefaultLocalMap = "Dawnvista.vkm";
// The connecting message stays until the server's map replaces the world or
// the connection fails, which the transport decides well within this.
constexpr float kConnectMessageSeconds = 60.0f;

// Drops the directory and the last extension: "maps/Dawnvista.vkm" gives "Dawnvista".
std::string fileStem(std::string_view path) {
    return std::filesystem::path(std::string(path)).stem().string();
}

} // namespace

bool bindStartMapFile(std::string& url) {
    // Only the text before the options or portal is a path: "maps/Foo.vkm?listen" is looked up as
    // "maps/Foo.vkm". With neither mark, end is npos and substr takes the whole URL.
    const size_t end = url.find_first_of("?#");
    const std::filesystem::path file(url.substr(0, end));
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return true;
    // A bare name goes to a known package before a file of the same name in the working folder; a
    // directory part skips this test and picks the file.
    if (!file.has_parent_path() && vc::objects::packageKnown(vc::Name(vc::parseUrl(url).map))) return true;
    const std::string name = file.stem().string();
    if (name.empty() || !vc::objects::mapFileMayTakeName(vc::Name(name))) {
        std::fprintf(stderr, "cannot open %s\n", file.string().c_str());
        return false;
    }
    // Ties the package name to this very file before the URL is cut down to that name, since the
    // rewritten URL no longer holds the directory.
    vc::objects::openLinkerFromFile(vc::Name(name), file, false);
    // The URL parser cuts the map name at its last dot: an extension of its
    // own keeps a dotted name whole.
    url = name + ".vkm" + (end == std::string::npos ? std::string() : url.substr(end));
    return true;
}

std::string localMap() {
    // The built-in map applies only when the configuration returns no value at all.
    return vc::config::gameIni().get("URL", "LocalMap").value_or(kDefaultLocalMap);
}

const char* defaultGameDataDirectory() {
    return KELVOX_DEFAULT_GAME_DATA;
}

void runStartCommands(Game& game) {
    for (const std::string& line : game.options.exec) {
        // World and player are read again for each line, so a command that changes either does not
        // leave the next one with an old pointer.
        vc::World* world = game.world.get();
        vc::execConsoleCommand(world ? world->localPlayer : nullptr, line);
    }
}

Game::Game(SDL_Window* window, Options options) : window(window), options(std::move(options)) {}

Game::~Game() = default;

void Game::dropNetwork() {
    // The driver was built on the raw transport pointer, so it has to go while the transport still
    // exists.
    driver.reset();
    transport.reset();
}

bool Game::start() {
    vc::startEngine(vc::findGameDataDirectory(defaultGameDataDirectory()).string());

    vc::audio::AudioSystem::instance().init();
    vc::audio::setFlickerSource([](uint8_t slot) { return vc::flickerValue(slot); });

    // Frees an earlier renderer before the next is built; assigning alone would construct the new
    // one while the old still lived.
    renderer.reset();
    renderer = std::make_unique<vc::SceneRenderer>();

    vc::ConsoleHostHooks& hooks = vc::consoleHostHooks;
    // These callbacks capture `this` and sit in global hooks, so the Game must stay at its address
    // for as long as they can be called.
    hooks.travel = [this](const std::string& url, int32_t kind) { travelHook(url, kind); };
    hooks.exit = [this] { quitHook(); };
    hooks.currentResolution = [this] { return currentResolutionHook(); };
    hooks.resolutionList = [this] { return resolutionListHook(); };
    hooks.setResolution = [this](int32_t width, int32_t height) { setResolutionHook(width, height); };
    vc::videoSettingsChangedHook = [this](vc::DisplayMode mode) { setDisplayModeHook(int32_t(mode)); };
    hooks.reconnect = [this] { reconnectHook(); };
    hooks.toggleFullscreen = [this] { toggleFullscreenHook(); };
    hooks.endFullscreen = [this] { endFullscreenHook(); };
    hooks.screenshot = [this] { screenshotHook(); };

    vc::reloadAudioSettings();
    // The saved display mode, only where the command line neither scripts
    // the run nor sizes the window.
    if (window && options.frames < 0 && !options.sizeGiven) {
        const int32_t mode = int32_t(vc::displayModeSetting());
        const auto [width, height] = displayModeSize(mode);
        applyDisplayMode(mode, width, height);
    }

    vc::CanvasHooks& canvas = vc::canvasHooks();
    // The device belongs to the renderer, so this must follow the renderer's creation and be set
    // again if it is replaced.
    canvas.device = renderer->canvas();
    canvas.drawActor = [this](vc::UObject* actor, bool clearZ) { drawActorHook(actor, clearZ); };
    canvas.drawClippedActor = [this](vc::UObject* actor, float x, float y, float w, float h) {
        drawClippedActorHook(actor, x, y, w, h);
    };
    canvas.setClipboardText = [this](const std::string& text) { setClipboardHook(text); };
    canvas.getClipboardText = [this] { return getClipboardHook(); };

    std::string url = options.url.empty() ? localMap() : options.url;
    // Only a URL given in the options may name a map file; the configured local map is used as it
    // stands.
    if (!options.url.empty() && !bindStartMapFile(url)) return false;
    return openMap(url, false, DecideFromUrl);
}

// Runs in a fixed order: choose the network, save what the player carries, detach the old world,
// replace it, load the map. A connect returns early and leaves the world in place; a later call
// with mode Client keeps that driver and loads the server's map.
bool Game::openMap(const std::string& url, bool keepTravellers, uint8_t mode) {
    const std::string u = stripUrlScheme(url);
    int32_t listenPort = 0;

    if (mode == DecideFromUrl && urlNamesServer(u)) {
        // The server's map comes later: until then the local map is shown,
        // with a word about the connection.
        if (!world) openMap(localMap(), false, DecideFromUrl);
        // The old connection goes before the new one is tried, so a failed connect leaves the
        // current world without a network.
        dropNetwork();
        // Keeps a port with the host: "server:7777/Foo?Name=x" gives "server:7777".
        const std::string host = u.substr(0, u.find_first_of("?/"));
        transport = vc::net::connectTransport(host);
        if (!transport) {
            std::fprintf(stderr, "cannot connect to %s\n", u.c_str());
            return false;
        }
        driver = std::make_unique<vc::net::NetDriver>(transport.get(), false);
        // Kept for later: the login is sent only when the client world's map has loaded.
        loginUrl = playerLoginURL(u);
        connectUrl = u;
        lastUrl = u;
        showProgress("Connecting to " + host, kConnectMessageSeconds);
        return true;
    }
    if ((mode == DecideFromUrl && urlHasOption(u, "listen")) || mode == ListenServer) {
        listenPort = options.port >= 1 ? options.port : defaultPort();
        // A running server keeps its driver and transport across the map change and is only handed
        // the new world below.
        if (driver && driver->isServer) {
            mode = ListenServer;
        } else {
            dropNetwork();
            transport = vc::net::listenTransport(listenPort);
            if (transport) {
                driver = std::make_unique<vc::net::NetDriver>(transport.get(), true);
                mode = ListenServer;
            } else {
                std::fprintf(stderr, "cannot listen on port %d\n", listenPort);
                // The map still opens when the port cannot be had, as a game without a network:
                // mode 0 also becomes the world's net mode and its listen port stays 0.
                mode = DecideFromUrl;
            }
        }
    } else if (mode == DecideFromUrl) {
        dropNetwork();
    }

    std::vector<vc::TravelRecord> travellers;
    std::vector<std::pair<std::string, std::string>> playerRecord;
    // Must happen before the world is replaced, as both records are read from its live objects.
    // The player's pawn is stored as text under the player's name.
    if (keepTravellers && world) {
        travellers = world->collectTravellers();
        if (vc::UObject* pawn = world->localPlayer) {
            auto* info = vc::readField<vc::UObject*>(pawn, vc::offsets::Pawn::PlayerReplicationInfo);
            std::string name = info ? vc::readField<std::string>(info, vc::offsets::PlayerReplicationInfo::PlayerName)
                                    : std::string("Player");
            playerRecord.emplace_back(std::move(name), vc::writeObjectText(pawn));
        }
    }

    // With the world at "Foo?listen", the URL "?restart" becomes "Foo?restart": the old options
    // are dropped, not merged.
    std::string u2 = u;
    // An options-only URL reopens the current map with new options.
    if (world && !u2.empty() && u2[0] == '?') u2 = world->url.substr(0, world->url.find('?')) + u2;
    if (urlHasOption(u2, "entry")) u2 = "Entry";

    vc::UObject* viewportPlayer = world ? world->viewport : nullptr;
    if (viewportPlayer) {
        if (auto* console = vc::readField<vc::UObject*>(viewportPlayer, vc::offsets::Player::Console))
            vc::ScriptCall::forEvent(console, vc::Name("NotifyLevelChange")).invoke();
        // The viewport outlives this world but the pawn does not, so the link is cut here.
        vc::writeField<vc::UObject*>(viewportPlayer, vc::offsets::Player::Actor, nullptr);
    }

    if (renderer) renderer->invalidateCaches();

    std::vector<std::pair<std::string, std::string>> enteredWith;
    if (world) {
        // Copied now because the level is gone after the replacement; used only for a restart.
        if (world->level) enteredWith = world->level->travelInfo;
        if (driver) driver->setWorld(nullptr);
    }
    // The canvas goes with the map (the next world's first frame makes its
    // own), the viewport passes to the next world.
    std::unordered_set<vc::UObject*> oldCanvas;
    // The exchange clears the member as it hands the canvas over, so no pointer to the old canvas
    // remains.
    if (canvasObject) oldCanvas.insert(std::exchange(canvasObject, nullptr));
    vc::replaceWorld(world, oldCanvas);
    world->netMode = vc::NetMode(mode);
    world->listenPort = mode == ListenServer ? listenPort : 0;
    if (driver) driver->setWorld(world.get());
    world->travelRecords = std::move(travellers);

    // A restarted level gives back what the player carried on entering it.
    if (u2.find("?restart") != std::string::npos || u2.find("?RESTART") != std::string::npos)
        playerRecord = std::move(enteredWith);
    world->travelInfo = std::move(playerRecord);
    world->hasTravelInfo = true;
    world->inputHook = playerInputHook;

    // On failure the old world is already gone: the new one stays without its map, and lastUrl
    // keeps its earlier value.
    if (!world->loadMap(u2)) return false;
    vc::resetHeldInput(world->localPlayer);

    if (mode == Client) {
        if (driver) driver->sendLogin(loginUrl);
    } else {
        // Entry and the local map are not remembered, so a reconnect leads back to the last other
        // map or server. A client world leaves lastUrl at the server's URL set when connecting.
        const std::string mapName = fileStem(u2.substr(0, u2.find('?')));
        if (!vc::equalsIgnoreCase(mapName, "Entry") && !vc::equalsIgnoreCase(mapName, fileStem(localMap())))
            lastUrl = u2;
    }
    return true;
}

void Game::showProgress(const std::string& text, float seconds) {
    vc::UObject* pawn = world ? world->localPlayer : nullptr;
    if (!pawn) return;
    // Cleared first, or older messages would stay beside the new one.
    vc::ScriptCall::forEvent(pawn, vc::Name("ClearProgressMessages")).invoke();
    vc::ScriptCall::forEvent(pawn, vc::Name("SetProgressTime")).addFloat(seconds).invoke();
    vc::ScriptCall::forEvent(pawn, vc::Name("SetProgressMessage")).addString(text).addInt(0).invoke();
}

void Game::travelHook(const std::string& url, int32_t kind) {
    // A second request before the first is carried out replaces it.
    pendingTravelUrl = url;
    pendingTravelType = kind;
}

void Game::quitHook() {
    running = false;
}

void Game::reconnectHook() {
    // Nothing to return to until a server or a map other than the local one has been opened.
    if (lastUrl.empty()) return;
    pendingTravelUrl = lastUrl;
    pendingTravelType = 0;
}

// The native's flag is not used: the actor always gets a clear depth buffer.
void Game::drawActorHook(vc::UObject* actor, bool) {
    if (renderer) renderer->drawActorInView(actor, viewLocation, viewRotation, true, fov);
}

void Game::drawClippedActorHook(vc::UObject* actor, float x, float y, float w, float h) {
    vc::Canvas2D* current = vc::canvasHooks().device;
    if (!renderer || !current) return;
    // Used when there is no live local player to take the angle from.
    float fieldOfView = 90.0f;
    if (world && world->localPlayer && !world->localPlayer->pendingKill)
        fieldOfView = vc::readField<float>(world->localPlayer, vc::offsets::Pawn::FovAngle);
    // Script chooses the rectangle: it is scaled and rounded in 64 bits, and
    // one that no 32-bit pixel rectangle holds draws nothing.
    const double scale = double(renderer->canvas()->width()) / double(current->width());
    // Script coordinates are in the current canvas's units. With that canvas 960 wide and the
    // renderer's 1920, the scale is 2 and x = 100 becomes pixel 200.
    int32_t pixels[4];
    const float values[4] = {x, y, w, h};
    for (int i = 0; i < 4; ++i) {
        const double scaled = std::nearbyint(double(values[i]) * scale);
        // Written as a negated range test so that NaN, which fails every comparison, is turned
        // away too; converting it to an integer would be undefined.
        if (!(scaled >= double(INT32_MIN) && scaled <= double(INT32_MAX))) return;
        pixels[i] = int32_t(scaled);
    }
    renderer->drawActorInRect(actor, pixels[0], pixels[1], pixels[2], pixels[3], fieldOfView);
}

void Game::setClipboardHook(const std::string& text) {
    SDL_SetClipboardText(text.c_str());
}

std::string Game::getClipboardHook() const {
    char* text = SDL_GetClipboardText();
    if (!text) return {};
    // SDL hands over an allocated string that SDL_free must release, so the text is copied first.
    std::string copy(text);
    SDL_free(text);
    return copy;
}

// Static, so openMap can give it to each new world without tying it to a Game.
void Game::playerInputHook(vc::UObject* pawn, float step) {
    vc::updateHeldInput(pawn, step);
}
