// Stand-in for the key bindings reached from the console until they exist:
// no key has a name or a binding and no input command runs.

#include "engine/natives/input_bindings.h"

namespace vc {

std::string keyName(int32_t) {
    return {};
}

uint8_t keyByName(std::string_view) {
    return 0;
}

std::string keyBinding(int32_t) {
    return {};
}

void setKeyBinding(uint8_t, const std::string&) {}

bool runInputCommand(std::string_view) {
    return false;
}

} // namespace vc
