// The fire simulation: a heat field fed by sparks that flows upward.

#include "engine/resources/procedural/procedural.h"
#include "engine/resources/procedural/properties.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <cstring>

namespace vc {

namespace {

// The bound on a spark list; a larger SparksLimit would only size memory.
constexpr int32_t MaxSparks = 8192;

// Offsets into the eight bytes of a spark record. What A to D mean depends on the type: D is a
// heat step in type 2, a cooling rate in type 33 and an angle speed in type 39.
enum Byte { Type, Heat, X, Y, A, B, C, D };

uint8_t low(uint32_t word) {
    return uint8_t(word);
}
// Every call advances the shared random source, so the number and order of the draws below decide
// what all later draws return.
uint8_t R() {
    return low(proceduralRandom());
}
// Reads a byte as a signed speed: 129 becomes -127.
int32_t sgn(uint8_t byte) {
    return int8_t(byte);
}

} // namespace

// Indexed by the sum of four texel heats, at most 4 * 255 = 1020, hence 1024 entries. An entry is
// the mean of the four plus 1, less a cooling of 1/16 for each step of renderHeat below 255. With
// 255 a sum of 400 gives 101; with 239 the two terms cancel and it gives 100.
void FireSimulation::buildHeatTable(uint8_t renderHeat) {
    for (int s = 0; s < 1024; ++s) {
        const double v = s * 0.25 + 1 - (255 - renderHeat) * 0.0625;
        table[s] = v < 0 ? 0 : v > 255 ? 255 : uint8_t(v);
    }
}

// Copies the texture's sparks into the simulation's own list, so running them leaves the texture's
// records alone. On return the list has sparkLimit entries whenever that limit is positive, and
// sparkCount, the active front part, is no larger than the list.
void FireSimulation::setupFire(UTexture& from) {
    buildHeatTable(procedural::byteProperty(from, "RenderHeat"));
    rising = procedural::boolProperty(from, "bRising");
    sparks.clear();
    if (auto* fire = dynamic_cast<UFireTexture*>(&from)) {
        sparks.resize(fire->sparks.size());
        for (size_t i = 0; i < sparks.size(); ++i)
            std::memcpy(sparks[i].data(), fire->sparks[i].bytes, 8);
    }
    int64_t n = int64_t(sparks.size());
    sparkLimit = std::min(procedural::intProperty(from, "SparksLimit"), MaxSparks);
    sparkCount = procedural::intProperty(from, "NumSparks");
    // Room for later spawns is made here, since runSpark never grows the list.
    if (sparkLimit > n) {
        sparks.resize(size_t(sparkLimit));
        n = sparkLimit;
    }
    sparkCount = int32_t(std::min<int64_t>(std::max(sparkCount, 0), n));
    // Past this point the stored list is longer than the limit, or the limit is negative.
    if (n == sparkLimit) return;
    sparkLimit = std::clamp(sparkLimit, 4, MaxSparks);
    if (n > sparkLimit && sparkCount > sparkLimit) {
        // Too many active sparks: those of type 31 and up, which include everything spawn creates,
        // go first. The hole is filled with the last active record, which the backward scan has
        // already looked at, so none is missed.
        for (int32_t i = sparkCount - 1; i >= 0 && sparkCount > sparkLimit; --i) {
            if (sparks[size_t(i)][Type] < 31) continue;
            --sparkCount;
            sparks[size_t(i)] = sparks[size_t(sparkCount)];
        }
    }
    // If the sparks below type 31 alone exceed the limit, the tail of them is cut off.
    sparkCount = std::min(sparkCount, sparkLimit);
    sparks.resize(size_t(sparkLimit));
}

// An empty image has to leave early, because size - 1 would then wrap to a mask that lets every
// index through.
void FireSimulation::plot(int32_t px, int32_t py, uint8_t value) {
    const size_t size = image.size();
    if (size == 0) return;
    // Sizes are powers of two, so the wrap of the row-major index is a mask.
    image[size_t(uint32_t(py * width + px)) & (size - 1)] = value;
}

// Moves by at most one texel on each axis, with a chance of |speed| in 128: a speed of 64 moves in
// about half of the calls, 0 never. One number is drawn per axis even when the speed is 0, so the
// count of draws stays fixed.
void FireSimulation::randomDrift(uint8_t& x, uint8_t& y, int32_t dx, int32_t dy) {
    int32_t q = R() & 127;
    if (dx >= 0 && q < dx) x = uint8_t((x + 1) & uMask);
    if (dx < 0 && q < -dx) x = uint8_t((x - 1) & uMask);
    q = R() & 127;
    if (dy >= 0 && q < dy) y = uint8_t((y + 1) & vMask);
    if (dy < 0 && q < -dy) y = uint8_t((y - 1) & vMask);
}

// Draws a jagged line from x, y with heat running from h0 to h1. The lengths cx and cy carry their
// sign in the lowest bit: 6 means +6 and 7 means -7. The longer length decides which axis advances
// one texel per step, while the other one wanders.
void FireSimulation::drawBolt(uint8_t x, uint8_t y, uint8_t cx, uint8_t cy, uint8_t h0, uint8_t h1) {
    auto negative = [](uint8_t v) { return (v & 1) != 0; };
    auto signedLength = [&](uint8_t v) { return negative(v) ? -int32_t(v) : int32_t(v); };
    // For these directions the line is drawn from its far end: the start moves there, both sign
    // bits flip and the two heats change places.
    if ((negative(cy) && (2 * cy >= cx || negative(cx))) || (!negative(cy) && negative(cx) && 2 * cy < cx)) {
        x = uint8_t(x + signedLength(cx));
        y = uint8_t(y + signedLength(cy));
        cx ^= 1;
        cy ^= 1;
        std::swap(h0, h1);
    }
    const int32_t sx = signedLength(cx), sy = signedLength(cy);
    // Odd, so never zero as a divisor, and at most 255, so the random bytes fit their array.
    const int32_t n = std::max(cx, cy) | 1;
    uint8_t bytes[256];
    int32_t sum = 0;
    for (int32_t k = 0; k < n; ++k) {
        bytes[k] = R();
        sum += bytes[k];
    }
    // Heat in fixed point with 23 fraction bits; 255 still fits a signed 32-bit value. From 200 to
    // 50 over 75 steps, delta amounts to a fall of 2 per step.
    int32_t level = int32_t(h0) << 23;
    const int32_t delta = ((int32_t(h1) - int32_t(h0)) * (1 << 23)) / n;
    if (cx < cy) {
        // Positions across the line are in 1/64 texel. Every step adds a random byte, and taking
        // the mean of those bytes off again makes the line stray on the way yet finish close to
        // its intended end.
        const int32_t xStep = (sx * 64 - sum) / n;
        int32_t px = x * 64;
        int32_t py = y;
        for (int32_t k = 0; k < cy; ++k) {
            px += xStep + bytes[k];
            level += delta;
            plot(px >> 6 & uMask, (py & 255) & vMask, uint8_t(level >> 23));
            py += negative(cy) ? -1 : 1;
        }
    } else {
        const int32_t yStep = (sy * 64 - sum) / n;
        int32_t py = y * 64;
        int32_t px = x;
        for (int32_t k = 0; k < cx; ++k) {
            py += yStep + bytes[k];
            level += delta;
            plot((px & 255) & uMask, py >> 6 & vMask, uint8_t(level >> 23));
            px += negative(cx) ? -1 : 1;
        }
    }
}

// Advances one spark by a frame. Types 0 to 30 stay in the list and draw or spawn; types 32 to 43
// are particles that age and remove themselves. The pointer s stays valid throughout because
// spawning uses slots that already exist.
void FireSimulation::runSpark(int32_t index) {
    uint8_t* s = sparks[size_t(index)].data();
    // Callers of spawn must have asked room() first, as spawn itself checks nothing.
    const int32_t limit = std::min<int32_t>(sparkLimit, int32_t(sparks.size()));
    auto mx = [this](int32_t v) { return uint8_t(v & uMask); };
    auto my = [this](int32_t v) { return uint8_t(v & vMask); };
    auto room = [&] { return sparkCount < limit; };
    // A new record at the end of the active list; bytes not set keep what
    // the slot held.
    auto spawn = [&](uint8_t type) {
        // The new record lies beyond the current index, and stepFire reads the count afresh on
        // each turn, so it already runs in the same frame.
        uint8_t* t = sparks[size_t(sparkCount++)].data();
        t[Type] = type;
        return t;
    };
    // The last active record takes over this slot. After this call s shows that other spark, so
    // the cases return at once.
    auto remove = [&] {
        --sparkCount;
        // Sparks that `s` pointed into stay valid: the list never reallocates here.
        sparks[size_t(index)] = sparks[size_t(sparkCount)];
    };
    auto wander = [&] {
        // The difference of two draws from 0 to 7 lies between -7 and 7 and favours small moves.
        int32_t a = R() & 7, b = R() & 7;
        s[X] = mx(s[X] + a - b);
        a = R() & 7;
        b = R() & 7;
        s[Y] = my(s[Y] + a - b);
    };
    auto jitter = [&] {
        // Each axis moves in about half of the calls, by -7 to 8 texels.
        if (R() & 1) s[X] = mx(s[X] + (R() & 15) - 7);
        if (R() & 1) s[Y] = my(s[Y] + (R() & 15) - 7);
    };
    auto copyHeatPlace = [&](uint8_t* t) {
        t[Heat] = s[Heat];
        t[X] = s[X];
        t[Y] = s[Y];
    };
    // Rising particles of kinds 35 and 36 after their heat test.
    auto rise = [&] {
        plot(s[X], s[Y], s[C]);
        const int32_t q = R() & 127;
        const int32_t a = sgn(s[A]);
        if (a >= 0 && q < a) s[X] = mx(s[X] + 1);
        if (a < 0 && q < -a) s[X] = mx(s[X] - 1);
        // Two rows up per frame, wrapping from the top edge to the bottom.
        s[Y] = my(s[Y] - 2);
    };
    // Here A and B are signed speeds: a B of 129 reads as -127 and moves up in 127 of 128 frames.
    auto drift = [&] { randomDrift(s[X], s[Y], sgn(s[A]), sgn(s[B])); };
    const uint8_t* sine = proceduralSine;

    switch (s[Type]) {
    case 0:
        plot(s[X], s[Y], R());
        break;
    case 1: {
        // The product shifted by 8 spreads the point over 0 to A - 1: with A at 64, the offset is
        // 0 to 63.
        const int32_t px = mx(s[X] + (R() * s[A] >> 8));
        const int32_t py = my(s[Y] + (R() * s[B] >> 8));
        plot(px, py, s[Heat]);
        break;
    }
    case 2:
        plot(s[X], s[Y], s[Heat]);
        s[Heat] = uint8_t(s[Heat] + s[D]);
        break;
    case 3: {
        if (s[C] < s[Heat]) plot(s[X], s[Y], s[Heat]);
        // Summed as an int so that passing 255 can be seen: heat 250 with a step of 10 gives 260,
        // and the heat restarts at a random value.
        const int32_t sum = s[Heat] + s[D];
        s[Heat] = uint8_t(sum);
        if (sum > 255) s[Heat] = R();
        break;
    }
    case 4:
        // Asking for room first means a full list draws no random number here.
        if (room() && R() < 128) {
            uint8_t* t = spawn(32);
            copyHeatPlace(t);
            t[A] = R();
            t[B] = R();
            t[C] = s[C];
            t[D] = s[D];
        }
        break;
    case 5:
        if (room() && R() < 128) {
            uint8_t* t = spawn(33);
            copyHeatPlace(t);
            // A sideways speed from -63 to 64.
            t[A] = uint8_t((R() & 127) - 63);
            t[B] = 129;
            t[D] = 2;
        }
        break;
    case 6:
        if (room() && R() <= 63) {
            uint8_t* t = spawn(34);
            copyHeatPlace(t);
            t[A] = uint8_t((R() & 127) - 63);
            // No vertical speed at first; type 34 adds 3 per frame, so the particle falls faster
            // and faster. C is its life in frames.
            t[B] = 0;
            t[C] = 50;
        }
        break;
    case 7:
    case 8:
        if (room() && R() <= 63) {
            uint8_t* t = spawn(34);
            copyHeatPlace(t);
            // Type 7 throws to the right with 63 to 126, type 8 to the left with 128 to 191, read
            // as -128 to -65. The B of 227 is -29, so the particle climbs at first and turns
            // downward after about ten frames.
            t[A] = s[Type] == 7 ? uint8_t((R() & 63) + 63) : uint8_t((R() & 63) + 128);
            t[B] = 227;
            t[C] = s[C];
        }
        break;
    case 9:
    case 10:
        // The angle plus 64 is a quarter turn on, so its sine serves as a cosine for the heat.
        // Type 9 draws the full swing; type 10 draws just the half where that cosine is high,
        // angles 192 to 255 and 0 to 63.
        if (s[Type] == 9 || ((s[A] + 64) & 128) == 0)
            plot(mx(s[X] + (sine[s[A]] * s[B] >> 8)), s[Y],
                 uint8_t(std::min(sine[uint8_t(s[A] + 64)] + s[Heat], 255)));
        s[A] = uint8_t(s[A] + s[D]);
        break;
    case 11:
        // Heat is the size of the path here, not a brightness. A and B are separate angles with
        // their own speeds C and D, and the brightness follows A.
        plot(mx(s[X] + (sine[s[A]] * s[Heat] >> 8)), my(s[Y] + (sine[s[B]] * s[Heat] >> 8)),
             proceduralSinePlus32[uint8_t(s[A] + 64)]);
        s[A] = uint8_t(s[A] + s[C]);
        s[B] = uint8_t(s[B] + s[D]);
        break;
    case 12:
        plot(s[X], my(s[Y] + (sine[s[A]] * s[B] >> 8)), uint8_t(std::min(sine[uint8_t(s[A] + 64)] + s[Heat], 255)));
        s[A] = uint8_t(s[A] + s[D]);
        break;
    case 13:
    case 14:
        if (room() && R() <= 63) {
            uint8_t* t = spawn(s[Type] == 13 ? 33 : 42);
            copyHeatPlace(t);
            t[A] = s[A];
            t[B] = s[B];
            t[D] = s[D];
        }
        break;
    case 15:
        if (room()) {
            uint8_t* t = spawn(39);
            t[Heat] = s[Heat];
            t[X] = mx(s[X] + (R() & 31));
            t[Y] = my(s[Y] + (R() & 31));
            t[A] = 0;
            // The emitter's angle becomes the high byte of the 16-bit heading that type 39 turns.
            t[B] = s[A];
            t[C] = s[B];
            t[D] = s[D];
            s[A] = uint8_t(s[A] + s[C]);
        }
        wander();
        break;
    case 16:
        // A chance of 20 in 256. The draw comes before the room test, so it is made even when the
        // list is full.
        if (R() <= 19 && room()) {
            uint8_t* t = spawn(38);
            t[Heat] = s[Heat];
            t[X] = mx(s[X] + (R() & 31));
            t[Y] = my(s[Y] + (R() & 31));
            t[A] = R();
            t[B] = R();
            t[C] = s[C];
        }
        jitter();
        break;
    case 17:
        if (room() && R() < 128) {
            uint8_t* t = spawn(35);
            t[X] = mx(s[X] + (s[C] * R() >> 8));
            t[Y] = my(s[Y] + (s[C] * R() >> 8));
            t[A] = uint8_t(R() - 127);
            t[B] = 129;
            t[C] = 255;
        }
        break;
    case 18:
    case 19:
        if (room()) {
            uint8_t* t = spawn(s[Type] == 18 ? 35 : 36);
            t[X] = mx(s[X] + (R() & 31));
            t[Y] = my(s[Y] + (R() & 31));
            t[A] = s[Type] == 18 ? uint8_t(R() - 127) : uint8_t((R() & 31) - 15);
            t[B] = 129;
            // C is the particle's own heat: type 35 cools from 255 by 3 and is drawn 21 times,
            // type 36 warms from 0 by 4 and is drawn 62 times.
            t[C] = s[Type] == 18 ? 255 : 0;
        }
        jitter();
        break;
    case 20:
    case 21:
        if (room()) {
            uint8_t* t = spawn(37);
            if (s[Type] == 20) {
                t[X] = mx(s[X] + (R() & 31));
                t[Y] = my(s[Y] + (R() & 31));
            } else {
                t[X] = mx(s[X] + (s[C] * R() >> 8));
                t[Y] = my(s[Y] + (s[C] * R() >> 8));
            }
            t[A] = s[A];
            t[B] = s[B];
            t[C] = s[D];
        }
        if (s[Type] == 20) wander();
        break;
    case 22:
        // B holds the heat that stepFire picked up at this place after the last filter pass.
        plot(s[X], s[Y], s[B]);
        break;
    case 23:
    case 24:
        if (s[Heat] > 0) {
            // C counts the frames in which the bolt still shows. At 0 a new burst starts with a
            // chance of 256 - D in 256, and the mask 5 gives it a length of 0, 1, 4 or 5.
            if (s[C] > 0) {
                --s[C];
                drawBolt(s[X], s[Y], s[A], s[B], s[Heat], s[Type] == 23 ? s[Heat] : uint8_t(s[Heat] >> 3));
            } else if (R() >= s[D]) {
                s[C] = uint8_t((proceduralRandom() + 1) & 5);
            }
        }
        break;
    case 25:
        if (R() >= s[D]) {
            const uint8_t w = R();
            // A random angle gives an end point on a circle about C wide around the spark. With C
            // at 100, a sine of 255 gives 99 - 50 = 49 and a sine of 0 gives -50.
            const int32_t u = (sine[w] * s[C] >> 8) - (s[C] >> 1);
            const int32_t v = (sine[uint8_t(w + 64)] * s[C] >> 8) - (s[C] >> 1);
            // Packs a signed length the way drawBolt expects it: 49 becomes 48, and -50 becomes
            // 51.
            auto enc = [](int32_t t) { return uint8_t(t > 0 ? (t & ~1) : (-t | 1)); };
            drawBolt(s[X], s[Y], enc(u), enc(v), s[Heat], uint8_t(s[Heat] >> 2));
        }
        break;
    case 26:
    case 28:
        if (room()) {
            uint8_t* t = spawn(s[Type] == 26 ? 39 : 40);
            copyHeatPlace(t);
            t[A] = s[Type] == 26 ? 0 : s[A];
            t[B] = s[Type] == 26 ? s[A] : s[B];
            t[C] = s[Type] == 26 ? s[B] : s[C];
            t[D] = s[Type] == 26 ? s[D] : 2;
        }
        s[A] = uint8_t(s[A] + (s[Type] == 26 ? s[C] : s[D]));
        break;
    case 27:
        if (R() <= 19 && room()) {
            uint8_t* t = spawn(43);
            t[Heat] = s[Heat];
            t[X] = mx(s[X] + (R() & 31));
            t[Y] = my(s[Y] + (R() & 31));
            t[A] = R();
            t[C] = s[C];
            t[D] = R();
        }
        jitter();
        break;
    case 29:
        plot(mx(s[X] + (sine[s[A]] * s[Heat] >> 8)), s[Y], proceduralSinePlus32[uint8_t(s[A] + 64)]);
        s[A] = uint8_t(s[A] + s[C]);
        break;
    case 30:
        plot(s[X], my(s[Y] + (sine[s[B]] * s[Heat] >> 8)), proceduralSinePlus32[uint8_t(s[B] + 64)]);
        s[B] = uint8_t(s[B] + s[D]);
        break;
    case 32: {
        const uint8_t old = s[Heat];
        s[Heat] = uint8_t(old - 5);
        // Tested on the old heat, since the subtraction wraps: 3 - 5 would give 254 and look hot.
        if (old < 5) return remove();
        plot(s[X], s[Y], s[Heat]);
        drift();
        break;
    }
    case 33:
        s[Heat] = uint8_t(s[Heat] - s[D]);
        // A particle that goes on has more heat than D, so the next subtraction cannot wrap below
        // zero.
        if (s[Heat] <= s[D]) return remove();
        plot(s[X], s[Y], s[Heat]);
        drift();
        break;
    case 34:
        if (--s[C] == 0) return remove();
        plot(s[X], s[Y], s[Heat]);
        drift();
        // The pull stops above 121, so the speed ends at 124 at most and never flips to negative.
        if (sgn(s[B]) <= 121) s[B] = uint8_t(s[B] + 3);
        break;
    case 35:
        s[C] = uint8_t(s[C] - 3);
        if (s[C] <= 190) return remove();
        rise();
        break;
    case 36:
        s[C] = uint8_t(s[C] + 4);
        if (s[C] > 249) return remove();
        rise();
        break;
    case 37:
        s[C] = uint8_t(s[C] + 4);
        if (s[C] > 249) return remove();
        plot(s[X], s[Y], s[C]);
        drift();
        break;
    case 38:
        // The test sees C before the decrement: a C of 3 draws three times and the fourth call
        // removes.
        if (s[C]-- == 0) return remove();
        plot(s[X], s[Y], s[Heat]);
        drift();
        break;
    case 39: {
        if (s[C]-- == 0) return remove();
        plot(s[X], s[Y], s[Heat]);
        const int32_t dx = proceduralSineSigned[uint8_t(s[B] + 64)];
        const int32_t dy = proceduralSineSigned[s[B]];
        // B and A form one 16-bit angle, B the high byte. A D of 16 adds 256, which turns the
        // heading by one table step per frame. The speeds above were taken from the heading before
        // this turn.
        const uint16_t angle = uint16_t((s[B] << 8 | s[A]) + s[D] * 16);
        s[A] = uint8_t(angle);
        s[B] = uint8_t(angle >> 8);
        randomDrift(s[X], s[Y], dx, dy);
        break;
    }
    case 40: {
        if (s[C]-- == 0) return remove();
        plot(s[X], s[Y], s[Heat]);
        const int32_t dx = sgn(uint8_t(sine[uint8_t(s[A] + 64)] - 128));
        s[A] = uint8_t(s[A] + s[D]);
        randomDrift(s[X], s[Y], dx, sgn(s[B]));
        break;
    }
    case 41:
        s[Heat] = uint8_t(s[Heat] - s[C]);
        if (s[Heat] > 249) return remove();
        plot(s[X], s[Y], s[Heat]);
        drift();
        break;
    case 42:
        s[Heat] = uint8_t(s[Heat] - s[D]);
        if (s[Heat] <= 50) return remove();
        plot(s[X], s[Y], s[Heat]);
        drift();
        // The pull acts on odd steps alone, half as often as for type 34.
        if ((stepCount & 1) && sgn(s[B]) <= 123) s[B] = uint8_t(s[B] + 3);
        break;
    case 43: {
        if (s[C]-- == 0) return remove();
        plot(s[X], s[Y], s[Heat]);
        s[A] = uint8_t(s[A] + 7);
        int32_t t = s[A] & 127;
        // Folds the angle into a triangle wave: it climbs to 63, then 64 maps back to 63 and falls
        // to 0. Added to D, the heading sweeps to and fro over a quarter turn.
        if (s[A] & 64) t = 127 - t;
        const uint8_t i = uint8_t(t + s[D]);
        randomDrift(s[X], s[Y], sgn(uint8_t(sine[i] - 127)), sgn(uint8_t(sine[uint8_t(i + 64)] - 127)));
        break;
    }
    default:
        break;
    }
}

// One frame: sparks write heat into the image, then the filter spreads and cools the whole field.
// Both sides must be at least 8 texels and the image full size, as the rows below are read through
// raw pointers.
void FireSimulation::stepFire() {
    if (width <= 7 || height <= 7 || image.size() < size_t(width) * size_t(height)) return;
    ++stepCount;
    for (int32_t i = 0; i < std::min<int32_t>(sparkCount, int32_t(sparks.size())); ++i)
        runSpark(i);

    // The filter reads from this copy; working in place would mix heats already filtered with old
    // ones.
    previous = image;
    // Rising reads one row further down, which shifts the entire field up by a row per frame.
    const int32_t rise = rising ? 1 : 0;
    const uint8_t* prev = previous.data();
    for (int32_t i = 0; i < height; ++i) {
        // The mask wraps the rows, so the bottom row takes its heat from the top.
        const uint8_t* near = prev + size_t((i + rise) & vMask) * size_t(width);
        const uint8_t* far = prev + size_t((i + rise + 1) & vMask) * size_t(width);
        uint8_t* out = image.data() + size_t(i) * size_t(width);
        // The edge columns wrap; the inner ones need no mask.
        out[0] = table[near[uMask] + near[0] + near[1 & uMask] + far[0]];
        for (int32_t j = 1; j < width - 1; ++j)
            out[j] = table[near[j - 1] + near[j] + near[j + 1] + far[j]];
        const int32_t last = width - 1;
        out[last] = table[near[last - 1] + near[last] + near[0] + far[last]];
    }

    // Runs after the filter, so type 22 sparks pick up the finished heat beneath them and plot it
    // again next frame. Once a pass finds none of them, the search is switched off.
    if (capturePending) {
        bool found = false;
        const int32_t active = std::min<int32_t>(sparkCount, int32_t(sparks.size()));
        const size_t mask = image.size() - 1;
        for (int32_t i = 0; i < active; ++i) {
            uint8_t* s = sparks[size_t(i)].data();
            if (s[Type] != 22) continue;
            found = true;
            uint8_t& texel = image[size_t(uint32_t(s[Y] * width + s[X])) & mask];
            s[B] = texel;
            // The old texel is already saved in B, so the replacement does not feed back through
            // it.
            if (texel <= 37) texel = s[A];
        }
        capturePending = found;
    }
}

} // namespace vc
