#include "fuzz/asset_paths_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Any FILE= value resolves below the source folder, quickly, whatever its
// dots, slashes and letter case; as an asset line's name it climbs no
// higher than the folder holding the package folders.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // A path holds no NUL byte; the command grammar never gives one.
    if (text.find('\0') != std::string::npos) return 0;
    vc::fuzzing::checkResolved(text);
    vc::fuzzing::checkAssetPath(text);
    return 0;
}
