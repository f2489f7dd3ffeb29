// Texture accessors and the decoding of mips to RGBA8.

#include "engine/core/class.h"
#include "engine/core/linker.h"
#include "engine/core/property.h"
#include "engine/resources/texture.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace vc {

namespace {

// Reads a texture's script properties and turns its mips into RGBA8 pixels. decodeMip lets the
// Format byte choose between the DXT1, RGBA8 and P8 decoders, while compressed mips go straight to
// DXT1. Each decoder compares the mip's data with its size before it allocates, and throws when
// the data falls short. textureHasData and textureHasCompressedMips answer beforehand, without
// throwing for short data, whether there is something to decode. The end of the code holds the
// name test and the update hook for scripted textures.
constexpr uint64_t NoSize = std::numeric_limits<uint64_t>::max();

const uint8_t* property(const UTexture& texture, const char* name) {
    return texture.propertyValue(Name(name), 0);
}

// The value only when the class declares the property with this type: a
// class from a damaged package may declare it as anything, and a pointer or
// a 32-bit flag must not be read from a value of another kind.
const uint8_t* property(const UTexture& texture, const char* name, PropertyType type) {
    const uint8_t* value = property(texture, name);
    // The null test must come first: findProperty's result is used unchecked because a value was
    // already found under that name.
    if (!value || texture.objectClass->findProperty(Name(name))->propertyType != type) return nullptr;
    return value;
}

uint8_t byteProperty(const UTexture& texture, const char* name) {
    const uint8_t* value = property(texture, name);
    return value ? *value : 0;
}

// Texels of a mip; the product of two 32-bit sizes always fits.
uint64_t texelCount(const Mip& mip) {
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
    return uint64_t(mip.USize) * mip.VSize;
}

// count x factor, or NoSize when that overflows.
uint64_t times(uint64_t count, uint64_t factor) {
    uint64_t product;
    // The largest value is more than any data can hold, so an overflowing size fails a plain "too
    // short" test: 2^31 x 2^31 texels at 4 bytes make 2^64, which no longer fits.
    return __builtin_mul_overflow(count, factor, &product) ? NoSize : product;
}

// Bytes of DXT1 blocks that cover the mip; never overflows (each factor is
// below 2^30 + 1).
uint64_t dxt1Bytes(const Mip& mip) {
    // Partial blocks count as whole ones: a 5 x 3 mip takes 2 x 1 blocks, 16 bytes.
    return ((uint64_t(mip.USize) + 3) / 4) * ((uint64_t(mip.VSize) + 3) / 4) * 8;
}

// The name is appended directly, so the text must end in a space. Being noreturn lets decodeMip
// end in a call to it without returning a value.
[[noreturn]] void fail(const char* text, const UTexture& texture) {
    throw std::runtime_error(text + texture.name.toString());
}

// An output of count texels, zero-filled; the caller has checked that the
// mip's data backs it.
std::vector<uint8_t> allocateOutput(const Mip& mip) {
    return std::vector<uint8_t>(static_cast<size_t>(texelCount(mip) * 4));
}

std::vector<uint8_t> decodeDxt1Mip(const Mip& mip) {
    // decodeDxt1 makes the same test, but only after the output exists. Here it caps the
    // allocation at eight times the data, as a block of 8 bytes yields at most 64.
    if (mip.data.size() < dxt1Bytes(mip)) throw std::runtime_error("truncated DXT1 mipmap");
    std::vector<uint8_t> output = allocateOutput(mip);
    decodeDxt1(mip, output);
    return output;
}

std::vector<uint8_t> decodeRgba8(const UTexture& texture, const Mip& mip) {
    uint64_t bytes = times(texelCount(mip), 4);
    if (bytes == NoSize || mip.data.size() < bytes) fail("bad RGBA8 texture ", texture);
    std::vector<uint8_t> output(static_cast<size_t>(bytes));
    const uint8_t* in = mip.data.data();
    uint8_t* out = output.data();
    for (size_t i = 0; i < bytes; i += 4) {
        // Swaps the first and third bytes, since the data is stored as B, G, R, A: 10 20 30 FF
        // becomes 30 20 10 FF.
        out[i] = in[i + 2];
        out[i + 1] = in[i + 1];
        out[i + 2] = in[i];
        out[i + 3] = in[i + 3];
    }
    return output;
}

std::vector<uint8_t> decodeP8(const UTexture& texture, const Mip& mip) {
    const UPalette* palette = texturePalette(texture);
    uint64_t count = texelCount(mip);
    // With 256 colours present, a one-byte texel can never index past the table.
    if (!palette || palette->colors.size() < 256 || mip.data.size() < count) fail("bad P8 texture ", texture);
    // The texel values once per mip: the palette's colour with an alpha of our own.
    uint32_t table[256];
    for (size_t k = 0; k < 256; ++k)
        table[k] = (palette->colors[k] & 0x00FFFFFFu) | 0xFF000000u;
    // In a masked texture index 0 keeps its colour but gets alpha 0, so its texels are
    // transparent.
    if (textureMasked(texture)) table[0] &= 0x00FFFFFFu;

    std::vector<uint8_t> output = allocateOutput(mip);
    const uint8_t* in = mip.data.data();
    uint8_t* out = output.data();
    // On a little-endian machine the entry's low byte lands first, as R: 0xFF332211 gives 11 22 33
    // FF.
    for (size_t i = 0; i < count; ++i)
        std::memcpy(out + i * 4, &table[in[i]], 4);
    return output;
}

// One 5-6-5 colour as R, G, B, A.
void expand565(uint16_t c, uint8_t* entry) {
    // Scales each field so that its maximum becomes 255, rounding down: red 31 gives 255 and red
    // 16 gives 131.
    entry[0] = uint8_t(((c >> 11) * 255) / 31);
    entry[1] = uint8_t((((c >> 5) & 63) * 255) / 63);
    entry[2] = uint8_t(((c & 31) * 255) / 31);
    entry[3] = 255;
}

} // namespace

