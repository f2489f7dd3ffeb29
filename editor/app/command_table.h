#pragma once

// The editor command language: how a line splits into its verb and argument,
// and the verb table, for whoever lists or checks the verbs (the dispatcher
// itself is Editor::command).

#include <string>
#include <string_view>
#include <vector>

namespace vc::editor {

struct CommandLine {
    std::string verb;
    // The rest of the first line after the verb, leading spaces (not tabs) removed.
    std::string rest;
};

// Only the first line counts: the verb is its first word (empty for a blank
// line), the rest runs to the first line feed.
CommandLine splitCommandLine(const std::string& line);

// Every verb the dispatcher routes itself, in table order; any other verb
// goes to the asset handler.
std::vector<std::string_view> commandVerbs();

} // namespace vc::editor
