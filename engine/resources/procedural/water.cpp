// The water simulation behind wave and wet textures, and the ice textures.

#include "engine/resources/procedural/procedural.h"
#include "engine/resources/procedural/properties.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vc {

namespace {

// Index of each byte in a drop record. Type, X and Y keep their role, but the others depend on the
// type: D is the written height for type 0, a phase step for types 1 to 3 and a length for types 8
// to 15.
enum Byte { Type, Depth, X, Y, A, B, C, D };

// Has to equal the size of the drops array, because setupWater copies this many bytes over it.
constexpr size_t DropBytes = 256 * 8;

// Each call advances the source shared by all procedural textures, so adding, dropping or
// reordering a draw changes what later draws return.
uint8_t R() {
    return uint8_t(proceduralRandom());
}

// The source picture of a wet or ice state: the mip itself when it has the
// state's size, enlarged when it is smaller, none when it is larger.
bool fitSource(const FireSimulation& state, const Mip& src, std::vector<uint8_t>& into) {
    // The mip has power-of-two sizes, so equal logarithms mean equal sizes.
    const int32_t srcUBits = procedural::log2Of(src.USize), srcVBits = procedural::log2Of(src.VSize);
    const size_t texels = size_t(state.width) * size_t(state.height);
    if (srcUBits == state.uBits && srcVBits == state.vBits) {
        into.assign(src.data.begin(), src.data.begin() + ptrdiff_t(texels));
        return true;
    }
    // One side that is too large is enough to refuse: 512 x 64 does not fit a 256 x 256 state. A
    // 64 x 64 mip does, with both shifts 2.
    if (src.USize > uint32_t(state.width) || src.VSize > uint32_t(state.height)) return false;
    into = sampleTextureBits(src, state.width, state.height, state.uBits - srcUBits, state.vBits - srcVBits);
    return true;
}

} // namespace

void FireSimulation::setupWater(UTexture& from) {
    // The grid has width / 2 columns and height rows. Even and odd rows are two moments of the
    // same surface, which stepWater updates in turn.
    heights.assign(size_t(width) * size_t(height) / 2, 128);
    dropCount = std::clamp(procedural::intProperty(from, "NumDrops"), 0, 256);
    for (auto& drop : drops)
        drop.fill(0);
    if (const uint8_t* stored =
            procedural::propertyBytes(from, "Drops", PropertyType::ByteProperty, int32_t(DropBytes)))
        std::memcpy(drops.data(), stored, DropBytes);
    const uint8_t waveAmp = procedural::byteProperty(from, "WaveAmp");

    if (kind == 3) {
        const uint8_t phongSize = procedural::byteProperty(from, "PhongSize");
        const uint8_t light = procedural::byteProperty(from, "BumpMapLight");
        const uint8_t angle = procedural::byteProperty(from, "BumpMapAngle");
        const uint8_t phongRange = procedural::byteProperty(from, "PhongRange");
        const double k255 = double(1.0f / 255.0f), k196 = double(1.0f / 196.0f);
        const double twoPi = 2 * std::numbers::pi;
        // Maps the byte to 0 to pi, so 128 is about pi / 2.
        const double lx = double(float(light * twoPi / 510));
        const double ly = double(float(angle * twoPi / 510));
        // Entry 512 stands for a flat surface. There u is 0 and bigU is pi / 2, so light 128 with
        // phongRange 0 gives a cosine just under 1 and the shade 255.
        for (int j = 0; j < 1024; ++j) {
            const double u = (512 - j) * (waveAmp * k255) * k196;
            // u / (|u| + 1) stays between -1 and 1, which keeps bigU between 0 and pi however
            // steep the slope.
            const double bigU = double(1.57075f) * u / (std::fabs(u) + 1) + std::numbers::pi / 2;
            double t = std::trunc(std::cos(bigU - lx) * (256 - (phongRange >> 1)));
            const double u2 = 2 * double(float(bigU)) - lx - ly;
            const double w = phongSize / 512.0;
            // The highlight falls linearly from 2 * phongRange at u2 = 0 to nothing at |u2| = w.
            // With phongSize 0 the test fails, which also prevents a division by zero.
            if (w * w > u2 * u2) t += std::trunc((w - std::fabs(u2)) * (2 * phongRange) / w);
            table[j] = uint8_t(std::clamp(t, 0.0, 255.0));
        }
        return;
    }

    const Mip* src = proceduralSourceMip(procedural::objectProperty(from, "SourceTexture"));
    // Without a usable source the table stays unfilled and source is not written. In a fresh state
    // that makes stepWater skip the texture.
    if (!src || !fitSource(*this, *src, source)) return;
    // The output bytes are copied from the source picture, so they are only meaningful with its
    // palette.
    if (auto* sourceTexture = dynamic_cast<UTexture*>(procedural::objectProperty(from, "SourceTexture")))
        if (UPalette* sourcePalette = texturePalette(*sourceTexture)) palette = sourcePalette;
    const float scale = float(waveAmp) * (1.0f / 512.0f);
    // Entries are signed texel offsets kept as bytes. With WaveAmp 128 the scale is 0.25, so entry
    // 527 holds 16 * 0.25 = 4, and an offset of -4 is stored as 252.
    for (int n = 0; n < 1024; ++n) {
        const float v = std::trunc(float(n - 511) * scale);
        table[n] = uint8_t(int8_t(std::clamp(v, -128.0f, 127.0f)));
    }
}

