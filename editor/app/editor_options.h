#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vc::editor {

// One `--at FRAME:ACTION` of the command line.
struct FrameAction {
    std::int32_t frame = 0;
    std::string action;
    bool operator==(const FrameAction&) const = default;
};

// The editor's command line, copied whole into the editor.
struct EditorOptions {
    std::string map = "DM-Spire7][";
    std::string newMap;
    std::string screenshot;
    std::string select;
    std::vector<FrameAction> actions;
    std::int32_t frames = -1; // 0 or less: no limit
    std::int32_t width = 1600;
    std::int32_t height = 900;
};

// Reads the arguments after the program name, left to right; an option word
// with no value after it is taken as the map name.
EditorOptions parseEditorOptions(const std::vector<std::string>& args);

// A number in the manner of strtol (leading blanks and a sign, digits up to the
// first other byte, 0 without digits), saturated at the ends of the 32-bit range.
std::int32_t optionNumber(const std::string& text);

} // namespace vc::editor
