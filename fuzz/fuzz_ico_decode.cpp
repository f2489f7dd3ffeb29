#include "engine/resources/window_icon.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Any bytes must decode to a well-formed picture or to the empty one, reading
// nothing outside them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vc::IconImage image = vc::decodeIconImage(std::span<const uint8_t>(data, size));
    if (image.pixels.size() != size_t(image.width) * image.height * 4) __builtin_trap();
    if (!image.pixels.empty() && (image.width < 1 || image.width > 256 || image.height < 1 || image.height > 256))
        __builtin_trap();
    return 0;
}
