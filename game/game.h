#pragma once

#include "engine/core/math_types.h"
#include "game/options.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

struct SDL_Window;
union SDL_Event;

namespace vc {
class SceneRenderer;
class UObject;
class World;
namespace net {
class NetDriver;
class Transport;
} // namespace net
} // namespace vc

// The windowed client's single object: the renderer, the running world, the
// network, and the travel, view and frame state the frame loop works on.
class Game {
public:
    // How openMap decides about the network; also the new world's net mode.
    enum OpenMode : uint8_t { DecideFromUrl = 0, ListenServer = 2, Client = 3 };

    Game(SDL_Window* window, Options options);
    // Releases the driver, the transport, the world and the renderer, in this
    // order; never the window or the GL context.
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // Starts the engine, the audio and the renderer, installs the host
    // callbacks and opens the start URL; false when that map did not open.
    bool start();
    // Connects to a server, listens as one or plays alone, as the URL and the
    // mode say, and replaces the world by one with the URL's map loaded
    // (except on a connect, where the server's map comes later). True when a
    // map was loaded or a connection started.
    bool openMap(const std::string& url, bool keepTravellers, uint8_t mode);

    // One frame of the windowed loop; clears `running` when it was the last.
    void runFrame();
    // The driver's tick with the disconnection or the server's map.
    void tickNetwork(float dt);
    // Reports the lost connection, drops the network, goes to Entry from a
    // client world and tells its player and console.
    void handleDisconnection();
    // A hook's travel request, else a script's, as the next map.
    void carryOutTravel();
    // The scene from the player's view, then the canvas and HUD events and
    // the console through a canvas of the UI scale.
    void drawSceneAndHud();
    // The actor the view belongs to: the pawn's ViewTarget, else the pawn;
    // none behind the view or without a pawn.
    static vc::UObject* viewActorOf(vc::UObject* pawn);

    // Display modes and screenshots (display.cpp).
    // Switches the window: 0 windowed at the size, centred in the usable
    // area; 1 exclusive fullscreen at the closest mode; 2 desktop fullscreen.
    void applyDisplayMode(int32_t mode, int32_t width, int32_t height);
    // The size a display mode is entered with, from the configuration.
    std::pair<int32_t, int32_t> displayModeSize(int32_t mode) const;
    // The resolutions the video options offer, as "WxH" entries.
    std::string listResolutions() const;
    // Chooses the next free screenshot path for the end of the next frame;
    // nothing when the folder cannot be made or read.
    void takeScreenshot();
    // The current frame written to the path as BMP; false, after a line on
    // standard error, when nothing could be written.
    bool captureTo(const std::string& path);

    // The host callbacks start installs.
    void travelHook(const std::string& url, int32_t kind);
    void quitHook();
    std::string currentResolutionHook() const;
    std::string resolutionListHook();
    void setResolutionHook(int32_t width, int32_t height);
    void setDisplayModeHook(int32_t mode);
    void reconnectHook();
    void toggleFullscreenHook();
    void endFullscreenHook();
    void screenshotHook();
    void drawActorHook(vc::UObject* actor, bool clearZ);
    void drawClippedActorHook(vc::UObject* actor, float x, float y, float w, float h);
    void setClipboardHook(const std::string& text);
    std::string getClipboardHook() const;
    // Every world's input hook: re-applies the held axis bindings.
    static void playerInputHook(vc::UObject* pawn, float step);

    // Input (input.cpp). The console of the local player's viewport sees
    // every key and axis event first: true when its KeyEvent took it.
    bool inputEvent(uint8_t key, uint8_t action, float delta);
    // A press or release through the console, else the engine.
    void buttonEvent(uint8_t key, bool down);
    // An axis movement through the console, else the engine.
    void axisEvent(uint8_t key, float delta);
    // A typed byte for the console's KeyType; dropped without a console.
    void typeEvent(uint8_t byte);
    // One SDL event (frame step 1), and every event SDL holds.
    void handleEvent(const SDL_Event& event);
    void pollEvents();

    SDL_Window* window = nullptr;
    Options options;
    std::unique_ptr<vc::SceneRenderer> renderer;
    std::unique_ptr<vc::World> world;
    std::unique_ptr<vc::net::Transport> transport;
    std::unique_ptr<vc::net::NetDriver> driver;
    std::string loginUrl;
    std::string connectUrl;
    std::string lastUrl;
    vc::UObject* canvasObject = nullptr;
    std::string pendingTravelUrl;
    int32_t pendingTravelType = 1;
    std::string pendingScreenshot;
    vc::Vector viewLocation;
    vc::Rotator viewRotation;
    float fov = 90.0f;
    int32_t drawableWidth = 1;
    double worldTime = 0.0;
    int32_t drawableHeight = 1;
    bool running = true;
    // main's exit status after a normal end: 1 when the run's own
    // --screenshot, or a screenshot of a scripted run, could not be written.
    int exitStatus = 0;
    uint64_t lastCounter = 0;
    int32_t frameCounter = 0;
    int32_t vsyncState = -1;
    int32_t rawMouseState = -1;
    int32_t displayMode = 0;
    int32_t lastFullscreenMode = 2;
    uint64_t frameDeadline = 0;

private:
    // The display the window is on (0 when unknown) and its desktop size
    // (the options' size when unknown).
    int windowDisplay() const;
    std::pair<int32_t, int32_t> desktopSize() const;
    // Drops the driver, then the transport.
    void dropNetwork();
    // Replaces the local player's progress messages by the text, shown for
    // the seconds given; nothing without a local player.
    void showProgress(const std::string& text, float seconds);
    // The viewport player's Console while a world has a local player; else null.
    vc::UObject* inputConsole() const;
    // The event to the console, and to the engine when the console left it.
    void offerInput(uint8_t key, uint8_t action, float delta);
};

// Runs each --exec line once, in order, as the world's local player (none
// without one); their answers are dropped.
void runStartCommands(Game& game);

// Binds a start URL that names a map file to the file's package: the text
// before any options or portal names the file, with a directory part, or as
// a bare name in the working folder that no package of the search answers
// to. The URL then names the package (the file's stem and ".vkm") with the
// options and portal kept; any other URL stays. False, after a line on
// standard error, for a file whose name a package of scripts or content has.
bool bindStartMapFile(std::string& url);

// The map the game opens when no URL names one: the configured local map, or
// the built-in one.
std::string localMap();

// The built-in game-data directory, the fallback of the search.
const char* defaultGameDataDirectory();
