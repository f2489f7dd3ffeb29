#include "bench_engine.h"
#include "null_render_device.h"

#include "engine/core/class_lookup.h"
#include "engine/core/name.h"
#include "engine/natives/canvas_natives.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "game/control.h"
#include "game/frame_settings.h"
#include "game/game.h"
#include "tests/render/gl/gl_context.h"
#include "tools/kit/box_room.h"
#include "tools/kit/test_map.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

// Whether this process started the engine: a forked start measures nothing then.
bool engineStartedHere = false;

// The game writes its user files at start: a scratch home for the started
// games, made once and kept across their runs as a player's is.
void useStartHome() {
    static const std::string home = [] {
        std::string path = (std::filesystem::temp_directory_path() / "kelvox-bench-start-XXXXXX").string();
        if (!mkdtemp(path.data())) std::abort();
        return path;
    }();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/share").c_str(), 1);
}

double secondsOf(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The game's start from the engine's start until its first frame of Sample
// is presented and finished (target: at most 1 s), in a forked child that
// has made its window and GL context beforehand, as the game program has
// when it starts the engine: the engine, the audio, the renderer with its
// shaders, the map with its game and player, and the first frame. The time
// is wall time; the child's CPU time (the GL driver's threads included) is a
// counter. Registered first, because the engine starts once per process.
// Run under xvfb-run.
void BM_EngineStartToFirstFrame(benchmark::State& state) {
    if (engineStartedHere) {
        state.SkipWithError("the engine already started in this process: run this benchmark alone");
        return;
    }
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    useStartHome();
    double cpuSeconds = 0.0;
    for (auto _ : state) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(pipeEnds[0]);
            double times[2] = {-1.0, 0.0};
            std::string error;
            if (vc::test::makeHiddenGLContext(1280, 720, false, error)) {
                useStartHome();
                Options options;
                options.url = "Sample";
                options.frames = 1;
                const double wall = secondsOf(CLOCK_MONOTONIC);
                const double cpu = secondsOf(CLOCK_PROCESS_CPUTIME_ID);
                Game game(SDL_GL_GetCurrentWindow(), options);
                if (game.start()) {
                    game.runFrame();
                    glFinish();
                    times[0] = secondsOf(CLOCK_MONOTONIC) - wall;
                    times[1] = secondsOf(CLOCK_PROCESS_CPUTIME_ID) - cpu;
                }
            }
            [[maybe_unused]] const ssize_t written = write(pipeEnds[1], times, sizeof times);
            // Nothing of the child's state is torn down: only its start counts.
            _exit(0);
        }
        close(pipeEnds[1]);
        double times[2] = {-1.0, 0.0};
        const bool read = child > 0 && ::read(pipeEnds[0], times, sizeof times) == ssize_t(sizeof times);
        close(pipeEnds[0]);
        int status = 0;
        if (child > 0) waitpid(child, &status, 0);
        if (!read || times[0] < 0.0) {
            state.SkipWithError("the game did not start on Sample in the child");
            break;
        }
        state.SetIterationTime(times[0]);
        cpuSeconds += times[1];
    }
    state.counters["cpuSeconds"] = benchmark::Counter(cpuSeconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EngineStartToFirstFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Two builder maps (a box room with the kit's deathmatch game), written once.
void writeBuilderMaps() {
    static const bool written = [] {
        engineStartedHere = true;
        vc::startEngine(KELVOX_BENCH_GAME_DATA);
        const auto dir = std::filesystem::temp_directory_path() / "kelvox_bench_open_map";
        for (const char* name : {"BenchBox", "BenchBox2"}) {
            vc::test::TestMapBuilder map(name);
            map.setModel(vc::test::inZone(vc::test::roomWithBlocks({-512, -512, -128}, {512, 512, 256}, 32, {}), 1));
            vc::writeField<vc::UObject*>(map.levelInfo(), vc::offsets::LevelInfo::DefaultGameType,
                                         vc::objects::findClass("Gorvane.DeathMatchPlus"));
            map.write(dir);
        }
        return true;
    }();
    (void)written;
}

// The game program opening a standalone map in place of another: the old
// world goes, its package is erased, and the new world loads the map with
// its game and the player's login.
void BM_OpenStandaloneMap(benchmark::State& state) {
    writeBuilderMaps();
    Game game(nullptr, Options{});
    const char* maps[] = {"BenchBox", "BenchBox2"};
    if (!game.openMap(maps[0], false, 0)) throw std::runtime_error("builder map did not load");
    int at = 0;
    for (auto _ : state) {
        at = 1 - at;
        if (!game.openMap(maps[at], false, 0)) throw std::runtime_error("builder map did not load");
    }
    state.counters["actors"] = double(game.world->actors.size());
}
BENCHMARK(BM_OpenStandaloneMap)->Unit(benchmark::kMillisecond);

// Where the frame benchmarks stand on the kit's Sample map: the first player
// start (in the hall, facing the corridor), and the tall room's north-west
// corner looking south-east across it, at the pillar, the skylight, the
// gallery's opening and the corridor down to the hall: of the spots tried,
// the one that sees the most surfaces and actors.
struct SampleSpot {
    const char* name;
    bool playerStart;
    vc::Vector location;
    vc::Rotator rotation;
};
const SampleSpot kSampleSpots[] = {
    {"start", true, {}, {}},
    {"overview", false, {-448, 1990, 128}, {0, -8192, 0}},
};

// The game program on Sample at 1280 x 720 over a device that draws nothing,
// made once per process: every benchmark then moves the player.
struct SampleFrame {
    static constexpr int32_t kWidth = 1280;
    static constexpr int32_t kHeight = 720;
    static constexpr float kStep = 1.0f / 30.0f;

    bench::NullRenderDevice* device = nullptr;
    Game game{nullptr, Options{}};
    vc::ViewportRenderSettings settings;

    SampleFrame() {
        engineStartedHere = true;
        startBenchEngine();
        auto owned = std::make_unique<bench::NullRenderDevice>();
        device = owned.get();
        game.renderer = std::make_unique<vc::SceneRenderer>(std::move(owned));
        // As the game's start sets them: the HUD draws on the renderer's
        // canvas and the first-person weapon through the renderer.
        vc::CanvasHooks& hooks = vc::canvasHooks();
        hooks.device = game.renderer->canvas();
        hooks.drawActor = [this](vc::UObject* actor, bool clearZ) { game.drawActorHook(actor, clearZ); };
        hooks.drawClippedActor = [this](vc::UObject* actor, float x, float y, float w, float h) {
            game.drawClippedActorHook(actor, x, y, w, h);
        };
        game.drawableWidth = kWidth;
        game.drawableHeight = kHeight;
        if (!game.openMap("Sample", false, 0) || !game.world->localPlayer)
            throw std::runtime_error("Sample did not load with a player");
        settings = frameRenderSettings();
        game.renderer->applySettings(settings.settings);
    }

    ~SampleFrame() {
        vc::CanvasHooks& hooks = vc::canvasHooks();
        hooks.device = nullptr;
        hooks.drawActor = nullptr;
        hooks.drawClippedActor = nullptr;
    }

    static SampleFrame& shared() {
        static SampleFrame frame;
        return frame;
    }

    // The player to the spot, then a few frames so that the caches of what
    // it sees are built.
    void place(const SampleSpot& spot) {
        vc::World& world = *game.world;
        vc::UObject* pawn = world.localPlayer;
        vc::Vector at = spot.location;
        vc::Rotator view = spot.rotation;
        if (spot.playerStart) {
            const std::vector<vc::UObject*> starts = actorsOfClass(world, "PlayerStart");
            if (starts.empty()) throw std::runtime_error("Sample has no player start");
            at = vc::readField<vc::Vector>(starts.front(), vc::offsets::Actor::Location);
            view = vc::readField<vc::Rotator>(starts.front(), vc::offsets::Actor::Rotation);
        }
        if (!world.placeActor(pawn, at)) throw std::runtime_error("the spot has no room for the player");
        at = vc::readField<vc::Vector>(pawn, vc::offsets::Actor::Location);
        vc::writeField(pawn, vc::offsets::Pawn::ViewRotation, view);
        vc::ScriptCall::forEvent(pawn, vc::Name("ClientSetLocation")).addVector(at).addRotator(view).invoke();
        for (int i = 0; i < 10; ++i) {
            tick();
            draw();
        }
    }

    // Swaps the game's renderer for the given one and back.
    void swapRenderer(std::unique_ptr<vc::SceneRenderer>& other) {
        std::swap(game.renderer, other);
        vc::canvasHooks().device = game.renderer->canvas();
        game.renderer->applySettings(settings.settings);
    }

    void tick() {
        game.world->tick(kStep);
        game.worldTime += kStep;
    }

    // The drawing part of the game's frame: the scene, the HUD and console
    // events through the canvas, the canvas flush and the brightness.
    void draw() {
        vc::SceneRenderer& renderer = *game.renderer;
        renderer.setClock(game.world->levelTime);
        renderer.setWorldTime(game.worldTime);
        renderer.beginFrame(kWidth, kHeight);
        game.drawSceneAndHud();
        renderer.flushCanvas();
        renderer.applyBrightness(settings.brightness);
    }
};

// One frame of Sample as the game draws it (target: at most 2 ms of the
// renderer's CPU time, the graphics driver's excluded). The world ticks
// between frames with the timing paused, so flickering lights, animations
// and pickups move as in play.
void BM_SampleFrame(benchmark::State& state) {
    const SampleSpot& spot = kSampleSpots[state.range(0)];
    state.SetLabel(spot.name);
    SampleFrame& frame = SampleFrame::shared();
    frame.place(spot);
    const int64_t drawsBefore = frame.device->draws;
    const int64_t tilesBefore = frame.device->tiles();
    const int64_t rangesBefore = frame.device->ranges;
    for (auto _ : state) {
        state.PauseTiming();
        frame.tick();
        state.ResumeTiming();
        frame.draw();
    }
    const vc::SceneRenderer& renderer = *frame.game.renderer;
    if (frame.device->draws == drawsBefore) state.SkipWithError("nothing was drawn");
    state.counters["draws"] =
        benchmark::Counter(double(frame.device->draws - drawsBefore), benchmark::Counter::kAvgIterations);
    state.counters["canvasTiles"] =
        benchmark::Counter(double(frame.device->tiles() - tilesBefore), benchmark::Counter::kAvgIterations);
    state.counters["visibleBatches"] = double(renderer.visibleBatches.size());
    state.counters["ranges"] =
        benchmark::Counter(double(frame.device->ranges - rangesBefore), benchmark::Counter::kAvgIterations);
    state.counters["visibleActors"] = double(renderer.visibleActors.size());
}
BENCHMARK(BM_SampleFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same frames on the GL device, for information: the machine's OpenGL
// (llvmpipe under a virtual X server) with its driver's CPU time, each frame
// finished before the next. Run under xvfb-run.
void BM_SampleFrameGL(benchmark::State& state) {
    const SampleSpot& spot = kSampleSpots[state.range(0)];
    state.SetLabel(spot.name);
    std::string error;
    if (!vc::test::makeHiddenGLContext(SampleFrame::kWidth, SampleFrame::kHeight, false, error)) {
        state.SkipWithError(("no OpenGL 3.3 core context: " + error).c_str());
        return;
    }
    SampleFrame& frame = SampleFrame::shared();
    // Made and released here, while the context is current.
    auto gl = std::make_unique<vc::SceneRenderer>();
    frame.swapRenderer(gl);
    frame.place(spot);
    glFinish();
    for (auto _ : state) {
        state.PauseTiming();
        frame.tick();
        state.ResumeTiming();
        frame.draw();
        glFinish();
    }
    frame.swapRenderer(gl);
}
BENCHMARK(BM_SampleFrameGL)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The game program (kelvox beside the benchmarks' folder, in bin/) from its
// process start until it has presented the first frame of Sample and ended:
// a scripted run of one frame in a window (target: at most 1 s). The time is
// the wall time from the spawn to the exit; the child's CPU time is a
// counter. Run under xvfb-run.
void BM_StartToFirstFrame(benchmark::State& state) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string program = (self.parent_path().parent_path() / "bin" / "kelvox").string();
    if (error || !std::filesystem::is_regular_file(program, error)) {
        state.SkipWithError(("no game program at " + program + ": build the kelvox target").c_str());
        return;
    }
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    useStartHome();
    std::string arguments[] = {program, "Sample", "--frames", "1"};
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    double cpuSeconds = 0.0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        pid_t child = 0;
        if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("the game program could not be started");
            break;
        }
        int status = 0;
        rusage usage{};
        if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the game program failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        cpuSeconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
    posix_spawn_file_actions_destroy(&actions);
    state.counters["childCpuSeconds"] = benchmark::Counter(cpuSeconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
