#include "fuzz/texture_levels_input.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Writes well-formed mip chains from the input: a format, flags and a first
// level of up to 64 x 64, then levels halving from it whose data is exactly
// what the format needs, with the input's bytes as texels; a flag byte per
// level may spoil its size or shorten its data, so the walk meets chains
// that end anywhere.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz_levels::Setup setup;
    if (size < 4) return 0;
    static constexpr uint8_t Formats[] = {0, 3, 5, 7};
    const uint8_t format = Formats[data[0] & 3];
    const uint8_t flags = data[1];
    const bool compressed = flags & 4;
    const uint32_t width0 = 1u + data[2] % 64, height0 = 1u + data[3] % 64;
    vc::UTexture texture;
    setup.prepare(texture, format, flags & 1, !(flags & 2));
    size_t at = 4;
    auto next = [&] { return at < size ? data[at++] : uint8_t(0); };
    const uint8_t dataFormat = compressed ? 3 : format;
    std::vector<vc::Mip> chain;
    for (uint32_t level = 0; level < 8; ++level) {
        const uint8_t spoil = next();
        uint32_t w = std::max(1u, width0 >> level), h = std::max(1u, height0 >> level);
        if ((spoil & 7) == 1) w += 1;
        if ((spoil & 7) == 2) h = 0;
        size_t bytes = dataFormat == 3 ? size_t((w + 3) / 4) * ((h + 3) / 4) * 8
                       : dataFormat == 5 ? size_t(w) * h * 4
                                         : size_t(w) * h;
        if ((spoil & 7) == 3) bytes /= 2;
        vc::Mip mip{.USize = w, .VSize = h, .data = {}};
        mip.data.resize(bytes);
        for (uint8_t& byte : mip.data) byte = next();
        chain.push_back(std::move(mip));
        if (w <= 1 && h <= 1) break;
    }
    if (compressed) {
        // The ordinary first level the compressed list must cover.
        texture.mips.push_back({.USize = width0, .VSize = height0, .data = std::vector<uint8_t>(width0 * height0)});
        texture.compressedMips = std::move(chain);
    } else {
        texture.mips = std::move(chain);
    }
    fuzz_levels::walk(texture, flags & 1, compressed, (flags & 8) ? 32 : 16384);
    return 0;
}