void FireSimulation::setupIce(UTexture& from) {
    masterCount = procedural::floatProperty(from, "MasterCount");
    uDisplace = procedural::floatProperty(from, "UDisplace");
    vDisplace = procedural::floatProperty(from, "VDisplace");
    uPosition = procedural::floatProperty(from, "UPosition");
    vPosition = procedural::floatProperty(from, "VPosition");
    panningStyle = procedural::byteProperty(from, "PanningStyle");
    timeMethod = procedural::byteProperty(from, "TimeMethod");
    horizPanSpeed = procedural::byteProperty(from, "HorizPanSpeed");
    vertPanSpeed = procedural::byteProperty(from, "VertPanSpeed");
    frequency = procedural::byteProperty(from, "Frequency");
    amplitude = procedural::byteProperty(from, "Amplitude");
    moveIce = procedural::boolProperty(from, "MoveIce");

    UObject* sourceObject = procedural::objectProperty(from, "SourceTexture");
    const Mip* src = proceduralSourceMip(sourceObject);
    if (!src || width <= 7 || height <= 7) return;
    const Mip* glassMip = proceduralSourceMip(procedural::objectProperty(from, "GlassTexture"));
    const size_t texels = size_t(width) * size_t(height);
    auto sameSize = [this](const Mip* m) {
        return m && m->USize == uint32_t(width) && m->VSize == uint32_t(height);
    };
    // Filling both source and glass is what enables the animation. Otherwise the source picture
    // goes straight into the image, and stepIce leaves it still because both stay empty in a fresh
    // state.
    if (sameSize(glassMip) && sameSize(src)) {
        source.assign(src->data.begin(), src->data.begin() + ptrdiff_t(texels));
        glass.assign(glassMip->data.begin(), glassMip->data.begin() + ptrdiff_t(texels));
    } else if (!fitSource(*this, *src, image)) {
        return;
    }
    if (auto* sourceTexture = dynamic_cast<UTexture*>(sourceObject))
        if (UPalette* sourcePalette = texturePalette(*sourceTexture)) palette = sourcePalette;
}

