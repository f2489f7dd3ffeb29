#include "fuzz/viewport_settings_checks.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Any bytes as the game ini: the viewport-manager readers agree with the
// reference reading and stay in their ranges. The same bytes as one stored
// value are read as the reference reads them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (vc::parseViewportValue(bytes) != vc::fuzzing::referenceValue(bytes)) __builtin_trap();
    vc::ConfigFile& ini = vc::config::gameIni();
    ini.sections.clear();
    ini.merge(bytes);
    vc::fuzzing::checkViewportReaders();
    return 0;
}
