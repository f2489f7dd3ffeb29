#include "editor/assets/glyph_grid.h"
#include "editor/assets/image_files.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

// An image, decoded as a BMP or PCX file or, when the first byte is 'R', taken
// raw (width, height, then pixels), through what font import and export do
// with it: scan the grid, clear its lines, rebuild frames around the scanned
// rectangles and around rectangles from the input's tail, draw them, rescan.
// No frame may reach outside the image.
namespace {

void check(bool holds) {
    if (!holds) __builtin_trap();
}

void frameAndRescan(const vc::compiler::PalettedImage& page, const std::vector<vc::Glyph>& glyphs) {
    std::vector<vc::compiler::GlyphFrame> frames;
    if (!vc::compiler::reconstructGlyphGrid(page, glyphs, frames)) return;
    for (const vc::compiler::GlyphFrame& f : frames)
        check(f.X >= 0 && f.Y >= 0 && f.width >= 0 && f.height >= 0 &&
              int64_t(f.X) + f.width + 1 < page.width && int64_t(f.Y) + f.height + 1 < page.height);
    vc::compiler::PalettedImage framed = page;
    vc::compiler::drawGlyphFrames(framed, frames);
    check(framed.pixels.size() == page.pixels.size());
    // Every frame drawn is a border of 255 on its top-left corner.
    for (const vc::compiler::GlyphFrame& f : frames)
        check(framed.pixels[size_t(f.Y) * framed.width + size_t(f.X)] == 255);
    vc::compiler::parseGlyphGrid(framed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vc::compiler::PalettedImage image;
    size_t used = size;
    if (size >= 3 && data[0] == 'R') {
        image.width = 1 + data[1] % 96;
        image.height = 1 + data[2] % 96;
        image.pixels.assign(size_t(image.width) * image.height, 0);
        used = std::min(size, 3 + image.pixels.size());
        std::memcpy(image.pixels.data(), data + 3, used - 3);
    } else if (!vc::compiler::decodeImageFile(std::span<const uint8_t>(data, size), image).empty() ||
               uint64_t(image.width) * image.height > (uint64_t(1) << 20)) {
        return 0;
    }

    const std::array<vc::Glyph, 256> scanned = vc::compiler::parseGlyphGrid(image);
    vc::compiler::PalettedImage page = image;
    std::replace(page.pixels.begin(), page.pixels.end(), uint8_t(255), uint8_t(0));
    frameAndRescan(page, std::vector<vc::Glyph>(scanned.begin(), scanned.end()));

    // Rectangles as a loaded font may hold them: anything at all.
    std::vector<vc::Glyph> loaded(scanned.begin(), scanned.end());
    for (size_t at = used, code = 32; at + 4 <= size && code < 256; at += 4, ++code) {
        const auto value = [&](size_t i) { return int32_t(int8_t(data[at + i])); };
        loaded[code] = {value(0), value(1), value(2), value(3)};
    }
    frameAndRescan(page, loaded);
    return 0;
}
