/*
 * Imports an image file as a paletted texture, with its options, summary colours and mip chain.
 * The image first becomes a texture object holding mip 0 and a palette, either newly made or
 * shared with an identical one; the line's options and the derived data follow. Flags must be
 * applied before the mips are built, because the masked flag decides how pixels are averaged, and
 * the maximum colour comes after them because it looks at the pixels of all mips. The names of
 * properties set along the way are collected and queued with the texture in pendingDefaultResets
 * as the last step.
 */
#include "editor/assets/texture_import.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/command_grammar.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/object_paths.h"
#include "engine/core/package_file.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unordered_set>

namespace fs = std::filesystem;

namespace vc::compiler {
namespace {

constexpr uint32_t ImportedTextureFlags = 0x80004;
constexpr uint32_t PaletteFlags = 0x4;

using Rgb = std::array<uint8_t, 3>;

// The counterpart of packColor: both copy bytes in memory order as red, green, blue, alpha, so
// neither depends on the machine's byte order.
std::array<uint8_t, 4> colorBytes(uint32_t color) {
    std::array<uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &color, 4);
    return bytes;
}

uint32_t packColor(const PalettedImage::Color& color) {
    const uint8_t bytes[4] = {color.r, color.g, color.b, color.a};
    uint32_t packed;
    std::memcpy(&packed, bytes, 4);
    return packed;
}

// Each byte divided by 255 in single precision, as every average here sums them.
const std::array<float, 256>& unitValues() {
    static const std::array<float, 256> values = [] {
        std::array<float, 256> made{};
        for (size_t i = 0; i < 256; ++i)
            made[i] = float(i) / 255.0f;
        return made;
    }();
    return values;
}

// The nearest palette colour among indices `first` … 255 under the weights
// 4, 8, 1, the lowest index among equals. Averages repeat a lot, so answers
// are kept in a small direct-mapped cache.
class NearestColor {
public:
    NearestColor(const std::vector<uint32_t>& palette, int first) : first_(first) {
        for (size_t j = 0; j < 256; ++j) {
            // A palette with fewer than 256 entries is filled up with black, and the search may
            // choose those entries too.
            const auto bytes = colorBytes(j < palette.size() ? palette[j] : 0);
            r_[j] = bytes[0];
            g_[j] = bytes[1];
            b_[j] = bytes[2];
        }
        cache_.fill(0);
    }

    uint8_t operator()(const Rgb& color) {
        const uint32_t key = uint32_t(color[0]) | uint32_t(color[1]) << 8 | uint32_t(color[2]) << 16;
        // The product wraps at 32 bits and its top 14 bits choose the slot, so the index stays
        // below 16384. Colour (1, 0, 0) has key 1 and goes to slot 10125.
        uint32_t& slot = cache_[(key * 2654435761u) >> (32 - CacheBits)];
        // Bit 24 marks a filled slot; the top byte holds the answer.
        if ((slot & 0xFFFFFF) == key && (slot & 0x1000000)) return uint8_t(slot >> 25);
        const uint8_t found = search(color);
        slot = key | 0x1000000 | uint32_t(found) << 25;
        return found;
    }

private:
    static constexpr int CacheBits = 14;

    uint8_t search(const Rgb& color) const {
        int best = INT_MAX;
        int index = first_;
        for (int j = first_; j < 256; ++j) {
            const int dg = g_[size_t(j)] - color[1];
            const int green = 8 * dg * dg;
            // Green has the largest weight and is tested first: the other two terms cannot be
            // negative, so once green alone reaches the best distance the entry cannot win. With a
            // best of 100, a green difference of 4 gives 128 and ends the test early.
            if (green >= best) continue;
            const int dr = r_[size_t(j)] - color[0];
            const int db = b_[size_t(j)] - color[2];
            const int distance = 4 * dr * dr + green + db * db;
            // The strict comparison keeps the lowest index among equal distances. For the colour
            // (10, 10, 10), an entry (12, 10, 10) is at distance 16 and (10, 11, 10) at 8, so the
            // second is nearer.
            if (distance < best) {
                best = distance;
                index = j;
            }
        }
        return uint8_t(index);
    }

