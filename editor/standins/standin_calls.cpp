#include "editor/standins/standin_calls.h"

namespace vc::editor {

Standins& standins() {
    static Standins record;
    return record;
}

void recordStandin(const std::string& operation, const std::string& verb, const std::string& rest) {
    if (standins().recording) standins().calls.push_back({operation, verb, rest});
}

} // namespace vc::editor
