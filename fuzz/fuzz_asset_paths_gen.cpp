#include "fuzz/asset_paths_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Writes FILE= values from the names of the test folder in any case, dots
// and both slashes, so that most inputs walk real case twins and links.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const parts[] = {"x",        "X",         "l",        "L",     ".",       "..",
                                        "Textures", "TEXTURES",  "textures", "wood",  "Wood",    "floor.pcx",
                                        "FLOOR.PCX", "bark.PCX", "a",        "A",     "b.txt",   "B.TXT",
                                        "deep.txt", "missing",   "",         "outside.pcx"};
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        if (i > 0) text += (data[i] & 0x80) ? '\\' : '/';
        text += parts[(data[i] & 0x7F) % (sizeof parts / sizeof *parts)];
    }
    vc::fuzzing::checkResolved(text);
    return 0;
}
