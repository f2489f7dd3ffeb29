#include "fuzz/texture_import_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Any bytes as the image file of TEXTURE IMPORT, with mips, masked and not,
// into a scratch package: refused with a warning or imported whole.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vc::fuzzing::TextureSandbox sandbox;
    sandbox.write("Input.pcx", std::vector<uint8_t>(data, data + size));
    sandbox.run({"TEXTURE IMPORT FILE=Input.pcx NAME=Plain", "TEXTURE IMPORT FILE=input.PCX NAME=Masked FLAGS=2"});
    return 0;
}
