#pragma once

#include "editor/workspace/script_workspace.h"

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

namespace vc::fuzzing {

// One compiler log line through the workspace: at most one message, a class
// only for a registered file, and the matcher agreeing with the library's
// regular expression wherever that can run without overflowing its stack.
inline void checkCompilerLine(const std::string& line) {
    static UClass* const known = [] {
        auto* cls = new UClass; // lives for the process
        cls->name = Name("Known");
        return cls;
    }();
    static const editor::ScriptWorkspace::PathMap paths = {{"Known.vsc", known}, {"", known}, {"a(1)", known}};

    editor::ScriptWorkspace workspace;
    workspace.parseCompilerMessage(line, paths);
    if (workspace.messages().size() > 1) std::abort();
    if (!workspace.messages().empty()) {
        const editor::ScriptMessage& message = workspace.messages().front();
        if (message.scriptClass && (message.scriptClass != known || !message.text.starts_with("Known(")))
            std::abort();
        if (!message.scriptClass && message.text != line) std::abort();
    }

    if (line.size() > 256) return;
    static const std::regex expression(R"(^(.*)\((\d+)\) : (Error|Warning), (.*)$)", std::regex::ECMAScript);
    std::smatch groups;
    const bool expected = std::regex_search(line, groups, expression);
    const std::optional<editor::CompilerLineParts> parts = editor::matchCompilerLine(line);
    if (parts.has_value() != expected) std::abort();
    if (expected && (parts->file != groups.str(1) || parts->line != groups.str(2) ||
                     parts->severity != groups.str(3) || parts->text != groups.str(4)))
        std::abort();
}

} // namespace vc::fuzzing
