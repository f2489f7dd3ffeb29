#include "engine/core/package_file.h"
#include "fuzz/mesh_namesake.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

// Well-formed mesh packages (with cut exports now and then): the reader finds
// exactly the whole and measured meshes the generator wrote, and only a cut
// export may make it fail.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteInput in{data, size, 1.0f};
    vc::fuzzing::Namesake namesake = vc::fuzzing::buildNamesake(in);
    try {
        auto file = vc::PackageFile::fromBytes(std::move(namesake.bytes), "Namesake.v");
        const vc::compiler::TextureLodStyles styles = vc::compiler::countTextureLodStyles(*file);
        if (!namesake.cut &&
            (styles.whole != namesake.expected.whole || styles.measured != namesake.expected.measured))
            __builtin_trap();
    } catch (const std::runtime_error&) {
        if (!namesake.cut) __builtin_trap();
    }
    return 0;
}
