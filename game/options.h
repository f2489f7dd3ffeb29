#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The game program's command line.
struct Options {
    // A command the game runs once the frame of that number has been drawn.
    struct FrameAction {
        int32_t frame = 0;
        std::string command;
    };

    std::string url;
    std::string screenshot;
    // 0 or more: a scripted run of that many fixed 1/30 s frames.
    int32_t frames = -1;
    int32_t width = 1280;
    int32_t height = 720;
    // 0: the configured port.
    int32_t port = 0;
    // 0: no fixed delay between frames.
    int32_t fps = 0;
    bool server = false;
    bool headless = false;
    bool control = false;
    // The window size came from the command line, so the saved display mode
    // is not applied at start.
    bool sizeGiven = false;
    std::vector<std::string> exec;
    std::vector<FrameAction> at;
    // --help: the usage is printed and nothing runs.
    bool help = false;
    // The one-line refusal of the command line; empty when it was understood.
    std::string error;
};

// Reads the arguments after the program name, left to right. Options match
// case-sensitively; every other argument is the URL (the last one wins). A
// URL never starts with "--": such a word that is no option, or an option
// that stands last without its value, stops the reading with `error` set.
Options parseOptions(int argc, const char* const* argv);

// The text --help prints: the options, the control lines and examples.
const char* usageText();
