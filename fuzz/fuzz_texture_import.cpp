#include "editor/assets/image_files.h"
#include "fuzz/texture_import_checks.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Any bytes as the image file of TEXTURE IMPORT, with mips, masked and not,
// into a scratch package: refused with a warning or imported whole. Images
// above a million pixels (the reader allows sides up to 8,192) are left out,
// so that one run stays well inside the fuzzer's time limit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vc::fuzzing::TextureSandbox sandbox;
    vc::compiler::PalettedImage probe;
    if (vc::compiler::decodeImageFile(std::span<const uint8_t>(data, size), probe).empty() &&
        uint64_t(probe.width) * probe.height > (uint64_t(1) << 20))
        return 0;
    sandbox.write("Input.pcx", std::vector<uint8_t>(data, data + size));
    sandbox.run({"TEXTURE IMPORT FILE=Input.pcx NAME=Plain", "TEXTURE IMPORT FILE=input.PCX NAME=Masked FLAGS=2"});
    return 0;
}
