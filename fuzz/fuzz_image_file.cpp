#include "editor/assets/image_files.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Any bytes must decode or be refused without reading outside them. An image
// that decodes and is small enough to rewrite quickly must survive a round
// trip through both writers with its pixels and palette.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vc::compiler;
    PalettedImage image;
    if (!decodeImageFile(std::span<const uint8_t>(data, size), image).empty()) return 0;
    if (image.pixels.size() != size_t(image.width) * image.height) __builtin_trap();
    if (image.pixels.size() > 65536) return 0;
    for (const auto& bytes : {writeBmp(image), writePcx(image)}) {
        PalettedImage again;
        // A PCX of a zero-sized image cannot name its sides.
        if (image.pixels.empty()) continue;
        if (!decodeImageFile(bytes, again).empty()) __builtin_trap();
        if (again.width != image.width || again.height != image.height) __builtin_trap();
        if (again.pixels != image.pixels || again.palette != image.palette) __builtin_trap();
    }
    return 0;
}
