#include "engine/resources/window_icon.h"
#include "tests/resources/icon_bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

// Well-formed icon files with a few entries of every accepted depth (and some
// damaged sizes and offsets, other header sizes and compressions), so the
// fuzzer reaches the pixel decoding that random bytes seldom pass the header
// checks for. The largest usable entry must win; no other entry may.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    static const uint16_t kBits[] = {4, 8, 24, 32, 1, 16};
    std::vector<vc::test::IconEntrySpec> entries(next() % 4 + 1);
    for (vc::test::IconEntrySpec& e : entries) {
        e.width = next() % 40 + 1;
        e.height = next() % 40 + 1;
        e.bits = kBits[next() % 6];
        e.coloursUsed = next() % 20;
        e.png = next() % 16 == 0;
        const uint8_t damage = next();
        if (damage % 8 == 0) e.sizeDelta = int8_t(next());
        if (damage % 8 == 1) e.offsetDelta = int8_t(next());
        // Header sizes of the known header kinds and odd ones; the compressions 0 to 6.
        static const uint32_t kHeaders[] = {40, 12, 52, 56, 64, 108, 124, 39, 41, 0};
        if (damage % 8 == 2) e.headerSize = kHeaders[next() % 10];
        if (damage % 8 == 3) e.compression = next() % 8;
        if (damage % 8 == 4) e.headerSize = uint32_t(next()) << 8 | next();
        const size_t fill = next() * 4;
        for (size_t i = 0; i < fill; ++i) e.colour.push_back(next());
        for (size_t i = 0; i < 64; ++i) e.palette.push_back(next());
        for (size_t i = 0; i < 32; ++i) e.mask.push_back(next());
    }
    std::vector<uint8_t> file = vc::test::iconFile(entries);
    if (next() % 8 == 0) file.resize(next() * 4 % (file.size() + 1));
    const vc::IconImage image = vc::decodeIconImage(file);
    if (image.pixels.size() != size_t(image.width) * image.height * 4) __builtin_trap();
    // An undamaged, untruncated file of usable entries always yields the largest.
    uint64_t best = 0;
    bool clean = true;
    for (const vc::test::IconEntrySpec& e : entries) {
        if (e.sizeDelta != 0 || e.offsetDelta != 0) clean = false;
        const bool usable = !e.png && (e.bits == 4 || e.bits == 8 || e.bits == 24 || e.bits == 32) &&
                            e.headerSize >= 40 && e.compression == 0;
        if (usable) best = std::max<uint64_t>(best, uint64_t(e.width) * e.height * 64 + e.bits);
    }
    const bool whole = clean && file.size() == vc::test::iconFile(entries).size();
    if (whole && uint64_t(image.width) * image.height != best / 64) __builtin_trap();
    return 0;
}