    int first_;
    std::array<int, 256> r_{}, g_{}, b_{};
    std::array<uint32_t, size_t(1) << CacheBits> cache_{};
};

// Mip k from mip k − 1 and the working colours of its pixels; the
// destination's working colours replace the source's.
void fillMip(const Mip& source, Mip& destination, std::vector<Rgb>& working, bool masked,
             NearestColor& opaque, NearestColor& any) {
    const std::array<float, 256>& unit = unitValues();
    const size_t us = source.USize;
    // A side of 1 has no second column or row, so its offset is 0 and the same pixels are read
    // twice. That keeps the reads inside the source and leaves the average correct: in a 4 × 1
    // source, destination pixel 1 reads 2, 2, 3, 3.
    const size_t dx = source.USize >= 2 ? 1 : 0;
    const size_t dy = source.VSize >= 2 ? us : 0;
    std::vector<Rgb> next(destination.data.size());
    for (size_t y = 0; y < destination.VSize; ++y) {
        for (size_t x = 0; x < destination.USize; ++x) {
            // The top-left pixel of the 2 × 2 block. In a source 4 wide, destination (1, 1) gives
            // 10, and the block is 10, 14, 11, 15.
            const size_t i = 2 * y * us + 2 * x;
            const size_t at = x + y * destination.USize;
            Rgb color{};
            if (masked) {
                // Top-left, bottom-left, top-right, bottom-right; index 0 is transparent.
                const size_t block[4] = {i, i + dy, i + dx, i + dx + dy};
                float sum[3] = {0, 0, 0};
                int counted = 0;
                for (size_t p : block) {
                    // Transparent pixels add neither colour nor weight, so the colour stored at
                    // index 0 does not bleed into the edges of the picture.
                    if (source.data[p] == 0) continue;
                    ++counted;
                    for (size_t c = 0; c < 3; ++c)
                        sum[c] += unit[working[p][c]];
                }
                // At least two opaque samples are needed, or the result is transparent. Where a
                // side is 1, a lone opaque pixel is sampled twice and so passes.
                if (counted <= 1) {
                    destination.data[at] = 0;
                } else {
                    const float share = 1.0f / float(counted);
                    for (size_t c = 0; c < 3; ++c)
                        color[c] = unitToByte(sum[c] * share);
                    destination.data[at] = opaque(color);
                }
            } else {
                // This sum runs top-left, top-right, bottom-left, bottom-right, unlike the masked
                // branch. Single-precision sums depend on their order, so reordering the terms can
                // change the resulting bytes.
                const Rgb& tl = working[i];
                const Rgb& tr = working[i + dx];
                const Rgb& bl = working[i + dy];
                const Rgb& br = working[i + dx + dy];
                for (size_t c = 0; c < 3; ++c)
                    color[c] = unitToByte(((unit[tl[c]] + unit[tr[c]] + unit[bl[c]]) + unit[br[c]]) * 0.25f);
                destination.data[at] = any(color);
            }
            // The average itself is kept, not the palette colour chosen for it, so the error of
            // matching to the palette does not grow from mip to mip.
            next[at] = color;
        }
    }
    // Replaced only after both loops, since every destination pixel still reads the old colours.
    working = std::move(next);
}

// The texture's name as an animation frame: Base_A07 gives "Base_A" and 7.
bool animationFrame(const std::string& name, std::string& base, int& frame) {
    const size_t n = name.size();
    // Four characters are the shortest match: "_A00" gives the base "_A" and frame 0.
    if (n < 4 || name[n - 4] != '_' || (name[n - 3] != 'A' && name[n - 3] != 'a')) return false;
    const char tens = name[n - 2];
    const char ones = name[n - 1];
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return false;
    base = name.substr(0, n - 2);
    frame = (tens - '0') * 10 + (ones - '0');
    return true;
}

UTexture* frameTexture(UObject* outer, const std::string& base, int frame, const UClass* textureClass) {
    char digits[16];
    // Two digits with a leading zero, the form that animationFrame takes apart: base "Base_A" and
    // frame 8 give "Base_A08".
    std::snprintf(digits, sizeof digits, "%02i", frame);
    const Name name = findName(base + digits);
    if (name.isNone()) return nullptr;
    UObject* found = findChildObject(outer, name, nullptr);
    return found && found->isA(textureClass) ? dynamic_cast<UTexture*>(found) : nullptr;
}

// A palette of the same outer whose first 256 colours are these, or null.
UPalette* identicalPalette(const UPalette& made) {
    for (UObject* object : objects::allObjects()) {
        auto* candidate = dynamic_cast<UPalette*>(object);
        // The palette being compared is itself in the registry, so it has to be left out or it
        // would match itself.
        if (!candidate || candidate == &made || candidate->pendingKill || candidate->outer != made.outer) continue;
        objects::ensureLoaded(candidate);
        // `made` must hold at least 256 colours, which createTextureFromImage sees to. All four
        // bytes of a colour count, alpha included; anything a candidate holds beyond 256 is
        // ignored.
        if (candidate->colors.size() >= 256 &&
            std::equal(made.colors.begin(), made.colors.begin() + 256, candidate->colors.begin()))
            return candidate;
    }
    return nullptr;
}

// A texture flag property by its bit; false when the class has none there.
bool flagSet(const UTexture& texture, size_t bit) {
    const std::vector<UProperty*> flags = textureFlagProperties(texture.objectClass);
    if (bit >= flags.size()) return false;
    uint32_t value = 0;
    std::memcpy(&value, texture.values + flags[bit]->offset, sizeof value);
    return value != 0;
}

uint8_t byteProperty(UObject* object, const char* name) {
    // The type is checked as well as the name, so that a property of another kind is not read as a
    // single byte. Anything that does not fit gives 0.
    UProperty* found = object->objectClass ? object->objectClass->findProperty(Name(name)) : nullptr;
    return found && found->propertyType == PropertyType::ByteProperty ? object->values[found->offset] : 0;
}

// The mip chain below mip 0, zero-filled: each side halves until it is 1,
// the last mip 1 × 1.
void appendMipChain(UTexture& texture) {
    // Relies on UBits and VBits matching mip 0; if they do not, buildMipChain turns the chain
    // down. For 8 × 2 the bits are 3 and 1, which adds 4 × 1, 2 × 1 and 1 × 1. A 1 × 1 texture
    // gets no further mips.
    const int uBits = byteProperty(&texture, "UBits");
    const int vBits = byteProperty(&texture, "VBits");
    for (int k = 1;; ++k) {
        const int u = uBits - k;
        const int v = vBits - k;
        if (u < 0 && v < 0) break;
        const uint8_t ub = uint8_t(std::max(u, 0));
        const uint8_t vb = uint8_t(std::max(v, 0));
        const uint32_t width = uint32_t(1) << ub;
        const uint32_t height = uint32_t(1) << vb;
        texture.mips.push_back(Mip{.USize = width, .VSize = height, .UBits = ub, .VBits = vb,
                                   .data = std::vector<uint8_t>(size_t(width) * height)});
    }
}

} // namespace

