#include "editor/services/procedural_paint.h"

#include "engine/core/class_lookup.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/resources/texture.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vc {

namespace {

namespace Fire = offsets::FireTexture;
namespace Water = offsets::WaterTexture;
namespace Fractal = offsets::FractalTexture;

// The fire simulation's largest spark limit: a stored NumSparks may reach the
// list's length or this, whichever is larger.
constexpr int64_t MaxSparks = 8192;
// Drops is 2,048 bytes of 8-byte records.
constexpr int32_t MaxDrops = 256;
constexpr int32_t EraserRadius = 12;

enum Byte { Type, Heat, X, Y, B4, B5, B6, B7 };

uint32_t randomState = 0x2545F491u;

uint8_t byteOf(const UObject* object, int64_t offset) {
    return readField<uint8_t>(object, offset);
}

// The bound offsets describe the Fire package's classes; an object of a class
// that only shares a name (a package may declare its own WaterTexture) keeps
// other values there, so only instances of the bound classes are painted.
UFireTexture* asFire(UObject* object) {
    auto* fire = dynamic_cast<UFireTexture*>(object);
    return fire && fire->isA(objects::findClass("Fire.FireTexture")) ? fire : nullptr;
}

UTexture* asWater(UObject* object) {
    auto* water = dynamic_cast<UTexture*>(object);
    return water && water->isA(objects::findClass("Fire.WaterTexture")) ? water : nullptr;
}

bool insideFirstMip(const UTexture& texture, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && uint32_t(x) < textureWidth(texture) && uint32_t(y) < textureHeight(texture);
}

// FX_Frequency x GlobalPhase + FX_Phase, wrapping at 32 bits.
uint32_t phaseOf(const UObject* texture, int64_t frequency, int64_t phase) {
    return uint32_t(byteOf(texture, frequency)) *
               uint32_t(readField<int32_t>(texture, Fractal::GlobalPhase)) +
           byteOf(texture, phase);
}

// NumSparks clamped and stored back, the list grown with zero records to it.
int32_t liveSparks(UFireTexture& fire) {
    const int64_t bound = std::max<int64_t>(int64_t(fire.sparks.size()), MaxSparks);
    const auto n = int32_t(std::clamp<int64_t>(readField<int32_t>(&fire, Fire::NumSparks), 0, bound));
    if (fire.sparks.size() < size_t(n)) fire.sparks.resize(size_t(n));
    writeField<int32_t>(&fire, Fire::NumSparks, n);
    return n;
}

// How many sparks painting may fill the list to: SparksLimit, but never past
// what the fire simulation keeps of a list (a stored limit may be anything).
int64_t paintLimit(const UFireTexture& fire) {
    return std::min<int64_t>(readField<int32_t>(&fire, Fire::SparksLimit), MaxSparks);
}

// Drop n's eight bytes, or null when they do not lie in the value block.
uint8_t* dropAt(UTexture& water, int32_t n) {
    if (!fieldAddress<uint8_t>(&water, Water::Drops, 8 * n + 7)) return nullptr;
    return fieldAddress<uint8_t>(&water, Water::Drops, 8 * n);
}

// NumDrops clamped to what the array holds and stored back.
int32_t liveDrops(UTexture& water) {
    int32_t n = std::clamp(readField<int32_t>(&water, Water::NumDrops), 0, MaxDrops);
    while (n > 0 && !dropAt(water, n - 1))
        --n;
    writeField<int32_t>(&water, Water::NumDrops, n);
    return n;
}

// The erasers' walk over n records: one within reach takes the last one's
// place and the walk goes on with the next slot, so a moved record is not
// tested again in this call. Returns how many are left.
template <typename Near, typename MoveLast> int32_t eraseWalk(int32_t n, Near near, MoveLast moveLastTo) {
    for (int32_t i = 0; i < n; ++i) {
        if (!near(i)) continue;
        --n;
        moveLastTo(i, n);
    }
    return n;
}

// Appends a zero spark and returns its index; NumSparks counts it.
size_t appendSpark(UFireTexture& fire) {
    const int32_t n = liveSparks(fire);
    writeField<int32_t>(&fire, Fire::NumSparks, n + 1);
    if (fire.sparks.size() < size_t(n) + 1) fire.sparks.resize(size_t(n) + 1);
    fire.sparks[size_t(n)] = FireSpark{};
    return size_t(n);
}

// A signed length as line sparks store it: the magnitude with bit 0 as the sign.
uint8_t lineLength(int32_t delta) {
    return delta >= 0 ? uint8_t(delta & ~1) : uint8_t(-delta | 1);
}

// A new line spark at index n: the start of a line, or, when an unfinished
// line of its type exists, taken back and that line stretched to (x, y).
void drawLine(UFireTexture& fire, ProceduralPaintState& state, size_t n, int32_t x, int32_t y) {
    const uint8_t type = fire.sparks[n].bytes[Type];
    for (size_t i = n; i-- > 0;) {
        uint8_t* line = fire.sparks[i].bytes;
        if (line[Type] != type || line[B7] != 0) continue;
        writeField<int32_t>(&fire, Fire::NumSparks, int32_t(n));
        fire.sparks.resize(n);
        line[X] = uint8_t(state.lineX);
        line[Y] = uint8_t(state.lineY);
        const int32_t dx = x - line[X], dy = y - line[Y];
        const bool tiny = (dx == 0 || dx == 1) && (dy == 0 || dy == 1);
        line[Heat] = tiny ? 0 : uint8_t(byteOf(&fire, Fire::FX_Heat) | 3);
        line[B4] = tiny ? 0 : lineLength(dx);
        line[B5] = tiny ? 0 : lineLength(dy);
        return;
    }
    fire.sparks[n].bytes[Heat] = 0;
    state.lineX = x;
    state.lineY = y;
}

// Types 9 and 10: the size grows with the distance from the pen-down column,
// and a spark left of it is mirrored; DrawMode adds evenly phased copies.
void fillFlame(UFireTexture& fire, size_t n, int32_t x, uint32_t phase) {
    uint8_t* s = fire.sparks[n].bytes;
    const uint8_t size = byteOf(&fire, Fire::FX_Size), drawMode = byteOf(&fire, Fire::DrawMode);
    const uint8_t penDownX = byteOf(&fire, Fire::PenDownX);
    s[B4] = uint8_t(phase);
    s[B5] = size;
    s[B7] = uint8_t(byteOf(&fire, Fire::FX_HorizSpeed) - 128);
    if (drawMode != 0 && penDownX != 0) {
        const int32_t t = size + 2 * penDownX, d = 2 * x;
        if (t - d >= 0) {
            s[B5] = uint8_t(t - d);
        } else {
            s[B5] = uint8_t(d - t);
            s[X] = uint8_t(t - x);
            s[B7] = uint8_t(128 - byteOf(&fire, Fire::FX_HorizSpeed));
        }
    }
    // The phase offsets of DrawMode 2, 3 and 4; all copies or none.
    struct Copies {
        int count;
        uint8_t offsets[3];
    };
    static constexpr Copies byMode[] = {{1, {128}}, {2, {85, 170}}, {3, {64, 128, 192}}};
    if (drawMode < 2 || drawMode > 4) return;
    const Copies& copies = byMode[drawMode - 2];
    const int64_t count = readField<int32_t>(&fire, Fire::NumSparks);
    if (paintLimit(fire) < count + copies.count) return;
    const FireSpark prototype = fire.sparks[n];
    for (int k = 0; k < copies.count; ++k)
        services::addSpark(fire, prototype, uint8_t(phase + copies.offsets[k]), prototype.bytes[Y]);
}

// The type-dependent bytes of a new spark (index n) at (x, y).
void fillSpark(UFireTexture& fire, ProceduralPaintState& state, size_t n, int32_t x, int32_t y) {
    const uint8_t heat = byteOf(&fire, Fire::FX_Heat), size = byteOf(&fire, Fire::FX_Size);
    const uint8_t area = byteOf(&fire, Fire::FX_Area), frequency = byteOf(&fire, Fire::FX_Frequency);
    const uint8_t phaseByte = byteOf(&fire, Fire::FX_Phase);
    const auto horizontal = uint8_t(byteOf(&fire, Fire::FX_HorizSpeed) - 128);
    const auto vertical = uint8_t(127 - byteOf(&fire, Fire::FX_VertSpeed));
    const uint32_t phase = phaseOf(&fire, Fire::FX_Frequency, Fire::FX_Phase);
    uint8_t* s = fire.sparks[n].bytes;
    switch (s[Type]) {
    case 1:
        s[B4] = size;
        s[B5] = byteOf(&fire, Fire::FX_AuxSize);
        break;
    case 2: {
        const uint8_t drawPhase = byteOf(&fire, Fractal::DrawPhase);
        s[Heat] = uint8_t(drawPhase + byteOf(&fire, Fractal::AuxPhase));
        s[B7] = frequency;
        writeField<uint8_t>(&fire, Fractal::DrawPhase, uint8_t(drawPhase + phaseByte));
        break;
    }
    case 3:
        s[Heat] = paintRandomByte();
        s[B6] = uint8_t(255 - heat);
        s[B7] = frequency;
        break;
    case 7:
    case 8:
    case 16:
    case 27:
        s[B6] = size;
        break;
    case 9:
    case 10:
        fillFlame(fire, n, x, phase);
        break;
    case 11:
        s[Heat] = size;
        s[B4] = phaseByte;
        s[B5] = frequency;
        s[B6] = horizontal;
        s[B7] = uint8_t(byteOf(&fire, Fire::FX_VertSpeed) - 128);
        if (s[B6] == 0) s[Type] = 30;
        if (s[B7] == 0) s[Type] = 29;
        break;
    case 12:
        s[B4] = uint8_t(phase);
        s[B5] = size;
        s[B7] = horizontal;
        break;
    case 13:
    case 14:
        s[B4] = horizontal;
        s[B5] = vertical;
        // In int, so that FX_Size 255 divides by 256 rather than by a wrapped 0.
        s[B7] = uint8_t(255 / (int32_t(size) + 1));
        break;
    case 15:
        s[B4] = 128;
        s[B5] = size;
        s[B6] = 128;
        s[B7] = uint8_t(255 - area);
        break;
    case 17:
        s[B6] = area;
        break;
    case 20:
    case 21:
        s[B4] = horizontal;
        s[B5] = vertical;
        if (s[Type] == 21) s[B6] = area;
        s[B7] = uint8_t(255 - size);
        break;
    case 22:
        s[B4] = heat;
        writeField<uint8_t>(&fire, Fire::StarStatus, 1);
        break;
    case 23:
    case 24:
        drawLine(fire, state, n, x, y);
        break;
    case 25:
        s[B6] = std::max<uint8_t>(size, 8);
        s[B7] = 96;
        break;
    case 26:
        s[B4] = phaseByte;
        s[B5] = size;
        s[B6] = frequency;
        s[B7] = uint8_t(255 - area);
        break;
    case 28:
        s[B4] = phaseByte;
        s[B5] = 128;
        s[B6] = 128;
        s[B7] = frequency;
        break;
    default:
        break;
    }
}

void paintFire(UFireTexture& fire, ProceduralPaintState& state, int32_t x, int32_t y, bool paint, bool erase,
               bool moved) {
    if (paint != state.prevPaint) {
        writeField<uint8_t>(&fire, Fire::PenDownX, paint ? uint8_t(x) : uint8_t(0));
        writeField<uint8_t>(&fire, Fire::PenDownY, paint ? uint8_t(y) : uint8_t(0));
    }
    if (paint && !state.prevPaint) {
        paintSparkAt(&fire, state, x, y);
    } else if (paint && moved) {
        if (byteOf(&fire, Fire::SparkType) <= 3)
            paintSparkLine(&fire, state, state.prevX, state.prevY, x, y);
        else
            paintSparkAt(&fire, state, x, y);
        if (erase) eraseSparksNear(&fire, x, y, EraserRadius);
        return;
    } else if (paint || state.prevPaint || moved) {
        // Holding still or letting go ends a line spark.
        finishLineSpark(&fire);
    }
    if (erase && (!state.prevErase || moved)) eraseSparksNear(&fire, x, y, EraserRadius);
}

void paintWater(UTexture& water, const ProceduralPaintState& state, int32_t x, int32_t y, bool paint,
                bool erase, bool moved) {
    const uint8_t type = byteOf(&water, Water::DropType);
    // These types make one drop per click; the others follow a drag.
    const bool perClick = (type >= 8 && type <= 15) || type == 17;
    const bool add = perClick ? paint && !state.prevPaint : paint && (!state.prevPaint || moved);
    if (add) addWaterDrop(&water, x, y);
    if (erase) eraseWaterDrops(&water, x, y, EraserRadius);
}

// |a - b| + |c - d| <= radius, without overflow.
bool within(int64_t a, int64_t b, int64_t c, int64_t d, int32_t radius) {
    return std::abs(a - b) + std::abs(c - d) <= int64_t(radius);
}

} // namespace

