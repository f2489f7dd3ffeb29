#include "editor/assets/mesh_assets.h"
#include "engine/core/package_file.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

// Any bytes read as a game-data package: the texture-LOD style count either
// finishes or fails with the package reader's error, never reading outside
// an export's data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto file = vc::PackageFile::fromBytes(std::vector<uint8_t>(data, data + size), "Namesake.v");
        const vc::compiler::TextureLodStyles styles = vc::compiler::countTextureLodStyles(*file);
        if (styles.whole < 0 || styles.measured < 0 ||
            size_t(styles.whole + styles.measured) > file->exports().size())
            __builtin_trap();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
