/*
 * Runs single frames of the game without a window and checks what each one does: which script
 * events reach the player and the console and in what order, what is drawn, and how travel
 * requests and network states are carried out. Most tests set up a state or a request, call
 * runFrame and then read the world, the recorded events and the device log. Recorded events and
 * canvas hooks live outside the fixture, so SetUp clears the events and TearDown resets the hook.
 * Travel replaces the world, which is why world, pawn and console are looked up anew on each call.
 */
#include "engine/core/object.h"
#include "engine/natives/canvas_natives.h"
#include "engine/net/net_driver.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/natives_vector.h"
#include "game/game.h"
#include "game/net_transport.h"
#include "game/scaled_canvas.h"
#include "game/travel_url.h"
#include "tests/render/recording_render_device.h"
#include "tests/support/transport_checks.h"
#include "tests/world/map_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vc::test {
namespace {

// The game object on a recording render device, without a window, on maps
// Box, Box2 and Entry whose player is EngineTest.FrameTestPlayer and whose
// console is EngineTest.FrameTestConsole; scripted frames of 1920 x 1080.
class FrameLoop : public MapTest {
protected:
    void SetUp() override {
        MapTest::SetUp();
        // Events are recorded by class, so a class has to be listed here for its events to show up
        // in a trace.
        recordEventsOf({"MapTestGame", "MapTestActor", "MapTestPlayer", "MapTestItem", "FrameTestPlayer",
                        "FrameTestConsole"});
        config::gameIni().set("Engine.Engine", "Console", "EngineTest.FrameTestConsole");
        config::userIni().set("DefaultPlayer", "Class", "EngineTest.FrameTestPlayer");
        eraseIniKey(config::gameIni(), "URL", "LocalMap");
        eraseIniKey(config::gameIni(), "URL", "Port");
        // Entry is written along with the travel maps because a lost connection leads there.
        for (const char* name : {"Box", "Box2", "Entry"})
            write(newMap(name));
        game.options.frames = 1000;
        // With no window to create them, the renderer, the canvas device and the drawable size are
        // supplied by hand, before a map is opened or a frame is run.
        game.renderer = std::make_unique<SceneRenderer>(std::make_unique<RecordingRenderDevice>(log));
        canvasHooks().device = game.renderer->canvas();
        game.drawableWidth = 1920;
        game.drawableHeight = 1080;
        ASSERT_TRUE(game.openMap("Box", false, 0));
        ASSERT_NE(pawn(), nullptr);
        ASSERT_TRUE(pawn()->isA(cls("EngineTest.FrameTestPlayer")));
        ASSERT_NE(console(), nullptr);
        // Opening the map has already caused events; dropping them leaves each test with its own.
        recordedEvents().clear();
    }
    // The hook points at a canvas owned by this fixture's renderer, which dies with the game
    // member, so the pointer must not outlast the test.
    void TearDown() override { canvasHooks().device = nullptr; }

    World* world() { return game.world.get(); }
    UObject* pawn() { return game.world->localPlayer; }
    UObject* console() { return readField<UObject*>(game.world->viewport, offsets::Player::Console); }
    // The name of the level's outermost object, which is the map's name; empty when there is no
    // world or level.
    std::string mapOf() { return world() && world()->level ? world()->level->outermost()->name.toString() : ""; }
    // Writes each event as receiver:event. The console gets a fixed label, the others go by their
    // object names.
    std::vector<std::string> trace() {
        return eventTrace([this](UObject* on) { return on == console() ? std::string("console") : on->name.toString(); });
    }
    // Whether the scene was drawn since the log was last cleared.
    bool sceneDrawn() const { return !log->named("resolveFrame").empty(); }

