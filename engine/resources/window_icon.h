#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

struct SDL_Window;

namespace vc {

// One picture of an icon file as 32-bit RGBA, top row first.
struct IconImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Picks the largest usable BMP-coded entry of an ICO file (more bits per pixel
// between equal sizes, the earlier between equal entries) and decodes it; the
// empty image when none qualifies. Only uncompressed bitmaps with a header of
// at least 40 bytes qualify. Never reads outside the bytes.
IconImage decodeIconImage(std::span<const std::uint8_t> bytes);

// Reads the whole file and decodes it; a file that cannot be opened counts as
// zero bytes.
IconImage loadIcon(const std::filesystem::path& file);

// Gives the window the icon read from the file; a missing or unusable file
// leaves the window as it is, without a message.
void setWindowIcon(SDL_Window* window, const std::filesystem::path& iconFile);

} // namespace vc