void buildMipChain(std::vector<Mip>& mips, const std::vector<uint32_t>& palette, bool masked) {
    if (mips.size() < 2) return;
    // Only a chain whose every mip halves the one before can be filled.
    for (size_t k = 0; k < mips.size(); ++k) {
        const Mip& mip = mips[k];
        // fillMip indexes pixels without bounds checks, so data sizes and sides are proved here
        // first. A chain that does not fit is left as it was.
        if (mip.data.size() != size_t(mip.USize) * mip.VSize) return;
        if (k > 0 && (mip.USize != std::max<uint32_t>(mips[k - 1].USize / 2, 1) ||
                      mip.VSize != std::max<uint32_t>(mips[k - 1].VSize / 2, 1)))
            return;
    }
    std::vector<Rgb> working(mips[0].data.size());
    for (size_t i = 0; i < working.size(); ++i) {
        // Averaging starts from mip 0's real colours. An index beyond the palette counts as black.
        const uint8_t index = mips[0].data[i];
        const auto bytes = colorBytes(index < palette.size() ? palette[index] : 0);
        working[i] = {bytes[0], bytes[1], bytes[2]};
    }
    // One search leaves out index 0, which means transparent in a masked texture, and the other
    // may use the whole palette. Both serve the whole chain, as the palette does not change
    // between mips.
    NearestColor opaque(palette, 1);
    NearestColor any(palette, 0);
    for (size_t k = 1; k < mips.size(); ++k)
        fillMip(mips[k - 1], mips[k], working, masked, opaque, any);
}