    // Shared with the recording device, so the tests can read and clear the log while the renderer
    // owns the device.
    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    Game game{nullptr, Options{}};
};

TEST_F(FrameLoop, HudEventsRunInOrderAndTheConsoleDrawsAtTheUiScale) {
    writeField(console(), offsets::Console::ConsolePos, 0.25f);
    float seenScale = 0;
    bool seenScaledDevice = false;
    float seenClipX = 0;
    // These values have to be taken while the console's PostRender runs: the scaled device is in
    // place then, but the plain canvas is back by the time runFrame returns.
    onRecordedEvent() = [&](const RecordedEvent& event) {
        if (event.on != console() || event.name != "PostRender") return;
        seenScale = canvasHooks().device->scale() / game.renderer->canvas()->scale();
        seenScaledDevice = canvasHooks().device != game.renderer->canvas();
        seenClipX = readField<float>(game.canvasObject, offsets::Canvas::ClipX);
    };
    game.runFrame();
    const std::string name = pawn()->name.toString();
    EXPECT_EQ(trace(), (std::vector<std::string>{name + ":PreRender", name + ":RenderOverlays", name + ":PostRenderFlash",
                                                 name + ":PostRender", "console:PostRender"}));
    UObject* canvas = game.canvasObject;
    ASSERT_NE(canvas, nullptr);
    for (const RecordedEvent& event : recordedEvents())
        EXPECT_EQ(event.other, canvas) << event.name;
    EXPECT_EQ(canvas->name, Name("Canvas0"));
    EXPECT_EQ(canvas->outer->name, Name("Transient"));
    EXPECT_EQ(readField<UObject*>(canvas, offsets::Canvas::Viewport), world()->viewport);
    // SizeX and SizeY stay in pixels, while the clip and the console's frame count units of two
    // pixels: 1920 / 2 = 960 and 1080 / 2 = 540.
    EXPECT_EQ(readField<int32_t>(canvas, offsets::Canvas::SizeX), 1920);
    EXPECT_EQ(readField<int32_t>(canvas, offsets::Canvas::SizeY), 1080);
    EXPECT_EQ(readField<float>(canvas, offsets::Canvas::ClipY), 540.0f);
    EXPECT_EQ(readField<float>(console(), offsets::Console::FrameX), 960.0f);
    EXPECT_EQ(readField<float>(console(), offsets::Console::FrameY), 540.0f);
    // A quarter of the full 1080 pixels, not of the 540 units: 0.25 x 1080 = 270.
    EXPECT_EQ(readField<int32_t>(console(), offsets::Console::ConsoleLines), 270);
    EXPECT_TRUE(seenScaledDevice);
    EXPECT_EQ(seenScale, 2.0f);
    EXPECT_EQ(seenClipX, 960.0f);
    EXPECT_EQ(canvasHooks().device, game.renderer->canvas());
    EXPECT_TRUE(sceneDrawn());
    EXPECT_EQ(game.frameCounter, 1);

    // The canvas object is kept, and Reset runs on it every frame.
    writeField(canvas, offsets::Canvas::CurX, 33.0f);
    writeField(canvas, offsets::Canvas::ClipX, 5.0f);
    // The handler refers to this test's local variables, so it is removed once they have been
    // checked.
    onRecordedEvent() = nullptr;
    game.runFrame();
    EXPECT_EQ(game.canvasObject, canvas);
    EXPECT_EQ(readField<float>(canvas, offsets::Canvas::CurX), 0.0f);
    EXPECT_EQ(readField<float>(canvas, offsets::Canvas::ClipX), 960.0f);

    // A new map: a new canvas object for the new world.
    ASSERT_TRUE(game.openMap("Box2", false, 0));
    // The canvas object is made by the first frame that needs it, not by openMap, so it is null in
    // between.
    EXPECT_EQ(game.canvasObject, nullptr);
    game.runFrame();
    ASSERT_NE(game.canvasObject, nullptr);
    EXPECT_EQ(game.canvasObject->name, Name("Canvas0"));
    EXPECT_EQ(readField<UObject*>(game.canvasObject, offsets::Canvas::Viewport), world()->viewport);
}

// The canvas's actor hooks draw through the renderer: over the frame from
// the game's camera, or into a rectangle scaled from the current canvas's
// units, at the local player's FovAngle (90 without one).
TEST_F(FrameLoop, CanvasActorsDrawThroughTheRenderer) {
    SceneRenderer& renderer = *game.renderer;
    // The hooks are called directly below, so the test opens a frame itself instead of going
    // through runFrame.
    renderer.beginFrame(1920, 1080);
    std::vector<UObject*> drawn;
    renderer.passSeam.drawCall = [&](std::string_view, UObject* actor) { drawn.push_back(actor); };
    UObject* item = pawn();
    // Works out the expected matrix with the renderer's own makeView and returns it as text in the
    // log's format. The renderer's aspect is swapped for the wanted one during the call and then
    // put back, so that the expectation does not change the drawing under test.
    auto projection = [&](const Vector& eye, const Rotator& rotation, float fov, float aspect) {
        const float frameAspect = std::exchange(renderer.aspect, aspect);
        const RotatorAxes axes = rotatorAxes(rotation);
        SceneRenderer::View view;
        renderer.makeView(view, eye, axes.X, axes.Y, axes.Z, fov, 1.0f);
        renderer.aspect = frameAspect;
        std::string text;
        for (size_t i = 0; i < 16; ++i)
            text += (i ? "," : "") + floatText(view.viewProjection[i]);
        return text;
    };
    // Compares the first viewport and projection in the log, so both the log and the list of drawn
    // actors must be emptied before each draw.
    auto drawnWith = [&](const std::string& viewport, const std::string& viewProjection) {
        const auto viewports = log->named("setViewport");
        const auto projections = log->named("setViewProjection");
        ASSERT_FALSE(viewports.empty());
        ASSERT_FALSE(projections.empty());
        EXPECT_EQ(viewports.front()->args, viewport);
        EXPECT_EQ(projections.front()->args, viewProjection);
        EXPECT_FALSE(log->named("clear").empty()) << "depth cleared";
        EXPECT_EQ(drawn, std::vector<UObject*>{item});
    };

    game.viewLocation = {10, 20, 30};
    game.viewRotation = {0, 16384, 0};
    game.fov = 75.0f;
    log->clear();
    game.drawActorHook(item, false);
    drawnWith("0,0,1920,1080", projection(game.viewLocation, game.viewRotation, 75.0f, 1920.0f / 1080.0f));

    // Through the console's canvas of twice the units: 10.3 x 2 rounds to 21.
    ScaledCanvas doubled(renderer.canvas(), 2.0f);
    canvasHooks().device = &doubled;
    writeField(pawn(), offsets::Pawn::FovAngle, 60.0f);
    // A rectangle is drawn from the origin without rotation, so the camera set above has no part
    // in it. Its aspect is 100 / 50 = 2.
    const std::string rectangleView = projection({}, {}, 60.0f, 2.0f);
    drawn.clear();
    log->clear();
    game.drawClippedActorHook(item, 10.3f, 20.0f, 100.0f, 50.0f);
    // The viewport's Y counts from the bottom edge. Scaled by 2, the rectangle starts 40 from the
    // top and is 100 high, so its lower edge is at 140 and Y is 1080 - 140 = 940.
    drawnWith("21,940,200,100", rectangleView);

    // Only the link to the local player is taken away. The pawn itself stays in the world and is
    // still the actor drawn, while the field of view falls back to 90.
    UObject* player = std::exchange(world()->localPlayer, nullptr);
    drawn.clear();
    log->clear();
    game.drawClippedActorHook(item, 10.3f, 20.0f, 100.0f, 50.0f);
    drawnWith("21,940,200,100", projection({}, {}, 90.0f, 2.0f));
    world()->localPlayer = player;

    // Rectangles script may choose that no 32-bit pixel rectangle holds once
    // scaled draw nothing.
    const float big = 2.0e9f, nan = std::nanf("");
    for (auto [x, y, w, h] : {std::array{big, 0.0f, 100.0f, 50.0f}, std::array{0.0f, -big, 100.0f, 50.0f},
                              std::array{0.0f, 0.0f, big, 50.0f}, std::array{0.0f, 0.0f, 100.0f, nan}}) {
        SCOPED_TRACE(std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h));
        drawn.clear();
        log->clear();
        game.drawClippedActorHook(item, x, y, w, h);
        EXPECT_TRUE(drawn.empty());
        EXPECT_TRUE(log->named("setViewport").empty());
    }
    // The hook points at the local canvas and drawCall refers to the local list, so both are reset
    // before those go out of scope.
    canvasHooks().device = renderer.canvas();
    renderer.passSeam.drawCall = nullptr;
}