uint8_t textureFormat(const UTexture& texture) {
    return byteProperty(texture, "Format");
}

UPalette* texturePalette(const UTexture& texture) {
    const uint8_t* value = property(texture, "Palette", PropertyType::ObjectProperty);
    if (!value) return nullptr;
    UObject* object;
    // Copied byte by byte because the value is only a byte address, with no promise of a pointer's
    // alignment.
    std::memcpy(&object, value, sizeof object);
    if (!object) return nullptr;
    // Must precede any look at the colours, which UPalette::load fills in.
    objects::ensureLoaded(object);
    return dynamic_cast<UPalette*>(object);
}

bool textureFlag(const UTexture& texture, const char* name) {
    const uint8_t* value = property(texture, name, PropertyType::BoolProperty);
    if (!value) return false;
    uint32_t flag;
    std::memcpy(&flag, value, sizeof flag);
    return flag != 0;
}

bool textureMasked(const UTexture& texture) {
    return textureFlag(texture, "bMasked");
}

uint32_t textureWidth(const UTexture& texture) {
    return texture.mips.empty() ? 0 : texture.mips[0].USize;
}

uint32_t textureHeight(const UTexture& texture) {
    return texture.mips.empty() ? 0 : texture.mips[0].VSize;
}

uint64_t mipBytesNeeded(uint8_t format, const Mip& mip) {
    const uint64_t count = texelCount(mip);
    switch (format) {
    case uint8_t(TextureFormat::P8):
        return count;
    case uint8_t(TextureFormat::RGBA8):
        return times(count, 4);
    default:
        // A lower bound that leaves out the rounding to whole blocks: a 1 x 1 mip gives 0 here but
        // 8 in dxt1Bytes, which the DXT1 decoder uses.
        return count / 2;
    }
}

bool textureHasData(const UTexture& texture) {
    if (texture.mips.empty()) return false;
    const Mip& mip = texture.mips[0];
    // An empty mip needs 0 bytes and would pass the size test below, so it is refused here.
    if (mip.USize == 0 || mip.VSize == 0) return false;
    const uint8_t format = textureFormat(texture);
    if (mip.data.size() < mipBytesNeeded(format, mip)) return false;
    switch (format) {
    case uint8_t(TextureFormat::DXT1):
    case uint8_t(TextureFormat::RGBA8):
        return true;
    case uint8_t(TextureFormat::P8): {
        if (!texture.values) return false;
        // This question can load the palette as a side effect, through texturePalette.
        const UPalette* palette = texturePalette(texture);
        return palette && palette->colors.size() >= 256;
    }
    default:
        return false;
    }
}

bool textureHasCompressedMips(const UTexture& texture) {
    if (byteProperty(texture, "CompFormat") != uint8_t(TextureFormat::DXT1)) return false;
    if (texture.mips.empty() || texture.compressedMips.empty()) return false;
    const Mip& mip = texture.mips[0];
    const Mip& compressed = texture.compressedMips[0];
    // Only the first mip of each list is looked at, and the compressed one may be larger. Later
    // compressed mips have their data checked when they are decoded.
    return compressed.USize >= mip.USize && compressed.VSize >= mip.VSize &&
           compressed.data.size() >= dxt1Bytes(compressed);
}

