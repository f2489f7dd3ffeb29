// Class sources built from tokens that matter to the colouring: comments that
// open on one line and close on another, escaped quotes, directives after
// blanks, numbers run into letters, keywords in mixed case.

#include "fuzz/byte_input.h"
#include "fuzz/script_colouring_checks.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const pieces[] = {
        "/*", "*/", "/*/", "//", "/", "*", "\"", "'", "\\", "\\\"", "\\'", "#", "#exec ", " ", "\t", "\n",
        "\r\n", "class", "CLASS", "Classes", "defaultproperties", "var", "_x1", "x1", "12abc", "0x1F", "1.5e3",
        ".", "\xC3\xA9", "{", "}", ";", "(", ")", "=", "-", "+", "\"a\\\"b\"", "'x\\''", "\0"};
    constexpr size_t count = sizeof(pieces) / sizeof(pieces[0]);
    ByteInput input{data, size, 1.0f};
    std::string text;
    while (input.at < input.size) {
        const uint8_t pick = input.byte();
        if (pick % count == count - 1)
            text += '\0';
        else
            text += pieces[pick % count];
    }
    checkScriptColouring(text);
    return 0;
}