TEST_F(FrameLoop, NoDrawWorldSkipsTheSceneAndNoViewSkipsTheEvents) {
    writeBoolField(console(), offsets::Console::bNoDrawWorld, true);
    log->clear();
    game.runFrame();
    EXPECT_FALSE(sceneDrawn());
    // The flag drops the scene alone: the same number of events arrives as in an ordinary frame.
    EXPECT_EQ(trace().size(), 5u);

    writeBoolField(console(), offsets::Console::bNoDrawWorld, false);
    writeBoolField(pawn(), offsets::Pawn::bBehindView, true);
    recordedEvents().clear();
    log->clear();
    game.runFrame();
    EXPECT_TRUE(sceneDrawn());
    EXPECT_EQ(trace().size(), 4u) << "no view actor behind the view";

    // Without a local player there is no view: no scene and no events.
    world()->destroyActor(pawn());
    recordedEvents().clear();
    log->clear();
    game.runFrame();
    EXPECT_TRUE(recordedEvents().empty());
    EXPECT_FALSE(sceneDrawn());
    // Going one step further, a frame without any world must also return quietly.
    game.world.reset();
    game.runFrame();
    EXPECT_TRUE(recordedEvents().empty());
}

TEST_F(FrameLoop, TheViewActorIsTheViewTargetElseThePawn) {
    UObject* target = world()->spawnActor(cls("EngineTest.MapTestActor"));
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(Game::viewActorOf(pawn()), pawn());
    writeField(pawn(), offsets::PlayerPawn::ViewTarget, target);
    EXPECT_EQ(Game::viewActorOf(pawn()), target);
    // The view from behind outranks the target: although ViewTarget is still set, no actor is
    // returned.
    writeBoolField(pawn(), offsets::Pawn::bBehindView, true);
    EXPECT_EQ(Game::viewActorOf(pawn()), nullptr);
    EXPECT_EQ(Game::viewActorOf(nullptr), nullptr);
}

