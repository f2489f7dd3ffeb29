#include "editor/app/command_table.h"

#include <sstream>

namespace vc::editor {

CommandLine splitCommandLine(const std::string& line) {
    // Cut first, so a blank first line does not borrow the next line's verb.
    std::istringstream in(line.substr(0, line.find('\n')));
    CommandLine split;
    in >> split.verb;
    std::string raw;
    std::getline(in, raw);
    const size_t start = raw.find_first_not_of(' ');
    if (start != std::string::npos) split.rest = raw.substr(start);
    return split;
}

} // namespace vc::editor
