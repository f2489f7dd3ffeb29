#include "engine/resources/procedural/procedural.h"
#include "engine/resources/resource_classes.h"
#include "tests/support/procedural_classes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// Every input describes one procedural texture as a package could hold it,
// so every byte string is a well-formed case:
//   0      kind (low 2 bits: fire, wave, wet, ice), bit 2 a palette, bits 3-4
//          the source (none, a plain texture, the texture itself, a wet
//          texture sourcing back), bit 5 a glass, bit 6 update rate 60
//   1, 2   width and height: a power of two 1 << (v % 12) when bit 7 is
//          clear, else v & 127
//   3, 4   source size (same rule), 5 the source's share of its texels in 64ths
//   6 ..   properties (bytes, 32-bit ints and raw float bits)
//   rest   spark records (fire) or the Drops bytes (water kinds)
// The texture is set up and updated eight times with new times, then eight
// more steps run directly.

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t u8() { return at < size ? data[at++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= uint32_t(u8()) << (8 * k);
        return v;
    }
    float f32() {
        const uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

uint32_t side(uint8_t v) {
    return (v & 0x80) ? v & 127u : 1u << (v % 12);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vc::test::ProceduralClasses classes;
    using vc::test::makeTexture;
    using vc::test::setProperty;
    Reader in{data, size};
    const uint8_t flags = in.u8();
    const uint32_t width = side(in.u8()), height = side(in.u8());
    const uint32_t sourceWidth = side(in.u8()), sourceHeight = side(in.u8());
    const uint8_t share = in.u8();

    vc::UClass* kinds[] = {classes.fire, classes.wave, classes.wet, classes.ice};
    vc::UClass* cls = kinds[flags & 3];
    std::unique_ptr<vc::UTexture> texture;
    if (cls == classes.fire)
        texture = makeTexture<vc::UFireTexture>(cls, width, height);
    else
        texture = makeTexture(cls, width, height);

    vc::UPalette palette;
    palette.colors.assign(256, 0x00806040u);
    // A plain source whose mip may be short, and a wet texture that sources back.
    auto source = makeTexture(classes.texture, sourceWidth, sourceHeight);
    source->mips[0].data.resize(source->mips[0].data.size() * std::min<size_t>(share, 64) / 64);
    auto back = makeTexture(classes.wet, width, height);
    setProperty<vc::UObject*>(*back, "SourceTexture", texture.get());

    vc::UObject* sources[] = {nullptr, source.get(), texture.get(), back.get()};
    vc::UObject* sourceObject = sources[(flags >> 3) & 3];
    setProperty<vc::UObject*>(*texture, "SourceTexture", sourceObject);
    if (flags & 0x20) setProperty<vc::UObject*>(*texture, "GlassTexture", sourceObject);
    if (flags & 4) setProperty<vc::UObject*>(*texture, "Palette", &palette);

    setProperty<int32_t>(*texture, "UClamp", int32_t(in.u32()));
    setProperty<int32_t>(*texture, "VClamp", int32_t(in.u32()));
    setProperty<uint8_t>(*texture, "PrimeCount", in.u8() & 15);
    setProperty<float>(*texture, "MaxFrameRate", in.f32());
    setProperty<float>(*texture, "MinFrameRate", in.f32());
    setProperty<uint8_t>(*texture, "RenderHeat", in.u8());
    setProperty<uint32_t>(*texture, "bRising", in.u8() & 1);
    setProperty<int32_t>(*texture, "SparksLimit", int32_t(in.u32()));
    setProperty<int32_t>(*texture, "NumSparks", int32_t(in.u32()));
    setProperty<uint8_t>(*texture, "WaveAmp", in.u8());
    setProperty<int32_t>(*texture, "NumDrops", int32_t(in.u32()));
    for (const char* name : {"BumpMapLight", "BumpMapAngle", "PhongRange", "PhongSize", "PanningStyle", "TimeMethod",
                             "HorizPanSpeed", "VertPanSpeed", "Frequency", "Amplitude"})
        setProperty<uint8_t>(*texture, name, in.u8());
    setProperty<uint32_t>(*texture, "MoveIce", in.u8() & 1);
    for (const char* name : {"MasterCount", "UDisplace", "VDisplace", "UPosition", "VPosition"})
        setProperty<float>(*texture, name, in.f32());

    const uint8_t* rest = data + std::min(in.at, size);
    const size_t restSize = size - std::min(in.at, size);
    if (auto* fire = dynamic_cast<vc::UFireTexture*>(texture.get())) {
        fire->sparks.resize(restSize / 8);
        for (size_t i = 0; i < fire->sparks.size(); ++i)
            std::memcpy(fire->sparks[i].bytes, rest + i * 8, 8);
    } else if (uint8_t* drops = texture->propertyValue(vc::Name("Drops"), 0)) {
        std::memcpy(drops, rest, std::min<size_t>(restSize, 2048));
    }

    vc::ProceduralTextures table;
    table.setUpdateRate((flags & 0x40) ? 60.0f : 0.0f);
    std::vector<uint8_t> rgba;
    int32_t w = 0, h = 0;
    for (int k = 0; k < 8; ++k) {
        const bool updated = table.update(texture.get(), rgba, w, h, k * 0.05);
        if (updated && rgba.size() != size_t(w) * size_t(h) * 4) __builtin_trap();
    }
    if (vc::FireSimulation* state = table.find(texture.get()))
        for (int k = 0; k < 8; ++k)
            vc::FireSimulation::step(*state);
    return 0;
}
