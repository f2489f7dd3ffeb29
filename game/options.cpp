/*
 * Turns the program's arguments into an Options record and holds the help text. The arguments are
 * walked once from left to right, and an option with a value moves the index on past it. A
 * repeated option overwrites the earlier value, while --exec and --at add to their lists in the
 * order given. The first word that cannot be read ends the walk with the error text set, so a
 * caller has to look at that field before it uses the rest.
 */
#include "game/options.h"

#include "game/travel_url.h"

#include <cstdlib>
#include <cstring>

namespace {

// strtol in base 10 kept to 32 bits; text that is no number gives 0.
int32_t number(const char* text) {
    // Reading stops at the first character that is no digit, so "800x600" gives 800.
    return int32_t(std::strtol(text, nullptr, 10));
}

} // namespace

// Fields filled before a refusal keep their values in the returned record.
Options parseOptions(int argc, const char* const* argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        auto is = [arg](const char* option) { return std::strcmp(arg, option) == 0; };
        // An option whose branch reads argv[++i] must be listed here too, because the check below
        // covers just the listed ones; one left out would read past the last argument when it
        // stands at the end.
        const bool takesValue = is("--screenshot") || is("--frames") || is("--width") || is("--height") ||
                                is("--port") || is("--fps") || is("--exec") || is("--at");
        // The next word is the value whatever it looks like: "--port --server" gives port 0 and
        // leaves server false.
        if (takesValue && i + 1 >= argc) {
            options.error = std::string("missing value after ") + arg;
            return options;
        }
        if (is("--screenshot")) {
            options.screenshot = argv[++i];
        } else if (is("--frames")) {
            options.frames = number(argv[++i]);
        } else if (is("--width")) {
            options.width = number(argv[++i]);
            // One of the two sizes is enough to set this; the other keeps its default.
            options.sizeGiven = true;
        } else if (is("--height")) {
            options.height = number(argv[++i]);
            options.sizeGiven = true;
        } else if (is("--port")) {
            options.port = number(argv[++i]);
        } else if (is("--fps")) {
            options.fps = number(argv[++i]);
        } else if (is("--exec")) {
            options.exec.emplace_back(argv[++i]);
        } else if (is("--at")) {
            // Just the first colon splits, so the action may hold more of them: "60:exec open
            // host:7777" runs "exec open host:7777" after frame 60.
            const std::string value = argv[++i];
            const size_t colon = value.find(':');
            if (colon != std::string::npos)
                options.at.push_back({number(value.substr(0, colon).c_str()), value.substr(colon + 1)});
        } else if (is("--headless")) {
            options.headless = true;
        } else if (is("--control")) {
            options.control = true;
        } else if (is("--server") || is("-server")) {
            options.server = true;
        } else if (is("--help")) {
            // Help does not end the walk, so a bad option after it still sets the error.
            options.help = true;
        } else if (std::strncmp(arg, "--", 2) == 0) {
            // Two dashes make an unknown word an error; with a single dash it falls through to the
            // URL.
            options.error = std::string("unknown option: ") + arg;
            return options;
        } else {
            options.url = stripUrlScheme(arg);
        }
    }
    return options;
}

// The defaults in this text (1280x720, port 7777) are written out by hand and have to follow
// Options and defaultPort.
const char* usageText() {
    return R"(Usage: kelvox [options] [URL]

Plays the map the URL names (a map name or a .vkm file, with ?Option=Value
pairs after it), or the configured start map. A URL of the form host:port or
an IPv4 address joins the game hosted there.

Options:
  --server               host the map as a dedicated server, without a window
  --headless             join the server the URL names, without a window
  --port N               the port a server listens on (default: Port in the
                         game configuration, 7777)
  --width N, --height N  the window's size in pixels (default 1280x720)
  --frames N             draw N frames of 1/30 s each, then exit
  --screenshot FILE      with --frames: save the last frame as a BMP file
  --fps N                wait 1000/N ms after each frame
  --exec LINE            run the console command line once the map is open
                         (repeatable)
  --at FRAME:ACTION      run the control line ACTION once that frame is drawn
                         (repeatable)
  --control              read control lines from standard input; each is
                         answered, then "done" is printed
  --help                 print this text and exit

Control lines (--control) and --at actions:
  press KEY, release KEY       press or release a key of the key bindings
  type TEXT                    type the text
  mouse X Y                    move the mouse by X, Y
  exec LINE                    run the console command line, print its answer
  shot FILE                    save the next frame as a BMP file
  state                        print the player's place, yaw, state and health
  players                      print every player pawn
  dump CLASS PROPERTY...       print the properties of each actor of the class
  place PLAYER CLASS [INDEX [DISTANCE [HEIGHT]]]
                               move the player next to an actor, facing it
  face PLAYER CLASS [INDEX [DISTANCE [HEIGHT]]]
                               turn the player towards an actor
  give PLAYER CLASS            give the player an item of the class
A server or a headless client takes exec, press, release, players, dump,
place, face and give.

Examples:
  kelvox Sample                      play the sample map
  kelvox "Sample?Bots=3"             play it against three bots
  kelvox "Sample?listen"             play it and host it for others
  kelvox --server "Sample?Bots=2"    host it without a window
  kelvox 127.0.0.1:7777              join the game hosted on this machine
  kelvox --frames 60 --screenshot shot.bmp Sample
)";
}
