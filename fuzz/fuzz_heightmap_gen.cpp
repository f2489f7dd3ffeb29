/*
 * Builds one BMP or PCX file in memory together with the grey level expected at each pixel, then
 * decodes it and traps on a refusal or a difference. Input hands out the fuzzer's bytes in order
 * and gives zeros once they run out, so a short input still makes a complete file. The first three
 * bytes pick the format and the sides; the rest are drawn as the file is written, palette before
 * pixels for an 8-bit BMP and after them for a PCX. Expected levels come from greyLevel on the
 * colours written, so the check is of the layout, not of the grey formula.
 */
#include "editor/geometry/height_map.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Writes well-formed height maps from the input: an 8- or 24-bit BMP either
// way up, with any number of colours used and header size, or a PCX whose
// runs of any length cross line ends; the input's bytes are the pixels. The
// reader must take every one and give exactly the grey levels written.
namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : uint8_t(0); }
};

// Writes the low bytes of value, lowest first, over bytes that out must already hold: 1078 in 4
// bytes becomes 36 04 00 00.
void put(std::vector<uint8_t>& out, size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
        out[at + size_t(i)] = uint8_t(value >> (8 * i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint8_t kind = in.next();
    const int32_t width = 1 + in.next() % 48, height = 1 + in.next() % 48;
    std::vector<uint8_t> file, expected;
    if (kind % 3 != 2) {
        const bool colour = kind % 3 == 1, topDown = kind & 8;
        const uint32_t infoSize = 40 + 4 * uint32_t(in.next() % 32);
        uint32_t used = in.next();
        // One byte cannot say 256, so 255 stands for it; 0 is written as 0 but comes with a full
        // table of 256 entries.
        if (used == 255) used = 256;
        const uint32_t entries = used >= 1 ? used : 256;
        // Pixels may index past the entries written; those levels stay 0, and the reader must give
        // 0 for them too.
        std::array<uint8_t, 256> grey{};
        file.assign(14 + infoSize, 0);
        if (!colour)
            for (uint32_t k = 0; k < entries; ++k) {
                const uint8_t b = in.next(), g = in.next(), r = in.next();
                file.insert(file.end(), {b, g, r, 0});
                grey[k] = vc::greyLevel(r, g, b);
            }
        const uint32_t dataOffset = uint32_t(file.size());
        // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, padded to
        // 16.
        const size_t rowBytes = size_t(width) * (colour ? 3 : 1), padded = (rowBytes + 3) & ~size_t(3);
        std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(height));
        for (auto& row : rows) {
            row.resize(rowBytes);
            for (uint8_t& byte : row)
                byte = in.next();
        }
        // Rows are stored bottom row first unless top-down.
        for (int32_t s = 0; s < height; ++s) {
            const auto& row = rows[size_t(topDown ? s : height - 1 - s)];
            file.insert(file.end(), row.begin(), row.end());
            // The last row's padding may be missing.
            if (s + 1 < height || !(kind & 16)) file.resize(file.size() + padded - rowBytes, 0);
        }
        for (const auto& row : rows)
            for (size_t c = 0; c < size_t(width); ++c)
                expected.push_back(colour ? vc::greyLevel(row[3 * c + 2], row[3 * c + 1], row[3 * c])
                                          : grey[row[c]]);
        if (file.size() < 54) file.resize(54, 0);
        file[0] = 'B';
        file[1] = 'M';
        put(file, 10, dataOffset, 4);
        put(file, 14, infoSize, 4);
        put(file, 18, uint32_t(width), 4);
        put(file, 22, uint32_t(topDown ? -height : height), 4);
        put(file, 28, colour ? 24 : 8, 2);
        put(file, 46, used, 4);
    } else {
        const uint16_t xMin = in.next(), yMin = in.next();
        // Up to 4 extra bytes may end each line; they hold input bytes, not zeros, so a reader
        // that takes them for pixels gives wrong levels.
        const int32_t bytesPerLine = width + in.next() % 5;
        file.assign(128, 0);
        file[0] = 0x0A;
        file[3] = 8;
        file[65] = 1;
        put(file, 4, xMin, 2);
        put(file, 6, yMin, 2);
        put(file, 8, uint32_t(xMin + width - 1), 2);
        put(file, 10, uint32_t(yMin + height - 1), 2);
        put(file, 66, uint32_t(bytesPerLine), 2);
        std::vector<uint8_t> buffer(size_t(bytesPerLine) * size_t(height));
        for (uint8_t& byte : buffer)
            byte = in.next();
        // Runs of 1 to 63 (or a literal byte below 0xC0), wherever they fall.
        for (size_t at = 0; at < buffer.size();) {
            size_t run = 1;
            while (at + run < buffer.size() && run < 63 && buffer[at + run] == buffer[at])
                ++run;
            // About one run in four is cut to a length from 1 to run: cut 20 with run 4 gives 1 +
            // 5 % 4 = 2. After the input ends, cut is 0 and each run is 1.
            if (const uint8_t cut = in.next(); cut % 4 == 0) run = 1 + cut / 4 % run;
            // A single byte of 0xC0 or more would read as a run count, so it is written as a run
            // of one: 0xC5 becomes C1 C5.
            if (run == 1 && buffer[at] < 0xC0) {
                file.push_back(buffer[at]);
            } else {
                file.push_back(uint8_t(0xC0 | run));
                file.push_back(buffer[at]);
            }
            at += run;
        }
        file.push_back(0x0C);
        std::array<uint8_t, 256> grey{};
        for (size_t k = 0; k < 256; ++k) {
            const uint8_t r = in.next(), g = in.next(), b = in.next();
            file.insert(file.end(), {r, g, b});
            grey[k] = vc::greyLevel(r, g, b);
        }
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = 0; c < width; ++c)
                expected.push_back(grey[buffer[size_t(r) * size_t(bytesPerLine) + size_t(c)]]);
    }
    vc::HeightMapImage image;
    std::string error;
    if (!vc::decodeHeightMap(file, image, &error)) __builtin_trap();
    if (image.width != width || image.height != height || image.grey != expected) __builtin_trap();
    return 0;
}
