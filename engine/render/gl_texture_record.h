#pragma once

#include <cstdint>

namespace vc {

// One uploaded texture object of the device's texture cache. Its address
// stays fixed while the cache holds it, so the mesh and mover caches keep
// pointers to it across frames and drop them when the cache is cleared.
struct GLTextureRecord {
    // 0: the texture could not be uploaded (remembered until the cache is cleared).
    uint32_t glTexture = 0;
    // The size texture coordinates are normalised by.
    uint32_t width = 0;
    uint32_t height = 0;
    // Palette index 0 (or alpha 0) is transparent with black colour.
    bool masked = false;
    // Refreshed every texture frame (procedural or scripted).
    bool dynamic = false;
    // Sampled with linear filtering.
    bool filtered = false;
    int32_t mipCount = 0;
};

} // namespace vc