TEST_F(FrameLoop, HookTravelGoesThroughTheTravelUrl) {
    // Taken before the travel, because the new URL builds on that of the world about to be
    // replaced.
    const std::string expected = buildTravelUrl(world()->url, "Box2?Name=X", 1);
    game.travelHook("Box2?Name=X", 1);
    game.runFrame();
    EXPECT_TRUE(game.pendingTravelUrl.empty());
    EXPECT_EQ(world()->url, expected);
    EXPECT_EQ(mapOf(), "Box2");

    // A server URL is connected to as it stands.
    const int port = freePort();
    const std::string server = "127.0.0.1:" + std::to_string(port) + "?Name=Bob";
    game.travelHook(server, 1);
    game.runFrame();
    ASSERT_NE(game.driver, nullptr);
    EXPECT_FALSE(game.driver->isServer);
    EXPECT_EQ(game.connectUrl, server);
}

TEST_F(FrameLoop, ListenServerTravelKeepsTheNetworkForKindTwoAndScriptRequests) {
    // SetUp erased the port setting; a free port is given before the map opens, so that the listen
    // server does not depend on a fixed one.
    config::gameIni().set("URL", "Port", std::to_string(freePort()));
    ASSERT_TRUE(game.openMap("Box?listen", false, 0));
    // Kept for comparison: a travel that keeps the network must leave this very driver object in
    // place, not an equal new one.
    net::NetDriver* driver = game.driver.get();
    ASSERT_NE(driver, nullptr);

    game.travelHook("Box2", 2);
    game.runFrame();
    EXPECT_EQ(mapOf(), "Box2");
    EXPECT_EQ(world()->netMode, NetMode::ListenServer);
    EXPECT_EQ(game.driver.get(), driver);

    // A script's request keeps the network and carries the travellers when asked.
    for (const bool items : {true, false}) {
        world()->travelPending = true;
        world()->travelURL = items ? "Box" : "Box2";
        world()->travelType = 0;
        world()->travelItems = items;
        game.runFrame();
        EXPECT_EQ(mapOf(), items ? "Box" : "Box2");
        EXPECT_EQ(world()->netMode, NetMode::ListenServer);
        EXPECT_EQ(game.driver.get(), driver);
        EXPECT_EQ(world()->level->travelInfo.empty(), !items);
    }

    // An absolute travel by a hook leaves the listen server.
    game.travelHook("Box", 0);
    game.runFrame();
    EXPECT_EQ(world()->netMode, NetMode::Standalone);
    EXPECT_EQ(game.driver, nullptr);
}

