#include "fuzz/input_section.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The bytes as the text of the user ini's [Engine.Input]: aliases and key
// bindings of any form are loaded and every bound key is pressed, moved and
// released on the sample map. Nothing may crash, hang or grow without bound.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ConsoleFuzzWorld world;
    if (size > 4096) return 0;
    vc::ConfigFile file;
    file.merge("[Engine.Input]\r\n" + std::string(reinterpret_cast<const char*>(data), size));
    runInputSection(world, file.sectionEntries("Engine.Input"));
    return 0;
}