uint8_t paintRandomByte() {
    randomState = randomState * 1103515245u + 12345u;
    return uint8_t(randomState >> 16);
}

void setPaintRandomState(uint32_t state) {
    randomState = state;
}

bool isPaintableTexture(const UObject* object) {
    static const Name water("WaterTexture");
    return dynamic_cast<const UFireTexture*>(object) || (object && object->isAName(water));
}

void proceduralPaint(UObject* texture, ProceduralPaintState& state, int32_t x, int32_t y, bool paint,
                     bool erase) {
    const bool moved = x != state.prevX || y != state.prevY;
    if (UFireTexture* fire = asFire(texture))
        paintFire(*fire, state, x, y, paint, erase, moved);
    else if (UTexture* water = asWater(texture))
        paintWater(*water, state, x, y, paint, erase, moved);
    state.prevX = x;
    state.prevY = y;
    state.prevPaint = paint;
    state.prevErase = erase;
}

void paintSparkAt(UObject* texture, ProceduralPaintState& state, int32_t x, int32_t y) {
    UFireTexture* fire = asFire(texture);
    if (!fire || !insideFirstMip(*fire, x, y)) return;
    if (liveSparks(*fire) >= paintLimit(*fire)) return;
    const size_t n = appendSpark(*fire);
    uint8_t* s = fire->sparks[n].bytes;
    s[Type] = byteOf(fire, Fire::SparkType);
    s[Heat] = byteOf(fire, Fire::FX_Heat);
    s[X] = uint8_t(x);
    s[Y] = uint8_t(y);
    fillSpark(*fire, state, n, x, y);
}