// Writes the drops into the height grid in index order, so a later drop overwrites an earlier one
// on the same cell. Phases, angles and positions are kept in the records themselves and carry over
// to the next step.
void FireSimulation::runDrops() {
    ++stepCount;
    const size_t size = heights.size();
    if (size == 0) return;
    // Wrapping by mask requires the cell count to be a power of two.
    const size_t mask = size - 1;
    const int32_t half = width / 2;
    // Largest drop coordinates, at half the image resolution: 127 for a size of 256.
    const int32_t hx = (width - 1) >> 1, hy = (height - 1) >> 1;
    const uint8_t* sine = proceduralSine;
    // One drop row spans two grid rows, so both moments of the surface are set. With width 256, X
    // 10 and Y 3, p is 778, which is row 6 column 10, and p + 128 is row 7 column 10.
    auto put = [&](int32_t p, uint8_t first, uint8_t second) {
        heights[size_t(uint32_t(p)) & mask] = first;
        heights[size_t(uint32_t(p + half)) & mask] = second;
    };
    auto put1 = [&](int32_t p, uint8_t v) { put(p, v, v); };
    for (int32_t n = 0; n < std::min(dropCount, 256); ++n) {
        uint8_t* d = drops[size_t(n)].data();
        const int32_t p = d[Y] * width + d[X];
        switch (d[Type]) {
        case 0:
            put1(p, d[D]);
            break;
        case 1:
        case 2:
        case 3: {
            // Depth serves as a phase that wraps at 256: with D 16 a full cycle takes 16 steps.
            d[Depth] = uint8_t(d[Depth] + d[D]);
            const uint8_t s = sine[d[Depth]];
            // Type 2 squeezes the wave into 64 to 191, and type 3 cuts off its lower half at 128.
            put1(p, d[Type] == 1 ? s : d[Type] == 2 ? uint8_t((s >> 1) + 64) : std::max<uint8_t>(s, 128));
            break;
        }
        case 4: {
            // The difference of two draws from 0 to 3 moves the drop by -3 to 3 cells, mostly by
            // little. Position p was computed before the move, so the new place is first used in
            // the next step.
            int32_t minus = R() & 3, plus = R() & 3;
            d[X] = uint8_t((d[X] - minus + plus) & hx);
            minus = R() & 3;
            plus = R() & 3;
            d[Y] = uint8_t((d[Y] - minus + plus) & hy);
            put(p, 185, 71);
            break;
        }
        case 5: {
            // Drawn in its own statement because C++ does not fix the order in which arguments are
            // evaluated.
            const uint8_t first = R();
            put(p, first, R());
            break;
        }
        case 6:
        case 7:
        case 64:
        case 65: {
            // A circling drop: A and B form a 16-bit angle, low byte first, and C and D its change
            // per step. Only the high byte indexes the sine table, so C 0 with D 1 takes 256 steps
            // for a turn. Types 64 and 65 turn the other way.
            const uint16_t change = uint16_t(d[C] | d[D] << 8);
            uint16_t value = uint16_t(d[A] | d[B] << 8);
            value = d[Type] < 64 ? uint16_t(value + change) : uint16_t(value - change);
            d[A] = uint8_t(value);
            d[B] = uint8_t(value >> 8);
            const int32_t shift = (d[Type] == 6 || d[Type] == 64) ? 4 : 3;
            const int32_t px = (d[X] + (sine[d[B]] >> shift)) & hx;
            // Adding 64 is a quarter of the 256-entry table, which turns the sine into a cosine
            // and the path into a circle.
            const int32_t py = (d[Y] + (sine[uint8_t(d[B] + 64)] >> shift)) & hy;
            put1(py * width + px, d[Depth]);
            break;
        }
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: {
            uint8_t v = d[Depth];
            // Types 12 to 15 draw the same four line shapes as 8 to 11, but with an oscillating
            // height.
            if (d[Type] >= 12) {
                d[Depth] = uint8_t(d[Depth] + d[C]);
                v = sine[d[Depth]];
            }
            const int32_t shape = d[Type] & 3;
            // The end is included, so D 9 draws five cells and D 0 still draws one.
            for (int32_t k = 0; k <= d[D] >> 1; ++k) {
                const int32_t down = (d[Y] + k) & hy;
                switch (shape) {
                case 0:
                    put1(d[Y] * width + ((d[X] + k) & hx), v);
                    break;
                case 1:
                    put1(down * width + d[X], v);
                    break;
                case 2:
                    put1(down * width + ((d[X] - k) & hx), v);
                    break;
                default:
                    put1(down * width + ((d[X] + k) & hx), v);
                    break;
                }
            }
            break;
        }
        case 16:
            // Strikes in about one step of 16. A quiet step uses one random draw, a strike three.
            if ((R() & 15) == 0) {
                // The scaled offset stays below D: a draw of 128 with D 32 gives 16.
                const int32_t py = (d[Y] + (R() * d[D] >> 8)) & hy;
                const int32_t px = (d[X] + (R() * d[D] >> 8)) & hx;
                put(py * width + px, d[Depth], uint8_t(255 - d[Depth]));
            }
            break;
        case 17: {
            const int32_t count = d[D] >> 1;
            for (int32_t i = 0; i < count; ++i)
                for (int32_t k = 0; k < count; ++k)
                    put1(((d[Y] + i) & hy) * width + (((d[X] & hx) + k) & hx), d[Depth]);
            break;
        }
        case 18:
        case 19:
            // A counts up by D and wraps at 256; the drop strikes when the sum is at most D. With
            // D 10, 250 becomes 4 and strikes, then 14 does not. Type 19 restarts from a random
            // count.
            d[A] = uint8_t(d[A] + d[D]);
            if (d[D] >= d[A]) {
                if (d[Type] == 19) d[A] = R();
                put(p, d[Depth], uint8_t(255 - d[Depth]));
            }
            break;
        default:
            break;
        }
    }
}