// Leaves a texture with mip 0 filled, a palette and its animation neighbours linked; lower mips
// and summary colours are up to the caller. Null means the texture class is missing or
// construction failed. The names of properties set on this texture are added to `names`.
UTexture* createTextureFromImage(UObject* outer, Name name, uint32_t flags, const PalettedImage& image,
                                 RecordedNames& names) {
    UClass* textureClass = findTextureClass();
    if (!textureClass) return nullptr;
    UTexture* texture = nullptr;
    if (name.isNone()) {
        name = uniqueObjectName(outer, "Texture");
    } else if (UObject* existing = findChildObject(outer, name, textureClass)) {
        // Kept, so that what refers to it stays linked; everything else starts over.
        objects::ensureLoaded(existing);
        texture = dynamic_cast<UTexture*>(existing);
        if (texture) {
            texture->resetToClassDefaults();
            texture->objectFlags = flags;
            texture->syncIntrinsicProperties();
            // The compressed mips belong to the old picture and would no longer match the new
            // pixels.
            texture->compressedMips.clear();
        }
    }
    // Also reached when the object found is not a UTexture in C++ terms, which leaves the cast
    // null.
    if (!texture) {
        texture = dynamic_cast<UTexture*>(objects::constructObject(textureClass, outer, name, flags));
        if (!texture) return nullptr;
    }

    for (const char* property : {"Diffuse", "Specular", "DrawScale", "Friction", "MipMult"}) {
        setFloatProperty(texture, Name(property), 1.0f);
        names.push_back(Name(property));
    }
    setFloatProperty(texture, Name("Alpha"), 0.0f);
    names.push_back(Name("Alpha"));

    textureSizeProperties(*texture, image.width, image.height, names);
    resetTextureState(*texture, names);
    std::vector<uint8_t>& pixels = texture->mips.front().data;
    // Copies the shorter of the two lengths, so an image with too few or too many pixels cannot
    // run past either buffer.
    std::copy_n(image.pixels.begin(), std::min(pixels.size(), image.pixels.size()), pixels.begin());

    UPalette* palette = newPalette(outer, PaletteFlags);
    if (palette) {
        palette->colors.resize(256);
        for (size_t i = 0; i < 256; ++i)
            palette->colors[i] = packColor(image.palette[i]);
        // A match takes the new palette's place, and the new one is marked for removal. Textures
        // of one outer may therefore share a palette, and a change to its colours shows in all of
        // them.
        if (UPalette* shared = identicalPalette(*palette)) {
            palette->pendingKill = true;
            palette = shared;
        }
    }
    // Set even when no palette could be made; the caller then finds null and skips the steps that
    // need colours.
    setObjectProperty(texture, Name("Palette"), palette);
    names.push_back(Name("Palette"));

    std::string base;
    int frame = 0;
    // Links both neighbours, so frames may be imported in any order. With Base_A02 and Base_A04
    // present, importing Base_A03 sets 02 to lead to 03 and 03 to 04. The link on the earlier
    // frame is not added to `names`, which describes the new texture only.
    if (animationFrame(texture->name.toString(), base, frame)) {
        if (frame > 0)
            if (UTexture* before = frameTexture(outer, base, frame - 1, textureClass))
                setObjectProperty(before, Name("AnimNext"), texture);
        // Frame 99 has no successor, because the next number would not fit in two digits.
        if (frame <= 98)
            if (UTexture* after = frameTexture(outer, base, frame + 1, textureClass)) {
                setObjectProperty(texture, Name("AnimNext"), after);
                names.push_back(Name("AnimNext"));
            }
    }
    return texture;
}

