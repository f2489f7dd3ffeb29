/*
 * Runs the game without a window, as a dedicated server or as a client, in one loop. runHeadless
 * starts the engine, makes the transport, builds the driver on it and installs console hooks that
 * only write into the loop's fields. Each iteration acts on those fields: it travels if a URL is
 * pending, ticks the world and then the driver, runs control lines, and sleeps. The server
 * advances in fixed steps paid from an accumulator, while the client takes one step of the
 * measured frame time. An exit gives status 0; a failed map load, a disconnect or an exception
 * gives 1.
 */
#include "game/headless.h"

#include "engine/core/directories.h"
#include "engine/core/object.h"
#include "engine/natives/console_command.h"
#include "engine/natives/host_hooks.h"
#include "engine/natives/input_bindings.h"
#include "engine/net/net_driver.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "game/control.h"
#include "game/game.h"
#include "game/net_transport.h"
#include "game/travel_url.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace {

// The loop's own state: what a Game object holds for the windowed client.
struct Headless {
    explicit Headless(const Options& options) : options(options), isServer(options.server) {}
    ~Headless() { tearDown(); }
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

    // Detaches the driver, then destroys the world, the driver and the
    // transport, in this order.
    void tearDown() {
        // The driver was given the world as a raw pointer, so it lets go before the world is
        // destroyed. A second call finds empty pointers and does nothing, which matters because
        // runHeadless calls this and the destructor then runs it again.
        if (driver) driver->setWorld(nullptr);
        world.reset();
        driver.reset();
        transport.reset();
    }

    // Replaces the world by one with the pending URL's map; false (after the
    // line) when it does not load.
    bool travel() {
        // Built before the world is replaced, because the new URL is formed from the old world's
        // URL. The first travel has no world and passes an empty string.
        const std::string next = buildTravelUrl(world ? world->url : std::string(), pendingUrl, travelKind);
        // Cleared before the load, so a request that reaches the travel hook during the load or
        // the exec lines stays set for the next iteration.
        pendingUrl.clear();
        driver->setWorld(nullptr);
        // A client's viewport passes to the next world: one made for each map
        // would outlive it.
        vc::replaceWorld(world);
        world->netMode = isServer ? vc::NetMode::DedicatedServer : vc::NetMode::Client;
        world->listenPort = isServer ? port : 0;
        world->inputHook = [](vc::UObject* pawn, float step) { vc::updateHeldInput(pawn, step); };
        driver->setWorld(world.get());
        // The old world is already gone here, so there is no going back to it: iterate turns the
        // false into exit status 1.
        if (!world->loadMap(next)) {
            std::fprintf(stderr, "cannot load %s\n", next.c_str());
            return false;
        }
        if (isServer) {
            std::printf("server running %s on port %d\n", world->url.c_str(), port);
            std::fflush(stdout);
        } else {
            // Sent after every map load of a client, built from the command line's URL and not
            // from the map URL the server sent.
            driver->sendLogin(playerLoginURL(options.url));
        }
        // These lines run again after each successful travel, not only after the first map.
        for (const std::string& line : options.exec)
            vc::execConsoleCommand(nullptr, line);
        return true;
    }

    void runControlLines() {
        for (const std::string& line : readControlLines()) {
            const auto [verb, rest] = splitControlLine(line);
            if (verb == "exec") {
                vc::execConsoleCommand(world->localPlayer, rest);
            } else if (verb == "press" || verb == "release") {
                vc::handleKeyEvent(vc::keyByName(rest),
                                   verb == "press" ? vc::InputAction::Press : vc::InputAction::Release, 0.0f);
            } else {
                runWorldCommand(*world, verb, rest);
            }
            // Printed and flushed after each line, whatever its verb, so a program reading through
            // a pipe can wait for it before sending the next line.
            std::printf("done\n");
            std::fflush(stdout);
            // A line may have ended the world's run (exit) or asked for travel;
            // the next iteration deals with it.
            if (!running) break;
        }
    }

    // One iteration; the exit status once the loop ends, else -1.
    int iterate() {
        // The flag is cleared on both sides, but only the server takes the URL; a client drops the
        // request and changes maps when its driver reports one.
        if (world && world->travelPending) {
            world->travelPending = false;
            if (isServer) {
                pendingUrl = world->travelURL;
                travelKind = world->travelType;
            }
        }
        if (!isServer && !driver->serverMapURL.empty()) {
            pendingUrl = std::move(driver->serverMapURL);
            // A moved-from string has unspecified contents, and anything left in it would start
            // the same travel again.
            driver->serverMapURL.clear();
            travelKind = 0;
        }
        // A client begins with no pending URL and no world, so until the server names a map it
        // ticks only the driver; hence the null checks on the world below.
        if (!pendingUrl.empty() && !travel()) return 1;

        // Read after any travel, so the loading time counts towards this frame and clampFrameTime
        // cuts it to a quarter of a second.
        const uint64_t now = SDL_GetPerformanceCounter();
        const float dt = clampFrameTime(double(now - lastCounter) / double(SDL_GetPerformanceFrequency()));
        lastCounter = now;

        if (isServer) {
            const ServerSteps plan = planServerSteps(dt, accumulator, step);
            for (int32_t i = 0; i < plan.steps; ++i) {
                if (world) world->tick(step);
                driver->tick(step);
            }
            accumulator = plan.accumulator;
        } else {
            if (world) world->tick(dt);
            driver->tick(dt);
        }

        if (driver->disconnected) {
            std::printf("disconnected: %s\n", driver->failureText.c_str());
            std::fflush(stdout);
            return 1;
        }
        // Control lines stay unread until there is a world, since running them dereferences it.
        if (options.control && world) runControlLines();
        if (!running) return 0;

        SDL_Delay(isServer ? serverSleepMilliseconds(step, accumulator) : 20);
        return -1;
    }

