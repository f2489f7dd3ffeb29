#include "editor/geometry/height_map.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Any bytes must read as a height map or be refused with a message, without
// reading outside them. A BMP image can never hold more pixels than the file
// has bytes, and a PCX never more than its decode buffer's limit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vc::HeightMapImage image;
    std::string error;
    if (!vc::decodeHeightMap(std::span<const uint8_t>(data, size), image, &error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    if (image.width <= 0 || image.height <= 0) __builtin_trap();
    if (image.grey.size() != size_t(image.width) * size_t(image.height)) __builtin_trap();
    if (data[0] == 'B' && image.grey.size() > size) __builtin_trap();
    if (image.grey.size() > (size_t(1) << 26)) __builtin_trap();
    return 0;
}
