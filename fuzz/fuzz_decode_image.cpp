#include "engine/render/gl/gl_texture_cache.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Any bytes decode to an image within the limit whose pixels fill it
// exactly, or are refused with the image untouched.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t Limit = 4096;
    vc::DecodedImage image;
    image.width = -1;
    if (!vc::decodeImage(std::span<const uint8_t>(data, size), image, Limit)) {
        if (image.width != -1 || !image.pixels.empty()) __builtin_trap();
        return 0;
    }
    if (image.width <= 0 || image.height <= 0 || size_t(image.width) > Limit || size_t(image.height) > Limit)
        __builtin_trap();
    if (image.pixels.size() != size_t(image.width) * size_t(image.height) * 4) __builtin_trap();
    return 0;
}