TEST_F(FrameLoop, AScriptTravelOnAClientWorldIsOnlyCleared) {
    // The mode is set by hand, so the world counts as a client's although no connection exists.
    world()->netMode = NetMode::Client;
    world()->travelPending = true;
    world()->travelURL = "Box2";
    world()->travelType = 0;
    // The map's name alone would not show whether Box had been loaded again; the same pointer
    // does.
    World* before = world();
    game.runFrame();
    EXPECT_FALSE(before->travelPending);
    EXPECT_EQ(world(), before);
    EXPECT_EQ(mapOf(), "Box");
}

TEST_F(FrameLoop, ALostConnectionGoesToEntryAndTellsThePlayerAndConsole) {
    const int port = freePort();
    const std::string server = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(game.openMap(server, false, 0));
    // No connection ever existed: the client mode, the driver's flag and its text are set by hand,
    // and the frame has to treat them as a real loss.
    world()->netMode = NetMode::Client;
    game.driver->disconnected = true;
    game.driver->failureText = "Connection to the server was lost";
    testing::internal::CaptureStderr();
    game.runFrame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "disconnected: Connection to the server was lost\n");
    EXPECT_EQ(game.driver, nullptr);
    EXPECT_EQ(game.transport, nullptr);
    EXPECT_EQ(mapOf(), "Entry");
    // The new map's game starts first; then the player and the console hear of it.
    std::vector<std::string> events;
    std::vector<float> values;
    // By now pawn() and console() belong to Entry, so the filter below keeps the events of the new
    // objects.
    const std::string name = pawn()->name.toString();
    for (const RecordedEvent& event : recordedEvents()) {
        if (event.on != pawn() && event.on != console()) continue;
        events.push_back((event.on == console() ? std::string("console") : name) + ":" + event.name);
        values.push_back(event.value);
    }
    // Later events may follow, so only the first five are compared. The check must stop the test
    // when there are fewer, since the range and the indexes below rely on them.
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 5),
              (std::vector<std::string>{name + ":ClearProgressMessages", name + ":SetProgressTime",
                                        name + ":SetProgressMessage", "console:ConnectFailure",
                                        "console:LaunchUWindow"}));
    // The two lists run in parallel: entry 1 is SetProgressTime with 6, entry 2 is
    // SetProgressMessage with 0.
    EXPECT_EQ(values[1], 6.0f);
    EXPECT_EQ(values[2], 0.0f);
    EXPECT_EQ(value<std::string>(pawn(), "ProgressMessage"), "Connection to the server was lost");
    EXPECT_EQ(value<std::string>(console(), "Failure"), "Connection to the server was lost");
    EXPECT_EQ(value<std::string>(console(), "FailedURL"), server);
}

TEST_F(FrameLoop, AServerMapUrlIsOpenedAsAClient) {
    const int port = freePort();
    ASSERT_TRUE(game.openMap("127.0.0.1:" + std::to_string(port), false, 0));
    // The test plays the server's part here by naming the map on the driver; the next frame picks
    // it up.
    game.driver->serverMapURL = "Box2?game=X";
    game.runFrame();
    EXPECT_EQ(mapOf(), "Box2");
    EXPECT_EQ(world()->netMode, NetMode::Client);
    // The driver has to survive the opening of the map, since the client goes on using the
    // connection, and the emptied URL keeps a later frame from opening the same map again.
    ASSERT_NE(game.driver, nullptr);
    EXPECT_TRUE(game.driver->serverMapURL.empty());
}

} // namespace
} // namespace vc::test
