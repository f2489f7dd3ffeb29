/*
 * Times vc::decodeMip on one 1024 x 1024 mip, for format 3 and for format 0. Each benchmark passes
 * a format number and a matching byte count to decode, which builds a TestTexture before the timed
 * loop and then decodes mip 0 repeatedly. The fixture writes its property block by hand, so the
 * class has to be linked before the block is allocated.
 */
#include "engine/core/class.h"
#include "engine/resources/texture.h"
#include "tests/support/type_builder.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

// A texture class with the properties the decoder reads, and one texture of
// 1024 x 1024 texels in the given format with random data.
struct TestTexture {
    vc::test::TypeBuilder types{"BenchTypes"};
    vc::UPalette palette;
    vc::UTexture texture;

    TestTexture(uint8_t format, size_t dataSize) {
        using PT = vc::PropertyType;
        vc::UClass* cls = types.cls("Texture")
                              .prop(PT::ByteProperty, "Format")
                              .prop(PT::ObjectProperty, "Palette")
                              .prop(PT::BoolProperty, "bMasked")
                              .link();
        texture.name = vc::Name("Bench");
        texture.objectClass = cls;
        texture.values = vc::allocateValueBlock(cls->size);
        cls->initializeValues(texture.values);
        std::memcpy(texture.propertyValue(vc::Name("Format"), 0), &format, 1);
        vc::UObject* paletteObject = &palette;
        // The block holds the address of a member, so a copied or moved TestTexture would still
        // point at the old palette.
        std::memcpy(texture.propertyValue(vc::Name("Palette"), 0), &paletteObject, sizeof paletteObject);
        uint32_t masked = 1;
        std::memcpy(texture.propertyValue(vc::Name("bMasked"), 0), &masked, sizeof masked);

        std::mt19937 random(9);
        for (int k = 0; k < 256; ++k)
            palette.colors.push_back(uint32_t(random()));
        vc::Mip mip;
        mip.USize = 1024;
        mip.VSize = 1024;
        mip.data.resize(dataSize);
        for (uint8_t& byte : mip.data)
            byte = uint8_t(random());
        texture.mips.push_back(std::move(mip));
    }
};

void decode(benchmark::State& state, uint8_t format, size_t dataSize) {
    TestTexture t(format, dataSize);
    for (auto _ : state) {
        std::vector<uint8_t> out = vc::decodeMip(t.texture, 0);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts output at four bytes a texel, so both formats are rated on the same 4 MiB per pass.
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 1024 * 4);
}

// Target: at most 5 ms each.
void BM_DecodeMipDxt1_1024(benchmark::State& state) {
    // 256 x 256 blocks of 4 x 4 texels, 8 bytes each: 524,288 bytes.
    decode(state, 3, 1024 / 4 * 1024 / 4 * 8);
}
void BM_DecodeMipP8_1024(benchmark::State& state) {
    decode(state, 0, 1024 * 1024);
}
BENCHMARK(BM_DecodeMipDxt1_1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMipP8_1024)->Unit(benchmark::kMillisecond);

} // namespace
