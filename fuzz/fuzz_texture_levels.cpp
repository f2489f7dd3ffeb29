#include "fuzz/texture_levels_input.h"

#include <cstddef>
#include <cstdint>

// A texture described byte by byte: format, flags (bit 0 masked, bit 1 a
// palette, bit 2 walk the compressed list, bits 3-4 the size limit), then
// levels of USize and VSize (16 bits each, bit 15 stretching toward the
// 32-bit limit), a data length (16 bits) and that many bytes. The level walk
// may only end chains; never read past data or hand over a bad level.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz_levels::Setup setup;
    if (size < 2) return 0;
    const uint8_t format = data[0], flags = data[1];
    static constexpr size_t Limits[] = {16384, 64, 1, 0};
    vc::UTexture texture;
    setup.prepare(texture, format, flags & 1, flags & 2);
    std::vector<vc::Mip>& list = (flags & 4) ? texture.compressedMips : texture.mips;
    size_t at = 2;
    auto u16 = [&] {
        uint32_t v = at + 1 < size ? uint32_t(data[at] | data[at + 1] << 8) : 0;
        at += 2;
        return v;
    };
    while (at + 6 <= size && list.size() < 16) {
        uint32_t width = u16(), height = u16();
        if (width & 0x8000) width = ~(width & 0x7FFF);
        if (height & 0x8000) height = ~(height & 0x7FFF);
        const size_t length = std::min<size_t>(u16(), size - std::min(at, size));
        vc::Mip mip{.USize = width, .VSize = height, .data = {}};
        mip.data.assign(data + at, data + at + length);
        at += length;
        list.push_back(std::move(mip));
    }
    fuzz_levels::walk(texture, flags & 1, flags & 4, Limits[(flags >> 3) & 3]);
    return 0;
}
