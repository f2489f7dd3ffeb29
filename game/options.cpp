#include "game/options.h"

#include "game/travel_url.h"

#include <cstdlib>
#include <cstring>

namespace {

// strtol in base 10 kept to 32 bits; text that is no number gives 0.
int32_t number(const char* text) {
    return int32_t(std::strtol(text, nullptr, 10));
}

} // namespace

Options parseOptions(int argc, const char* const* argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool hasValue = i + 1 < argc;
        auto is = [arg](const char* option) { return std::strcmp(arg, option) == 0; };
        if (hasValue && is("--screenshot")) {
            options.screenshot = argv[++i];
        } else if (hasValue && is("--frames")) {
            options.frames = number(argv[++i]);
        } else if (hasValue && is("--width")) {
            options.width = number(argv[++i]);
            options.sizeGiven = true;
        } else if (hasValue && is("--height")) {
            options.height = number(argv[++i]);
            options.sizeGiven = true;
        } else if (hasValue && is("--port")) {
            options.port = number(argv[++i]);
        } else if (hasValue && is("--fps")) {
            options.fps = number(argv[++i]);
        } else if (is("--headless")) {
            options.headless = true;
        } else if (is("--control")) {
            options.control = true;
        } else if (is("--server") || is("-server")) {
            options.server = true;
        } else if (hasValue && is("--exec")) {
            options.exec.emplace_back(argv[++i]);
        } else if (hasValue && is("--at")) {
            const std::string value = argv[++i];
            const size_t colon = value.find(':');
            if (colon != std::string::npos)
                options.at.push_back({number(value.substr(0, colon).c_str()), value.substr(colon + 1)});
        } else {
            options.url = stripUrlScheme(arg);
        }
    }
    return options;
}
