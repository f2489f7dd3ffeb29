#include "fuzz/workspace_message_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Writes log lines from the pieces of the compiler's line form, so that most
// inputs hold several parenthesised numbers, severities and registered files.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const parts[] = {"Known.vsc", "known.vsc", "a(1)", "(",       ")",          " : ",
                                        ") : ",      "Error",     "Warning",  "Note",    ", ",         ",",
                                        "1",         "007",       "2147483647", "2147483648", "99999999999999999999",
                                        "\r",        "\n",        "x",        " ",       "Parsing ",   "Compiling ",
                                        "Failure",   "\xd9\xa3",  "",         "\x80"};
    std::string line;
    for (size_t i = 0; i < size; ++i)
        line += parts[data[i] % (sizeof parts / sizeof *parts)];
    vc::fuzzing::checkCompilerLine(line);
    return 0;
}