    const Options& options;
    const bool isServer;
    int32_t port = 0;
    std::unique_ptr<vc::net::Transport> transport;
    std::unique_ptr<vc::net::NetDriver> driver;
    std::unique_ptr<vc::World> world;
    std::string pendingUrl;
    int32_t travelKind = 0;
    bool running = true;
    uint64_t lastCounter = 0;
    // Time the server has measured but not yet simulated, in seconds; the client's branch does not
    // use it.
    float accumulator = 0.0f;
    // The default of 0.05 is also the fallback runHeadless hands to serverStep.
    float step = 0.05f;
};

} // namespace

float clampFrameTime(double seconds) {
    return float(std::min(seconds, 0.25));
}

ServerSteps planServerSteps(float dt, float accumulator, float step) {
    ServerSteps plan{0, accumulator + dt};
    // Written as a negation so that a NaN step is turned away along with zero and negative ones.
    if (!(step > 0.0f)) return {0, 0.0f};
    while (plan.accumulator >= step && plan.steps < 4) {
        plan.accumulator -= step;
        ++plan.steps;
    }
    // Drops the backlog beyond one step. With a step of 0.05, a carried 0.05 and a dt of 0.25,
    // four steps leave about 0.10, which is cut to 0.05, so the next iteration has a step due at
    // once.
    plan.accumulator = std::min(plan.accumulator, step);
    return plan;
}

float serverStep(float rate, float fallback) {
    const float step = 1.0f / rate;
    return rate > 0.0f && step > 0.0f && std::isfinite(step) ? step : fallback;
}

uint32_t serverSleepMilliseconds(float step, float accumulator) {
    // With a step of 0.05 and 0.03 accumulated this gives about 20 ms; a full accumulator would
    // give 0, which the minimum raises to 1.
    return uint32_t(std::max(1.0f, (step - accumulator) * 1000.0f));
}

int runHeadless(const Options& options) {
    SDL_Init(SDL_INIT_TIMER);
    Headless loop(options);
    int status = -1;
    try {
        vc::startEngine(vc::findGameDataDirectory(defaultGameDataDirectory()).string());
        loop.port = options.port >= 1 ? options.port : defaultPort();
        if (loop.isServer) {
            loop.transport = vc::net::listenTransport(loop.port);
            if (!loop.transport) std::fprintf(stderr, "cannot listen on port %d\n", loop.port);
        } else {
            // Keeps only the host and port: "host:7000/Map?x" becomes "host:7000". With neither
            // separator the whole URL is taken.
            loop.transport = vc::net::connectTransport(options.url.substr(0, options.url.find_first_of("?/")));
            if (!loop.transport) std::fprintf(stderr, "cannot connect\n");
        }
        if (!loop.transport) {
            SDL_Quit();
            return 1;
        }
        loop.driver = std::make_unique<vc::net::NetDriver>(loop.transport.get(), loop.isServer);
        if (loop.isServer) {
            loop.pendingUrl = options.url.empty() ? localMap() : options.url;
            if (!options.url.empty() && !bindStartMapFile(loop.pendingUrl)) {
                loop.tearDown();
                SDL_Quit();
                return 1;
            }
        }

        vc::ConsoleHostHooks& hooks = vc::consoleHostHooks;
        hooks = vc::ConsoleHostHooks{};
        // Only records the request. The next iteration does the travel, so a command run from
        // inside the world's tick does not destroy the world under its caller.
        hooks.travel = [&loop](const std::string& url, int32_t kind) {
            if (!loop.isServer) return;
            loop.pendingUrl = url;
            loop.travelKind = kind;
        };
        hooks.exit = [&loop] { loop.running = false; };
        loop.lastCounter = SDL_GetPerformanceCounter();
        loop.accumulator = 0.0f;
        loop.step = serverStep(loop.driver->netServerMaxTickRate, loop.step);

        while (status < 0)
            status = loop.iterate();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "error: %s\n", error.what());
        status = 1;
    }
    loop.tearDown();
    // The hooks hold a reference to the local loop, so they are emptied before it goes out of
    // scope.
    vc::consoleHostHooks = vc::ConsoleHostHooks{};
    SDL_Quit();
    return status;
}
