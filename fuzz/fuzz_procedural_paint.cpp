// The procedural texture painter on textures as a package could hold them:
// any property value, any stored count, a spark list of any length and any
// Drops bytes, then a run of pointer steps, line draws and erasures at texels
// on or far off the texture. Nothing may read or write outside a list, fail
// to end or grow a list without bound. Lines whose ends lie near the texture
// are also checked against a step-by-step walk of the line.
//
// Input: [kind] [width] [height] [random state: 4] (a size byte below 240 is
//        the size; 240 to 254 pick sizes up to 2^32 - 1; 255 leaves the
//        texture without mips)
//        [fire: 13 bytes, NumSparks: 4, SparksLimit: 4] [GlobalPhase: 4]
//        [DrawPhase] [AuxPhase] [water: 5 bytes, NumDrops: 4]
//        [spark count] [8 bytes each] [drop count] [8 bytes each]
//        then steps: [op] [x] [y], x and y one signed byte each, or four
//        bytes each when bit 7 of op is set.

#include "editor/services/procedural_paint.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

using namespace vc;
namespace Fire = offsets::FireTexture;
namespace Water = offsets::WaterTexture;
namespace Fractal = offsets::FractalTexture;

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    uint8_t u8() { return at < size ? data[at++] : 0; }
    int32_t i32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= uint32_t(u8()) << (8 * k);
        return int32_t(v);
    }
};

struct Textures {
    UTexture* kinds[4] = {};
    // A clean fire texture for comparing lines with the step-by-step walk.
    UFireTexture* lines = nullptr;
};

UTexture* make(const char* cls) {
    UObject* object = objects::constructObject(objects::findClass(cls),
                                               objects::findOrCreatePackage(Name("FuzzPaint")), Name(), 0);
    object->loaded = true;
    auto* texture = dynamic_cast<UTexture*>(object);
    if (!texture) std::abort();
    return texture;
}

Textures& textures() {
    static Textures made = [] {
        startEngine(KELVOX_FUZZ_GAME_DATA);
        Textures t;
        const char* classes[] = {"Fire.FireTexture", "Fire.WaveTexture", "Fire.WaterTexture",
                                 "Fire.WetTexture"};
        for (int k = 0; k < 4; ++k)
            t.kinds[k] = make(classes[k]);
        t.lines = dynamic_cast<UFireTexture*>(make("Fire.FireTexture"));
        writeField<int32_t>(t.lines, Fire::SparksLimit, 1 << 20);
        writeField<uint8_t>(t.lines, Fire::SparkType, 5);
        return t;
    }();
    return made;
}

// A texture side from its input byte: small sizes as they are, then sizes
// past any real texture up to the largest a mip can claim.
uint32_t side(uint8_t byte) {
    static constexpr uint32_t Large[] = {240,        255,        256,        257,        1000,
                                         4096,       65535,      65536,      1u << 20,   0x7FFFFFFFu,
                                         0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu, 1u << 31 | 1u << 16};
    return byte < 240 ? byte : Large[byte - 240];
}

// The line's texels on a w x h texture, walked one step at a time.
std::vector<std::pair<int, int>> walk(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int64_t w, int64_t h) {
    std::vector<std::pair<int, int>> out;
    if (x0 == x1 && y0 == y1) return out;
    const bool xMajor = std::abs(x1 - x0) >= std::abs(y1 - y0);
    int32_t a = xMajor ? x0 : y0, b = xMajor ? y0 : x0;
    const int32_t major = std::abs(xMajor ? x1 - x0 : y1 - y0), minor = std::abs(xMajor ? y1 - y0 : x1 - x0);
    const int32_t aStep = (xMajor ? x1 > x0 : y1 > y0) ? 1 : -1,
                  bStep = (xMajor ? y1 > y0 : x1 > x0) ? 1 : -1;
    int32_t e = 2 * minor - major;
    for (int32_t k = 0; k < major; ++k) {
        const int32_t x = xMajor ? a : b, y = xMajor ? b : a;
        if (x >= 0 && y >= 0 && x < w && y < h) out.emplace_back(x & 255, y & 255);
        if (e >= 0) {
            b += bStep;
            e += 2 * minor - 2 * major;
        } else {
            e += 2 * minor;
        }
        a += aStep;
    }
    return out;
}

void checkLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t w, uint32_t h) {
    UFireTexture* t = textures().lines;
    t->mips.assign(1, Mip{.USize = w, .VSize = h});
    t->sparks.clear();
    writeField<int32_t>(t, Fire::NumSparks, 0);
    ProceduralPaintState state;
    paintSparkLine(t, state, x0, y0, x1, y1);
    const auto expected = walk(x0, y0, x1, y1, w, h);
    if (size_t(readField<int32_t>(t, Fire::NumSparks)) != expected.size()) __builtin_trap();
    for (size_t i = 0; i < expected.size(); ++i)
        if (t->sparks[i].bytes[2] != expected[i].first || t->sparks[i].bytes[3] != expected[i].second)
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Textures& all = textures();
    Reader in{data, size};
    UTexture* texture = all.kinds[in.u8() & 3];
    const uint8_t widthByte = in.u8(), heightByte = in.u8();
    const bool noMips = widthByte == 255 || heightByte == 255;
    const uint32_t width = noMips ? 0 : side(widthByte), height = noMips ? 0 : side(heightByte);
    texture->mips.clear();
    if (!noMips) texture->mips.push_back(Mip{.USize = width, .VSize = height});
    setPaintRandomState(uint32_t(in.i32()));

    // Each kind gets only its own class's values; the other bytes are read and dropped.
    const bool isFire = dynamic_cast<UFireTexture*>(texture) != nullptr;
    UObject* fireValues = isFire ? texture : nullptr;
    UObject* waterValues = isFire ? nullptr : texture;
    for (int64_t offset : {Fire::SparkType, Fire::FX_Heat, Fire::FX_Size, Fire::FX_AuxSize, Fire::FX_Area,
                           Fire::FX_Frequency, Fire::FX_Phase, Fire::FX_HorizSpeed, Fire::FX_VertSpeed,
                           Fire::DrawMode, Fire::StarStatus, Fire::PenDownX, Fire::PenDownY})
        writeField<uint8_t>(fireValues, offset, in.u8());
    writeField<int32_t>(fireValues, Fire::NumSparks, in.i32());
    writeField<int32_t>(fireValues, Fire::SparksLimit, in.i32());
    writeField<int32_t>(texture, Fractal::GlobalPhase, in.i32());
    writeField<uint8_t>(texture, Fractal::DrawPhase, in.u8());
    writeField<uint8_t>(texture, Fractal::AuxPhase, in.u8());
    for (int64_t offset :
         {Water::DropType, Water::FX_Frequency, Water::FX_Phase, Water::FX_Depth, Water::FX_Size})
        writeField<uint8_t>(waterValues, offset, in.u8());
    writeField<int32_t>(waterValues, Water::NumDrops, in.i32());

    size_t initialSparks = 0;
    if (isFire) {
        auto* fire = static_cast<UFireTexture*>(texture);
        fire->sparks.assign(in.u8(), FireSpark{});
        for (FireSpark& spark : fire->sparks)
            for (uint8_t& byte : spark.bytes)
                byte = in.u8();
        initialSparks = fire->sparks.size();
    } else {
        const int32_t drops = in.u8();
        for (int32_t k = 0; k < 2048; ++k)
            writeField<uint8_t>(texture, Water::Drops, k < 8 * drops ? in.u8() : 0, k);
    }

    ProceduralPaintState state;
    while (!in.done()) {
        const uint8_t op = in.u8();
        const bool wide = op & 0x80;
        const int32_t x = wide ? in.i32() : int8_t(in.u8()), y = wide ? in.i32() : int8_t(in.u8());
        switch ((op >> 3) & 7) {
        case 0:
        case 1:
        case 2:
            proceduralPaint(texture, state, x, y, op & 1, op & 2);
            break;
        case 3:
            paintSparkLine(texture, state, state.prevX, state.prevY, x, y);
            if (std::max({std::abs(int64_t(x)), std::abs(int64_t(y)), std::abs(int64_t(state.prevX)),
                          std::abs(int64_t(state.prevY))}) <= 1000)
                checkLine(state.prevX, state.prevY, x, y, width, height);
            state.prevX = x;
            state.prevY = y;
            break;
        case 4:
            paintSparkAt(texture, state, x, y);
            finishLineSpark(texture);
            break;
        case 5:
            eraseSparksNear(texture, x, y, (op & 7) * 4 - 4);
            break;
        case 6:
            addWaterDrop(texture, x, y);
            break;
        default:
            eraseWaterDrops(texture, x, y, (op & 7) * 4 - 4);
            break;
        }
        // Painting never grows the list past what the simulation keeps of one,
        // however large the stored limit and the texture.
        if (auto* fire = dynamic_cast<UFireTexture*>(texture))
            if (fire->sparks.size() > std::max<size_t>(initialSparks, 8192)) __builtin_trap();
        // The drop eraser always leaves a count the Drops array holds.
        const int32_t drops = readField<int32_t>(texture, Water::NumDrops);
        if (!isFire && ((op >> 3) & 7) == 7 && (drops < 0 || drops > 256)) __builtin_trap();
    }
    return 0;
}
