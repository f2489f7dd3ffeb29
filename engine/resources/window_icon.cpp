/*
 * Turns an ICO file into RGBA pixels and gives them to an SDL window. The bytes pass from loadIcon
 * to decodeIconImage, which walks the file's directory and keeps the best picture. For each entry
 * layoutOf must accept the layout first, because decodeEntry reads at its offsets without further
 * checks. Failures along the way end as an image without pixels, which setWindowIcon ignores.
 */
#include "engine/resources/window_icon.h"

#include <SDL2/SDL.h>

#include <cstdio>

namespace vc {
namespace {

// Little-endian: the bytes 34 12 in hex read as 0x1234. The caller makes sure that both bytes
// exist.
std::uint32_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8;
}

std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return read16(bytes, at) | read16(bytes, at + 2) << 16;
}

constexpr std::uint64_t kInfoHeaderSize = 40;
constexpr std::uint32_t kUncompressed = 0;

// Offsets and sizes are in bytes, counted from the start of the entry's image. They are 64 bits
// wide so that sums built from 32-bit header fields cannot wrap.
struct EntryLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0; // image height: half the header's height field
    std::uint32_t bits = 0;
    std::uint64_t paletteStart = 0;
    std::uint64_t paletteSize = 0;
    std::uint64_t colourStart = 0;
    std::uint64_t colourRow = 0;
    std::uint64_t maskStart = 0;
    std::uint64_t maskRow = 0;
};

// The layout of one entry's image data, or false when the entry cannot be
// used; every part the decoder reads lies inside `image`.
bool layoutOf(std::span<const std::uint8_t> image, EntryLayout& out) {
    // The fixed header offsets read here rely on decodeIconImage having refused images under 40
    // bytes.
    const std::uint64_t headerSize = read32(image, 0);
    // The fields read below need the full 40-byte header; other compressions
    // (bit-field masks, run lengths, embedded PNG or JPEG) lay the pixels out
    // otherwise and would decode as noise.
    if (headerSize < kInfoHeaderSize || read32(image, 16) != kUncompressed) return false;
    out.width = read32(image, 4);
    const std::uint32_t heightField = read32(image, 8);
    // The height field counts the colour rows and the mask rows together, so a picture 32 high
    // says 64. A negative height reads as a huge unsigned number and is refused.
    if (out.width < 1 || out.width > 256 || heightField < 2 || heightField > 513) return false;
    out.height = heightField / 2;
    out.bits = read16(image, 14);
    if (out.bits != 4 && out.bits != 8 && out.bits != 24 && out.bits != 32) return false;
    if (out.bits <= 8) {
        const std::uint64_t used = read32(image, 32);
        // Zero used colours stands for the full palette: 16 entries at 4 bits, 256 at 8.
        out.paletteSize = used != 0 ? used : (std::uint64_t(1) << out.bits);
    }
    out.paletteStart = headerSize;
    out.colourStart = headerSize + 4 * out.paletteSize;
    // Rows are padded to 4 bytes: 17 pixels at 24 bits are 51 bytes and take 52.
    out.colourRow = (std::uint64_t(out.width) * out.bits + 31) / 32 * 4;
    out.maskStart = out.colourStart + out.height * out.colourRow;
    // 32-bit pixels carry their own alpha, so their mask is neither read nor required to be there.
    out.maskRow = out.bits == 32 ? 0 : (std::uint64_t(out.width) + 31) / 32 * 4;
    // The mask comes last, so this one comparison covers the palette and the colour rows as well.
    return out.maskStart + out.height * out.maskRow <= image.size();
}