std::vector<uint8_t> decodeMip(const UTexture& texture, size_t n) {
    if (n >= texture.mips.size()) throw std::out_of_range("mip index out of range");
    const Mip& mip = texture.mips[n];
    switch (uint8_t format = textureFormat(texture)) {
    case uint8_t(TextureFormat::DXT1):
        return decodeDxt1Mip(mip);
    case uint8_t(TextureFormat::RGBA8):
        return decodeRgba8(texture, mip);
    case uint8_t(TextureFormat::P8):
        return decodeP8(texture, mip);
    default:
        (void)format;
        fail("unsupported texture format in ", texture);
    }
}

std::vector<uint8_t> decodeCompressedMip(const UTexture& texture, size_t n) {
    if (n >= texture.compressedMips.size()) throw std::out_of_range("compressed mip index out of range");
    return decodeDxt1Mip(texture.compressedMips[n]);
}

// Walks the blocks row by row, builds four colours for each and copies one per texel. The output
// is packed, with rows of exactly USize texels.
void decodeDxt1(const Mip& mip, std::span<uint8_t> output) {
    const uint64_t width = mip.USize;
    const uint64_t height = mip.VSize;
    const uint64_t bx = (width + 3) / 4;
    const uint64_t by = (height + 3) / 4;
    if (mip.data.size() < bx * by * 8) throw std::runtime_error("truncated DXT1 mipmap");
    // A mip with a zero side has nothing to write, so it returns before the output is looked at.
    if (bx == 0 || by == 0) return;
    if (output.size() < width * height * 4) throw std::runtime_error("DXT1 output smaller than its mipmap");

    const uint8_t* block = mip.data.data();
    for (uint64_t r = 0; r < by; ++r) {
        for (uint64_t c = 0; c < bx; ++c, block += 8) {
            // Put together low byte first: 00 F8 gives 0xF800, pure red.
            uint16_t c0 = uint16_t(block[0] | block[1] << 8);
            uint16_t c1 = uint16_t(block[2] | block[3] << 8);
            uint32_t codes = uint32_t(block[4]) | uint32_t(block[5]) << 8 | uint32_t(block[6]) << 16 |
                             uint32_t(block[7]) << 24;
            uint8_t entries[4][4];
            expand565(c0, entries[0]);
            expand565(c1, entries[1]);
            for (int k = 0; k < 3; ++k) {
                int e0 = entries[0][k], e1 = entries[1][k];
                // The order of the two raw 16-bit colours selects the block's mode. When c0 is
                // larger, the other two entries are blends by thirds: 255 and 0 give 170 and 85.
                // Otherwise entry 2 is the average, 127, and entry 3 is black.
                if (c0 > c1) {
                    entries[2][k] = uint8_t((2 * e0 + e1) / 3);
                    entries[3][k] = uint8_t((e0 + 2 * e1) / 3);
                } else {
                    entries[2][k] = uint8_t((e0 + e1) / 2);
                    entries[3][k] = 0;
                }
            }
            entries[2][3] = 255;
            // Only in the second mode is entry 3 transparent; decodeDxt1 does this whatever
            // bMasked says.
            entries[3][3] = c0 > c1 ? 255 : 0;

            uint64_t x0 = c * 4, y0 = r * 4;
            // Clips blocks that stick out over the right or bottom edge: at width 5 the second
            // block starts at 4 and writes one column. The subtraction cannot wrap, since every
            // block starts inside the mip.
            uint64_t columns = width - x0 < 4 ? width - x0 : 4;
            uint64_t rows = height - y0 < 4 ? height - y0 : 4;
            // Each texel takes two bits, lowest first, and each row eight: column 2 of row 1 reads
            // bits 12 and 13.
            for (uint64_t y = 0; y < rows; ++y) {
                uint8_t* row = output.data() + ((y0 + y) * width + x0) * 4;
                for (uint64_t x = 0; x < columns; ++x)
                    std::memcpy(row + x * 4, entries[(codes >> (8 * y + 2 * x)) & 3], 4);
            }
        }
    }
}

// Built once, so isScriptedTexture needs no new Name per call. Namespace-scope initialisers in
// other translation units must not rely on it, as their order is not fixed.
const Name scriptedTextureName("ScriptedTexture");

bool isScriptedTexture(const UObject* object) {
    return object && object->isAName(scriptedTextureName);
}

std::function<bool(UTexture*)>& scriptedTextureUpdate() {
    // Created on the first call, so it can be installed at any time, start-up included. Callers
    // get the function itself by reference and must test it before calling, since calling an empty
    // std::function throws.
    static std::function<bool(UTexture*)> update;
    return update;
}

} // namespace vc
