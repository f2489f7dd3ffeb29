#pragma once

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace vc::test {

// A BMP file read back through SDL as RGBA rows, top first; empty (0 x 0)
// when it does not load.
struct BmpImage {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    std::vector<uint8_t> rgba;
};

inline BmpImage loadBmp(const std::filesystem::path& path) {
    BmpImage image;
    SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
    if (!loaded) return image;
    image.bitsPerPixel = loaded->format->BitsPerPixel;
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (!rgba) return image;
    image.width = rgba->w;
    image.height = rgba->h;
    for (int y = 0; y < rgba->h; ++y) {
        const auto* row = static_cast<const uint8_t*>(rgba->pixels) + y * rgba->pitch;
        image.rgba.insert(image.rgba.end(), row, row + rgba->w * 4);
    }
    SDL_FreeSurface(rgba);
    return image;
}

// The largest difference of one channel between two pixel buffers, over
// the bytes they share.
inline int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int largest = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

} // namespace vc::test
