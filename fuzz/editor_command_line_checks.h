#pragma once

#include "editor/app/command_table.h"

#include <cstdlib>
#include <string>

// Splits the line by hand, as the command language describes it, and stops
// the run when the editor's split differs.
inline void checkEditorCommandLine(const std::string& line) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    const std::string first = line.substr(0, line.find('\n'));
    size_t begin = 0;
    while (begin < first.size() && blank(first[begin]))
        ++begin;
    size_t end = begin;
    while (end < first.size() && !blank(first[end]))
        ++end;
    size_t restAt = end;
    while (restAt < first.size() && first[restAt] == ' ')
        ++restAt;
    const vc::editor::CommandLine split = vc::editor::splitCommandLine(line);
    if (split.verb != first.substr(begin, end - begin)) std::abort();
    if (split.rest != first.substr(restAt)) std::abort();
}