// Advances the water by one step. Drops disturb the grid, then one set of rows is computed from
// the other, and the slopes between cells pass through the table into the image, four texels per
// cell. A wave texture is then finished, while a wet one uses those bytes as offsets into its
// source.
void FireSimulation::stepWater() {
    const size_t texels = size_t(width) * size_t(height);
    // Returning before runDrops leaves the random source and the row parity untouched.
    if (width <= 7 || height <= 7 || image.size() < texels || heights.size() < texels / 2) return;
    if (kind == 4 && source.size() < texels) return;
    runDrops();
    // Alternates which rows are rewritten: odd ones at phase 0, even ones at phase 1. The byte's
    // wrap from 255 to 0 keeps the alternation.
    const int32_t phase = waveParity & 1;
    ++waveParity;
    const int32_t hw = width / 2, e = height;
    // Centred so that negative slopes can index it. The slope sums lie within -510 to 510, inside
    // the 1024 entries.
    const uint8_t* Q = table + 512;
    uint8_t* G = heights.data();
    uint8_t* out = image.data();
    // The remainder of a negative number is negative in C++; this maps -1 to m - 1.
    auto wrap = [](int32_t v, int32_t m) { return ((v % m) + m) % m; };
    auto at = [&](int32_t x, int32_t y) -> uint8_t& {
        return out[size_t(y & vMask) * size_t(width) + size_t(x & uMask)];
    };
    for (int32_t i = 0; i < height / 2; ++i) {
        uint8_t* rowA = G + size_t(wrap(2 * i - phase, e)) * size_t(hw);
        uint8_t* rowB = G + size_t(wrap(2 * i - phase + 1, e)) * size_t(hw);
        uint8_t* rowC = G + size_t(wrap(2 * i - phase + 2, e)) * size_t(hw);
        const int32_t ya = 2 * i - phase, yb = ya + 1;
        for (int32_t j = 0; j < hw; ++j) {
            const int32_t c0 = wrap(j - phase - 2, hw), c1 = wrap(j - phase - 1, hw), c2 = wrap(j - phase, hw),
                          c3 = wrap(j - phase + 1, hw);
            const int32_t a0 = rowA[c0], a1 = rowA[c1], a2 = rowA[c2], a3 = rowA[c3];
            const int32_t b0 = rowC[c0], b1 = rowC[c1], b2 = rowC[c2], b3 = rowC[c3];
            // The new height comes from four neighbours minus twice the cell's older height. It
            // can be written in place because rows A and C are of the other parity and are not
            // changed in this pass. The index stays within 2 to 1532.
            rowB[j] = waveHalfTable[a2 + a3 + b2 + b3 - 2 * rowB[j] + 512];
            const int32_t dA = a3 - a1, dC = b3 - b1, eA = a2 - a0, eC = b2 - b0;
            const int32_t xa = 2 * j - phase, xb = xa + 1;
            at(xb, ya) = Q[(dA + dC) & ~1];
            at(xa, yb) = Q[dC + eC];
            at(xa, ya) = Q[((dA + dC) >> 1) + ((eC + eA) >> 1)];
            at(xb, yb) = Q[2 * dC];
        }
    }
    if (kind != 4) return;
    // Offsets act along the row only, and the mask makes stored bytes work as negative numbers:
    // 252 at k 10 reads texel 262 & 255 = 6. Each byte is read before it is replaced, so no second
    // buffer is needed.
    for (int32_t i = 0; i < height; ++i) {
        uint8_t* row = out + size_t(i) * size_t(width);
        const uint8_t* src = source.data() + size_t(i) * size_t(width);
        for (int32_t k = 0; k < width; ++k)
            row[k] = src[(row[k] + k) & uMask];
    }
}