// Sets the counters for generated names from the lowest numbered Texture and Palette in the
// package's file, once per package name regardless of case. Returns an empty string, or the error
// text when the file cannot be read.
std::string seedUniqueNameCounters(UObject* package) {
    static std::unordered_set<std::string> seeded;
    const std::string name = package->name.toString();
    if (seeded.contains(toLower(name))) return {};
    const fs::path& gameData = objects::registry().gameDataDirectory;
    // Returns without marking the package, so a later import tries again once the folder is known.
    // A missing package file, by contrast, is marked as done.
    if (gameData.empty()) return {};
    const fs::path file = resolvePathNoCase(gameData / "System", name + ".v");
    std::error_code ignored;
    if (!fs::is_regular_file(file, ignored)) {
        seeded.insert(toLower(name));
        return {};
    }

    std::optional<uint32_t> lowestTexture, lowestPalette;
    const auto lower = [](std::optional<uint32_t>& lowest, uint32_t number) {
        if (!lowest || number < *lowest) lowest = number;
    };
    // A damaged file fails the import before anything is set, and is read
    // again on the next one.
    try {
        const std::unique_ptr<PackageFile> packageFile = PackageFile::open(file);
        const int32_t count = int32_t(packageFile->exports().size());
        for (int32_t i = 1; i <= count; ++i) {
            // Exports are numbered from 1 here. The class must match exactly, so objects of
            // derived texture classes do not count.
            const std::string& objectName = packageFile->objectName(i);
            const std::string& className = packageFile->className(i);
            uint32_t number = 0;
            if (className == "Texture" && numberedNameSuffix(objectName, "Texture", number))
                lower(lowestTexture, number);
            if (className == "Palette" && numberedNameSuffix(objectName, "Palette", number))
                lower(lowestPalette, number);
        }
    } catch (const std::exception& error) {
        return error.what();
    }
    seeded.insert(toLower(name));
    // The palette counter starts one below the lowest number and the texture counter at it:
    // Palette12 and Palette15 give 11, Texture7 gives 7. A lowest palette of 0 leaves the counter
    // alone, as the unsigned subtraction would wrap.
    if (lowestPalette && *lowestPalette >= 1) uniqueNameCounters()["Palette"] = *lowestPalette - 1;
    if (lowestTexture) uniqueNameCounters()["Texture"] = *lowestTexture;
    return {};
}