IconImage decodeEntry(std::span<const std::uint8_t> image, const EntryLayout& layout) {
    IconImage result;
    result.width = layout.width;
    result.height = layout.height;
    result.pixels.resize(std::size_t(layout.width) * layout.height * 4);
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        // The rows are stored bottom first, so the source row counts down while y counts up.
        const std::uint64_t sourceRow = layout.height - 1 - y;
        const std::uint8_t* colour = image.data() + layout.colourStart + sourceRow * layout.colourRow;
        const std::uint8_t* mask = image.data() + layout.maskStart + sourceRow * layout.maskRow;
        std::uint8_t* out = result.pixels.data() + std::size_t(y) * layout.width * 4;
        for (std::uint32_t x = 0; x < layout.width; ++x, out += 4) {
            if (layout.bits <= 8) {
                const std::uint64_t bit = std::uint64_t(x) * layout.bits;
                const std::uint8_t byte = colour[bit / 8];
                // At 4 bits the left pixel is the high half of the byte: x 0 shifts by 4, x 1 by
                // 0.
                std::uint64_t index = layout.bits == 8 ? byte : (byte >> (4 - bit % 8)) & 0x0f;
                // An index beyond a short palette takes the last colour. The palette has at least
                // one entry, so the subtraction cannot wrap.
                if (index >= layout.paletteSize) index = layout.paletteSize - 1;
                const std::uint8_t* entry = image.data() + layout.paletteStart + 4 * index;
                // Stored as blue, green, red; written as red, green, blue.
                out[0] = entry[2];
                out[1] = entry[1];
                out[2] = entry[0];
            } else {
                const std::uint8_t* pixel = colour + std::size_t(x) * (layout.bits / 8);
                out[0] = pixel[2];
                out[1] = pixel[1];
                out[2] = pixel[0];
            }
            // Below 32 bits the alpha comes from the mask, one bit per pixel with the leftmost in
            // the top bit; a set bit means transparent.
            if (layout.bits == 32)
                out[3] = colour[std::size_t(x) * 4 + 3];
            else
                out[3] = (mask[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
        }
    }
    return result;
}

} // namespace

IconImage decodeIconImage(std::span<const std::uint8_t> bytes) {
    IconImage best;
    std::uint64_t bestScore = 0;
    if (bytes.size() < 6 || read16(bytes, 2) != 1) return best;
    const std::uint32_t count = read16(bytes, 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * std::size_t(i);
        // A directory cut short ends the search but keeps the best picture found so far.
        if (bytes.size() < entry + 16) break;
        const std::uint64_t size = read32(bytes, entry + 8);
        const std::uint64_t offset = read32(bytes, entry + 12);
        // The size is compared with what remains after the offset, which avoids a sum that could
        // overflow.
        if (offset >= bytes.size() || size > bytes.size() - offset || size < 40) continue;
        const std::span<const std::uint8_t> image = bytes.subspan(offset, size);
        EntryLayout layout;
        if (!layoutOf(image, layout)) continue;
        // The depth is at most 32, below the factor 64, so it decides only between equal areas: 32
        // × 32 at 4 bits scores 65540, 16 × 16 at 32 bits only 16416.
        const std::uint64_t score = std::uint64_t(layout.width) * layout.height * 64 + layout.bits;
        if (score > bestScore) {
            best = decodeEntry(image, layout);
            bestScore = score;
        }
    }
    return best;
}

IconImage loadIcon(const std::filesystem::path& file) {
    // Plain reads: a folder or an unreadable file reads as nothing, where a
    // stream would throw out of the window's start-up.
    std::vector<std::uint8_t> bytes;
    if (std::FILE* in = std::fopen(file.c_str(), "rb")) {
        std::uint8_t buffer[65536];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + got);
        // A read error also ends the loop with 0, so a partly read file is dropped here rather
        // than decoded.
        if (std::ferror(in)) bytes.clear();
        std::fclose(in);
    }
    return decodeIconImage(bytes);
}

void setWindowIcon(SDL_Window* window, const std::filesystem::path& iconFile) {
    IconImage image = loadIcon(iconFile);
    if (image.pixels.empty()) return;
    // The surface borrows the pixels without copying them, so image must outlive it. SDL keeps its
    // own copy of the icon, so the surface can be freed right after.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(image.pixels.data(), int(image.width), int(image.height), 32,
                                           int(image.width * 4), SDL_PIXELFORMAT_ABGR8888);
    if (!surface) return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

} // namespace vc
