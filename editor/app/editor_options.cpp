#include "editor/app/editor_options.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace vc::editor {

std::int32_t optionNumber(const std::string& text) {
    // strtol saturates at the ends of long; the 32-bit fields saturate again
    // rather than keep the low bits, so a huge frame count stays a limit.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return std::int32_t(std::clamp<long>(value, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max()));
}

EditorOptions parseEditorOptions(const std::vector<std::string>& args) {
    EditorOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        const bool takesValue = word == "--screenshot" || word == "--frames" || word == "--new" ||
                                word == "--select" || word == "--width" || word == "--height" || word == "--at";
        if (!takesValue || i + 1 >= args.size()) {
            options.map = word;
            continue;
        }
        const std::string& value = args[++i];
        if (word == "--screenshot") {
            options.screenshot = value;
        } else if (word == "--new") {
            options.newMap = value;
        } else if (word == "--select") {
            options.select = value;
        } else if (word == "--frames") {
            options.frames = optionNumber(value);
        } else if (word == "--width") {
            options.width = optionNumber(value);
        } else if (word == "--height") {
            options.height = optionNumber(value);
        } else {
            const std::size_t colon = value.find(':');
            if (colon != std::string::npos)
                options.actions.push_back({optionNumber(value.substr(0, colon)), value.substr(colon + 1)});
        }
    }
    return options;
}

} // namespace vc::editor
