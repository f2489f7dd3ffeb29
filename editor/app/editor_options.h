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
    // Set when the command line named no map: a missing `map` then gives way
    // to a new level instead of an error.
    bool mapOmitted = false;
    // --width or --height was given: the window keeps that size even where
    // the screen is smaller.
    bool sizeGiven = false;
    // --help: the usage is printed and nothing runs.
    bool help = false;
    // The one-line refusal of the command line; empty when it was understood.
    std::string error;
};

// Reads the arguments after the program name, left to right; every word that
// is no option is the map name (the last one wins). A map name never starts
// with "--": such a word that is no option, or an option that stands last
// without its value, stops the reading with `error` set.
EditorOptions parseEditorOptions(const std::vector<std::string>& args);

// The text --help prints: the options, the --at actions and examples.
const char* editorUsageText();

// A number in the manner of strtol (leading blanks and a sign, digits up to the
// first other byte, 0 without digits), saturated at the ends of the 32-bit range.
std::int32_t optionNumber(const std::string& text);

} // namespace vc::editor