void paintSparkLine(UObject* texture, ProceduralPaintState& state, int32_t x0, int32_t y0, int32_t x1,
                    int32_t y1) {
    UFireTexture* fire = asFire(texture);
    if (!fire || (x0 == x1 && y0 == y1)) return;
    const bool xMajor = std::abs(int64_t(x1) - x0) >= std::abs(int64_t(y1) - y0);
    const int64_t a0 = xMajor ? x0 : y0, a1 = xMajor ? x1 : y1;
    const int64_t b0 = xMajor ? y0 : x0, b1 = xMajor ? y1 : x1;
    const auto major = uint64_t(std::abs(a1 - a0)), minor = uint64_t(std::abs(b1 - b0));
    const int64_t aStep = a1 > a0 ? 1 : -1, bStep = b1 > b0 ? 1 : -1;
    // The walk's step k lies at major coordinate a0 + aStep k and has taken
    // round(minor k / major) minor steps (halves up: the error test is >= 0).
    // Only steps whose two coordinates lie on the texture can paint, so the
    // walk visits just those: a pointer far off the texture costs nothing.
    const auto stepsAt = [&](uint64_t k) {
        const uint64_t product = minor * k;
        return product / major + (2 * (product % major) >= major ? 1 : 0);
    };
    // The first step that has taken at least `count` minor steps (major when none has).
    const auto firstReaching = [&](int64_t count) {
        uint64_t low = 0, high = major;
        while (low < high) {
            const uint64_t middle = low + (high - low) / 2;
            if (int64_t(stepsAt(middle)) >= count) high = middle;
            else low = middle + 1;
        }
        return int64_t(low);
    };
    const int64_t side = xMajor ? textureWidth(*fire) : textureHeight(*fire);
    const int64_t across = xMajor ? textureHeight(*fire) : textureWidth(*fire);
    int64_t first = aStep > 0 ? -a0 : a0 - (side - 1);
    int64_t last = aStep > 0 ? side - 1 - a0 : a0;
    // The minor coordinate is on the texture for minor step counts from fewest to most.
    const int64_t fewest = bStep > 0 ? -b0 : b0 - (across - 1), most = bStep > 0 ? across - 1 - b0 : b0;
    first = std::max({first, int64_t(0), firstReaching(fewest)});
    last = std::min({last, int64_t(major) - 1, firstReaching(most + 1) - 1});
    for (int64_t k = first; k <= last; ++k) {
        // Nothing in the walk takes a spark away: once full, no later step
        // paints, however large the texture claims to be.
        if (liveSparks(*fire) >= paintLimit(*fire)) break;
        const int64_t a = a0 + aStep * k, b = b0 + bStep * int64_t(stepsAt(uint64_t(k)));
        // Both lie between the end points, so they fit.
        paintSparkAt(fire, state, int32_t(xMajor ? a : b), int32_t(xMajor ? b : a));
    }
}