void FireSimulation::moveIceBy(float dt) {
    // Speed 128 means no panning. At 188, h is 60 and a step of 1/120 second moves uDisplace by -1
    // texel.
    const int32_t h = int32_t(horizPanSpeed) - 128, v = int32_t(vertPanSpeed) - 128;
    const double a = amplitude + 1, f = frequency + 1;
    masterCount = float(double(masterCount) + 120.0 * dt);
    uDisplace = float(double(uDisplace) - 2.0 * h * dt);
    vDisplace = float(double(vDisplace) + 2.0 * v * dt);
    const double k = double(0.0012f) * masterCount * f;
    auto round = [](double value) { return lrintf(float(value)); };
    // The swing is added to the position only, never to the displacement, so it does not
    // accumulate. An unlisted style keeps the previous position.
    switch (panningStyle) {
    case 0:
        uPosition = uDisplace;
        vPosition = vDisplace;
        break;
    case 1:
    case 2:
        // Style 1 circles. Style 2 uses a slightly slower rate vertically, so its path gradually
        // changes shape.
        uPosition = float(uDisplace + round(std::sin(k) * a));
        vPosition = panningStyle == 1 ? float(vDisplace + round(std::cos(k) * a))
                                      : float(vDisplace + round(std::cos(masterCount * f * double(0.0011f)) * a));
        break;
    case 3:
        uPosition = float(uDisplace + round(std::sin(k) * a * 0.5));
        vPosition = vDisplace;
        break;
    case 4:
        uPosition = uDisplace;
        vPosition = float(vDisplace + round(std::cos(k) * a * 0.5));
        break;
    default:
        break;
    }
    const size_t texels = size_t(width) * size_t(height);
    if (source.size() < texels || glass.size() < texels || image.size() < texels) return;
    // The mask also wraps negative positions: -1 becomes 255 at width 256.
    const int32_t u = int32_t(lrintf(uPosition)) & uMask, w = int32_t(lrintf(vPosition)) & vMask;
    for (int32_t j = 0; j < height; ++j) {
        uint8_t* row = image.data() + size_t(j) * size_t(width);
        // Either the glass slides over a fixed source or the source slides beneath fixed glass. In
        // both cases the glass texel is the sideways offset.
        if (moveIce) {
            const uint8_t* src = source.data() + size_t(j) * size_t(width);
            const uint8_t* pane = glass.data() + size_t((j + w) & vMask) * size_t(width);
            for (int32_t k = 0; k < width; ++k)
                row[k] = src[(k + pane[(k + u) & uMask]) & uMask];
        } else {
            const uint8_t* src = source.data() + size_t((j + w) & vMask) * size_t(width);
            const uint8_t* pane = glass.data() + size_t(j) * size_t(width);
            for (int32_t k = 0; k < width; ++k)
                row[k] = src[(k + u + pane[k]) & uMask];
        }
    }
}

void FireSimulation::stepIce() {
    // Only time method 0 advances here, by a fixed 1/120 second, which raises masterCount by about
    // one.
    if (timeMethod != 0 || source.empty() || glass.empty()) return;
    moveIceBy(1.0f / 120.0f);
}

} // namespace vc