void importTexture(const AssetContext& context, const std::string& line) {
    std::string file;
    if (!parseString(line, "FILE=", file)) {
        context.log("Warning: Missing file or name");
        return;
    }
    const std::string name = importObjectName(line, file);
    // Runs before any object is made, so that generated names start from the seeded counters.
    if (const std::string problem = seedUniqueNameCounters(context.package); !problem.empty()) {
        context.log("Warning: Import texture " + name + " from " + file + " failed: " + problem);
        return;
    }
    bool mips = true;
    parseBool(line, "MIPS=", mips);
    UObject* outer = resolvePackageGroupParams(context.package, line, true);
    const std::string failed = "Warning: Import texture " + name + " from " + file + " failed";

    PalettedImage image;
    if (!readImageFile(context, file, image)) {
        context.log(failed);
        return;
    }
    RecordedNames names;
    UTexture* texture = createTextureFromImage(outer, Name::intern(name), ImportedTextureFlags, image, names);
    if (!texture) {
        context.log(failed);
        return;
    }

    if (uint8_t lodSet = 0; parseByte(line, "LODSET=", lodSet)) {
        setByteProperty(texture, Name("LODSet"), lodSet);
        names.push_back(Name("LODSet"));
    }
    // Read as a signed number but used as bits; the cast keeps the pattern, so -1 sets all 32.
    if (int32_t flags = 0; parseInt(line, "FLAGS=", flags)) applyTextureFlags(*texture, uint32_t(flags), names);
    setTextureReferenceParam(line, "DETAIL=", texture, Name("DetailTexture"), names);
    setTextureReferenceParam(line, "MTEX=", texture, Name("MacroTexture"), names);
    setTextureReferenceParam(line, "NEXT=", texture, Name("AnimNext"), names);

    UPalette* palette = paletteProperty(texture);
    std::vector<uint32_t> colors;
    if (palette) {
        // A copy of exactly 256 colours, padded with black, so any pixel byte is a valid index.
        // ALPHATRICK= changes the palette further down, but not this copy.
        colors.assign(palette->colors.begin(), palette->colors.begin() + std::min<size_t>(palette->colors.size(), 256));
        colors.resize(256, 0);
        const std::array<float, 256>& unit = unitValues();
        float sum[3] = {0, 0, 0};
        const std::vector<uint8_t>& pixels = texture->mips.front().data;
        for (uint8_t pixel : pixels) {
            const auto bytes = colorBytes(colors[pixel]);
            for (size_t c = 0; c < 3; ++c)
                sum[c] += unit[bytes[c]];
        }
        // The plain mean over mip 0, counting every pixel, index 0 included.
        const float share = 1.0f / float(pixels.size());
        setColorProperty(texture, Name("MipZero"),
                         {unitToByte(sum[0] * share), unitToByte(sum[1] * share), unitToByte(sum[2] * share), 0});
        names.push_back(Name("MipZero"));
    }

    if (texture->mips.empty()) texture->mips.push_back(Mip{});
    // Drops everything below mip 0, so the chain is built afresh, or is absent when MIPS= turns it
    // off.
    texture->mips.resize(1);
    if (mips) {
        appendMipChain(*texture);
        // Without a palette the lower mips exist but stay filled with zeros.
        if (palette) buildMipChain(texture->mips, colors, flagSet(*texture, 1));
    }

    std::array<uint8_t, 4> maxColor{255, 255, 255, 255};
    if (palette) {
        std::bitset<256> used;
        for (const Mip& mip : texture->mips)
            for (uint8_t pixel : mip.data)
                used.set(pixel);
        // The maximum is taken per channel over the colours in use, so it need not be a palette
        // colour: (10, 200, 0) and (90, 20, 5) give (90, 200, 5). Without a palette it stays at
        // 255 throughout.
        maxColor = {0, 0, 0, 0};
        for (size_t i = 0; i < 256; ++i) {
            if (!used.test(i)) continue;
            const auto bytes = colorBytes(colors[i]);
            for (size_t c = 0; c < 4; ++c)
                maxColor[c] = std::max(maxColor[c], bytes[c]);
        }
    }
    setColorProperty(texture, Name("MaxColor"), maxColor);
    names.push_back(Name("MaxColor"));

    // Copies each colour's blue into its alpha. This runs after the maximum was taken, so MaxColor
    // still reflects the alpha values from before.
    if (bool alphaTrick = false; parseBool(line, "ALPHATRICK=", alphaTrick) && alphaTrick && palette) {
        for (uint32_t& color : palette->colors) {
            auto bytes = colorBytes(color);
            bytes[3] = bytes[2];
            std::memcpy(&color, bytes.data(), 4);
        }
    }
    // The list is moved away, so a property set after this point would not be recorded.
    pendingDefaultResets().push_back({texture, std::move(names)});
}

} // namespace vc::compiler