void finishLineSpark(UObject* texture) {
    UFireTexture* fire = asFire(texture);
    if (!fire) return;
    for (size_t i = size_t(liveSparks(*fire)); i-- > 0;) {
        uint8_t* s = fire->sparks[i].bytes;
        if ((s[Type] != 23 && s[Type] != 24) || s[B7] != 0) continue;
        const uint8_t frequency = byteOf(fire, Fire::FX_Frequency);
        s[B7] = frequency != 0 ? frequency : 1;
        return;
    }
}

void eraseSparksNear(UObject* texture, int32_t x, int32_t y, int32_t radius) {
    UFireTexture* fire = asFire(texture);
    if (!fire) return;
    std::vector<FireSpark>& sparks = fire->sparks;
    const int32_t n = eraseWalk(
        liveSparks(*fire),
        [&](int32_t i) {
            return within(x, sparks[size_t(i)].bytes[X], y, sparks[size_t(i)].bytes[Y], radius);
        },
        [&](int32_t i, int32_t last) { sparks[size_t(i)] = sparks[size_t(last)]; });
    fire->sparks.resize(size_t(n));
    writeField<int32_t>(fire, Fire::NumSparks, n);
}

void addWaterDrop(UObject* texture, int32_t x, int32_t y) {
    UTexture* water = asWater(texture);
    if (!water || !insideFirstMip(*water, x, y)) return;
    const int32_t n = liveDrops(*water);
    uint8_t* d = n < MaxDrops ? dropAt(*water, n) : nullptr;
    if (!d) return;
    writeField<int32_t>(water, Water::NumDrops, n + 1);
    std::memset(d, 0, 8);
    d[Type] = byteOf(water, Water::DropType);
    d[X] = uint8_t(x >> 1);
    d[Y] = uint8_t(y >> 1);
    writeField<uint8_t>(water, Fractal::DrawPhase, uint8_t(byteOf(water, Fractal::DrawPhase) + 1));

    const uint8_t depth = byteOf(water, Water::FX_Depth), size = byteOf(water, Water::FX_Size);
    const uint8_t frequency = byteOf(water, Water::FX_Frequency);
    const auto phase = uint8_t(phaseOf(water, Water::FX_Frequency, Water::FX_Phase));
    switch (d[Type]) {
    case 1:
    case 2:
    case 3:
        d[1] = phase;
        d[B7] = frequency;
        break;
    case 6:
    case 7: {
        uint32_t f = frequency;
        if (f > 127) {
            d[Type] = d[Type] == 6 ? 64 : 65;
            f = 255 - f;
        }
        const uint32_t q = 65535u / (128u - f);
        const uint32_t start = q * uint32_t(readField<int32_t>(water, Fractal::GlobalPhase)) +
                               256u * byteOf(water, Water::FX_Phase);
        d[1] = depth;
        d[B5] = uint8_t(start >> 8);
        d[B6] = uint8_t(q);
        d[B7] = uint8_t(q >> 8);
        break;
    }
    case 8:
    case 9:
    case 10:
    case 11:
    case 16:
    case 17:
        d[1] = depth;
        d[B7] = size;
        break;
    case 12:
    case 13:
    case 14:
    case 15:
        d[1] = phase;
        d[B6] = frequency;
        d[B7] = size;
        break;
    case 18:
    case 19:
        d[1] = depth;
        d[B4] = d[Type] == 18 ? phase : paintRandomByte();
        d[B7] = uint8_t(frequency / 4);
        break;
    default:
        break;
    }
}

void eraseWaterDrops(UObject* texture, int32_t x, int32_t y, int32_t radius) {
    UTexture* water = asWater(texture);
    if (!water) return;
    // Drops are stored at half resolution.
    const int32_t n = eraseWalk(
        liveDrops(*water),
        [&](int32_t i) {
            const uint8_t* d = dropAt(*water, i);
            return within(x, 2 * int64_t(d[X]), y, 2 * int64_t(d[Y]), radius);
        },
        [&](int32_t i, int32_t last) { std::memmove(dropAt(*water, i), dropAt(*water, last), 8); });
    writeField<int32_t>(water, Water::NumDrops, n);
}

namespace services {

void addSpark(UFireTexture& texture, const FireSpark& prototype, uint8_t byte4, uint8_t y) {
    const size_t n = appendSpark(texture);
    uint8_t* s = texture.sparks[n].bytes;
    s[Type] = prototype.bytes[Type];
    s[Heat] = byteOf(&texture, Fire::FX_Heat);
    s[X] = prototype.bytes[X];
    s[Y] = y;
    s[B4] = byte4;
    s[B5] = prototype.bytes[B5];
    s[B7] = prototype.bytes[B7];
}

} // namespace services

} // namespace vc
