#pragma once

#include "game/options.h"

#include <string>
#include <vector>

// Parses the arguments as the game program does and checks what it made:
// every value came from an argument, the lists hold no more entries than
// there were arguments, and sizeGiven follows the size options.
inline void checkCommandLine(std::vector<std::string> args) {
    // An argument ends at its first NUL, as in a real argument vector.
    for (std::string& arg : args)
        arg.resize(std::char_traits<char>::length(arg.c_str()));
    std::vector<const char*> argv{"kelvox"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    const Options options = parseOptions(int(argv.size()), argv.data());
    if (options.exec.size() + options.at.size() > args.size()) __builtin_trap();
    size_t longest = 0;
    for (const std::string& arg : args)
        longest = arg.size() > longest ? arg.size() : longest;
    if (options.url.size() > longest || options.screenshot.size() > longest) __builtin_trap();
    for (const Options::FrameAction& action : options.at)
        if (action.command.size() >= longest) __builtin_trap();
    bool sized = false;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        sized = sized || args[i] == "--width" || args[i] == "--height";
    if (options.sizeGiven && !sized) __builtin_trap();
    if (!options.sizeGiven && (options.width != 1280 || options.height != 720)) __builtin_trap();
}
