#include "engine/core/command_grammar.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The first byte splits the input into a key or word and a line; every
// operation must stay inside the line's bytes (which are not NUL-terminated)
// and keep its promises about what it consumes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vc::compiler;
    if (size == 0) return 0;
    size_t keyLength = std::min<size_t>(data[0] % 16, size - 1);
    std::string_view key(reinterpret_cast<const char*>(data + 1), keyLength);
    std::string_view line(reinterpret_cast<const char*>(data + 1 + keyLength), size - 1 - keyLength);

    std::string_view rest = line;
    if (parseCommand(rest, key) && rest.size() + key.size() > line.size()) __builtin_trap();
    if (rest.data() + rest.size() != line.data() + line.size()) __builtin_trap();

    std::string_view value;
    if (findParam(line, key, value) && value.data() + value.size() != line.data() + line.size())
        __builtin_trap();
    std::string text = "unchanged";
    if (parseString(line, key, text) && text.size() > line.size()) __builtin_trap();
    int32_t number = 0;
    parseInt(line, key, number);
    uint8_t byte = 0;
    parseByte(line, key, byte);
    float real = 0;
    parseFloat(line, key, real);
    bool flag = false;
    parseBool(line, key, flag);
    return 0;
}
