/*
 * Covers textures from package bytes to decoded pixels: reading and writing mip lists, decoding
 * RGBA8, P8 and DXT1 into four bytes per texel, and the queries that tell whether a texture is
 * usable. Tests build a texture with one mip, often of a deliberately wrong length, and set its
 * properties by name; some first send it through roundTrip, reload or a RawPackage. The format
 * numbers used are 0 for P8, 3 for DXT1 and 5 for RGBA8. Decoding reports bad input by throwing,
 * and the exact text is compared. The last tests give textures damaged classes whose properties
 * have the wrong type.
 */
#include "engine/core/registry.h"
#include "engine/resources/texture.h"
#include "tests/resources/resource_fixture.h"
#include "tests/support/error_text.h"
#include "tests/support/type_builder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vc::test {
namespace {

class TextureTest : public ResourceTest {
protected:
    // The size of data is not checked against width and height, so callers can build mips that are
    // too short.
    UTexture* texture(uint8_t format, uint32_t width, uint32_t height, std::vector<uint8_t> data) {
        auto* t = make<UTexture>("Texture", "Tex");
        set<uint8_t>(t, "Format", format);
        t->mips.push_back({.USize = width, .VSize = height, .data = std::move(data)});
        return t;
    }
    UPalette* palette(size_t colors) {
        auto* p = make<UPalette>("Palette", "Pal");
        // Color k holds k, k + 1 and k + 2 in its low three bytes, so color 5 is 0x00070605. For
        // the last two, 254 and 255, the sums pass 255 and carry into the next byte.
        for (size_t k = 0; k < colors; ++k)
            p->colors.push_back(uint32_t(k) | uint32_t(k + 1) << 8 | uint32_t(k + 2) << 16);
        return p;
    }
};

// Wraps the bytes in a call, because bare braces with commas would be split into separate
// arguments by the gtest macros.
std::vector<uint8_t> rgba(std::initializer_list<uint8_t> bytes) {
    return bytes;
}

TEST_F(TextureTest, MipListsByVersion) {
    for (uint16_t version : {61, 62}) {
        SCOPED_TRACE(version);
        RawPackage raw(version);
        Bytes native;
        native.u8(2);
        for (uint32_t size : {2u, 1u}) {
            // Above version 61 a 32-bit field precedes the mip's byte count, as it does for
            // sounds.
            if (version > 61) native.u32(0);
            native.compact(int32_t(size * size)).raw(std::vector<uint8_t>(size * size, uint8_t(size)));
            // The two bit fields get different values, size and size + 1, so that swapping them
            // would be noticed: the mip of size 1 must report VBits 2.
            native.u32(size).u32(size).u8(uint8_t(size)).u8(uint8_t(size + 1));
        }
        int32_t index = raw.add("Texture", "T", native);
        Linker* linker = raw.install("Tex" + std::to_string(version));
        objects::loadProblems().clear();
        auto* t = RawPackage::loadExport<UTexture>(linker, index);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
        ASSERT_EQ(t->mips.size(), 2u);
        EXPECT_EQ(t->mips[0].data, std::vector<uint8_t>(4, 2));
        EXPECT_EQ(t->mips[1].USize, 1u);
        EXPECT_EQ(t->mips[1].VBits, 2);
        EXPECT_EQ(textureWidth(*t), 2u);
    }
}

// Both passes hold a compressed mip in memory. The flag alone decides whether the list is saved,
// so with 0 it comes back empty although it was filled.
TEST_F(TextureTest, CompressedMipsOnlyWithBHasComp) {
    for (uint32_t hasComp : {0u, 1u}) {
        SCOPED_TRACE(hasComp);
        auto* t = make<UTexture>("Texture", "T" + std::to_string(hasComp));
        set<uint32_t>(t, "bHasComp", hasComp);
        set<uint8_t>(t, "CompFormat", 3);
        t->mips.push_back({.USize = 4, .VSize = 4, .data = std::vector<uint8_t>(16)});
        // One 4 x 4 DXT1 block takes 8 bytes, so this mip is complete.
        t->compressedMips.push_back({.USize = 4, .VSize = 4, .data = std::vector<uint8_t>(8, 0xAA)});
        objects::loadProblems().clear();
        auto* back = reload(t);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
        // hasComp is 0 or 1, which is also the number of compressed mips expected.
        EXPECT_EQ(back->compressedMips.size(), hasComp);
        EXPECT_EQ(textureHasCompressedMips(*back), hasComp != 0);
    }
}

TEST_F(TextureTest, FireTextureSparksAndPaletteRoundTrip) {
    auto* fire = dynamic_cast<UFireTexture*>(
        objects::constructObject(objects::findClass("Fire.FireTexture"), nullptr, Name("Flames"), 0));
    ASSERT_NE(fire, nullptr);
    auto* pal = palette(256);
    // The palette is saved together with the texture, so the reference must lead to the reloaded
    // palette, back[1].
    set<UObject*>(fire, "Palette", pal);
    fire->mips.push_back({.USize = 2, .VSize = 2, .data = {0, 1, 2, 3}});
    // Sparks are eight bytes long. The last byte is ten times the index, which gives the 20
    // checked for spark 2.
    for (uint8_t k = 0; k < 3; ++k)
        fire->sparks.push_back({{k, 1, 2, 3, 4, 5, 6, uint8_t(k * 10)}});
    std::vector<UObject*> back = roundTrip({fire, pal});
    auto* f = dynamic_cast<UFireTexture*>(back[0]);
    auto* p = dynamic_cast<UPalette*>(back[1]);
    ASSERT_TRUE(f && p);
    EXPECT_EQ(p->colors, pal->colors);
    ASSERT_EQ(f->sparks.size(), 3u);
    EXPECT_EQ(f->sparks[2].bytes[7], 20);
    EXPECT_EQ(texturePalette(*f), p);
    EXPECT_TRUE(textureHasData(*f));
    EXPECT_EQ(decodeMip(*f, 0), decodeMip(*fire, 0));
}

// A texture whose mip sizes claim more texels than its data holds does not
// load; a procedural texture may come without its pixels, up to its largest size.
TEST_F(TextureTest, MipSizesMustBeBackedByTheirData) {
    // The flags choose what is built: fire makes a procedural texture, compressed puts the sized
    // mip into the compressed list, and loads says whether the object must be accepted.
    struct Case {
        const char* name;
        uint8_t format;
        uint32_t width, height;
        size_t bytes;
        bool fire, compressed, loads;
    };
    // P8 needs one byte per texel (4 x 2 = 8) and RGBA8 four (2 x 2 x 4 = 16). DXT1 and the
    // unknown format 9 pass at half a byte per texel, 8 for 4 x 4, and a single texel passes with
    // none. In 32 bits, 0xFFFFFFFF squared would wrap to 1 and pass with 16 bytes, hence the huge
    // rows.
    const Case cases[] = {
        {"P8 whole", 0, 4, 2, 8, false, false, true},
        {"P8 short", 0, 4, 2, 7, false, false, false},
        {"P8 huge", 0, 0xFFFFFFFF, 0xFFFFFFFF, 16, false, false, false},
        {"P8 wide and empty", 0, 0xFFFFFFFF, 0, 0, false, false, true},
        {"RGBA8 whole", 5, 2, 2, 16, false, false, true},
        {"RGBA8 short", 5, 2, 2, 15, false, false, false},
        {"RGBA8 overflowing", 5, 0xFFFFFFFF, 0xFFFFFFFF, 16, false, false, false},
        {"DXT1 whole", 3, 4, 4, 8, false, false, true},
        {"DXT1 short", 3, 4, 4, 7, false, false, false},
        {"DXT1 single texel", 3, 1, 1, 0, false, false, true},
        {"other format", 9, 4, 4, 8, false, false, true},
        {"other format short", 9, 4, 4, 7, false, false, false},
        {"fire without pixels", 0, 128, 64, 0, true, false, true},
        {"fire too large without", 0, 512, 64, 0, true, false, false},
        {"compressed whole", 0, 8, 8, 32, false, true, true},
        {"compressed short", 0, 8, 8, 31, false, true, false},
    };
    std::vector<UObject*> originals;
    for (const Case& c : cases) {
        // The names run from SizedA to SizedP. They differ in one final letter, so none is the
        // start of another and the substring search below cannot match the wrong object.
        const Name name("Sized" + std::string(1, char('A' + originals.size())));
        UTexture* t = c.fire ? dynamic_cast<UTexture*>(objects::constructObject(
                                   objects::findClass("Fire.FireTexture"), nullptr, name, 0))
                             : make<UTexture>("Texture", name.toString());
        ASSERT_NE(t, nullptr) << c.name;
        set<uint8_t>(t, "Format", c.format);
        Mip mip{.USize = c.width, .VSize = c.height, .data = std::vector<uint8_t>(c.bytes, 1)};
        if (c.compressed) {
            set<uint32_t>(t, "bHasComp", 1);
            // The plain mip is complete at 8 x 8 = 64 bytes, so a refusal can come only from the
            // compressed one.
            t->mips.push_back({.USize = 8, .VSize = 8, .data = std::vector<uint8_t>(64)});
            t->compressedMips.push_back(mip);
        } else {
            t->mips.push_back(mip);
        }
        originals.push_back(t);
    }
    objects::loadProblems().clear();
    const std::vector<UObject*> back = roundTrip(originals);
    // The list is filled by the round trip just made, so it is read after it and not cleared in
    // between.
    const std::vector<std::string>& problems = objects::loadProblems();
    for (size_t i = 0; i < originals.size(); ++i) {
        const std::string refusal = "mip data shorter than its size in " + originals[i]->name.toString();
        const bool refused = std::any_of(problems.begin(), problems.end(), [&](const std::string& problem) {
            return problem.find(refusal) != std::string::npos;
        });
        EXPECT_EQ(refused, !cases[i].loads) << cases[i].name;
        if (cases[i].loads) {
            auto* t = dynamic_cast<UTexture*>(back[i]);
            ASSERT_NE(t, nullptr) << cases[i].name;
            EXPECT_EQ(t->mips.size() + t->compressedMips.size(), cases[i].compressed ? 2u : 1u) << cases[i].name;
        }
    }
    // The totals must agree as well, so a problem with any other text fails the test even when the
    // refusals are all there.
    EXPECT_EQ(problems.size(), size_t(std::count_if(std::begin(cases), std::end(cases),
                                                    [](const Case& c) { return !c.loads; })));
}

TEST_F(TextureTest, NoMips) {
    auto* t = make<UTexture>("Texture", "Empty");
    EXPECT_EQ(textureWidth(*t), 0u);
    EXPECT_EQ(textureHeight(*t), 0u);
    EXPECT_FALSE(textureHasData(*t));
    EXPECT_FALSE(textureHasCompressedMips(*t));
    // The index is checked before the pixels: a missing mip gives out_of_range, not one of the
    // texture errors compared in other tests.
    EXPECT_THROW(decodeMip(*t, 0), std::out_of_range);
    t->mips.push_back({.USize = 1, .VSize = 1, .data = {1, 2, 3, 4}});
    EXPECT_THROW(decodeMip(*t, 1), std::out_of_range);
    EXPECT_THROW(decodeCompressedMip(*t, 0), std::out_of_range);
}

TEST_F(TextureTest, Rgba8AndFormats) {
    UTexture* t = texture(5, 1, 1, {10, 20, 30, 40});
    EXPECT_TRUE(textureHasData(*t));
    // Stored bytes are in blue, green, red, alpha order, so 10, 20, 30, 40 comes out as 30, 20,
    // 10, 40.
    EXPECT_EQ(decodeMip(*t, 0), rgba({30, 20, 10, 40}));
    t->mips[0].data.pop_back();
    EXPECT_FALSE(textureHasData(*t));
    EXPECT_EQ(errorText([&] { decodeMip(*t, 0); }), "bad RGBA8 texture Tex");
    // The mip is still a byte short here, yet the message is about the format.
    set<uint8_t>(t, "Format", 7);
    EXPECT_FALSE(textureHasData(*t));
    EXPECT_EQ(errorText([&] { decodeMip(*t, 0); }), "unsupported texture format in Tex");
}

TEST_F(TextureTest, P8UsesThePaletteColourAndItsOwnAlpha) {
    UTexture* t = texture(0, 2, 1, {0, 1});
    UPalette* pal = palette(256);
    pal->colors[0] = 0x00332211; // fourth byte 0
    // Red is the lowest byte, so this color decodes to 0x44, 0x55, 0x66. The top byte 0x77 is
    // ignored and alpha is 255.
    pal->colors[1] = 0x77665544;
    set<UObject*>(t, "Palette", pal);
    EXPECT_TRUE(textureHasData(*t));
    EXPECT_EQ(decodeMip(*t, 0), rgba({0x11, 0x22, 0x33, 255, 0x44, 0x55, 0x66, 255}));
    // Masking makes index 0 transparent but keeps its color; index 1 stays opaque.
    set<uint32_t>(t, "bMasked", 1);
    EXPECT_EQ(decodeMip(*t, 0), rgba({0x11, 0x22, 0x33, 0, 0x44, 0x55, 0x66, 255}));

    // With 255 colors the palette is refused, although the mip uses just indices 0 and 1.
    pal->colors.pop_back();
    EXPECT_FALSE(textureHasData(*t));
    EXPECT_EQ(errorText([&] { decodeMip(*t, 0); }), "bad P8 texture Tex");
    // Repairs the palette first, so that the next failure is due to the missing index byte alone.
    pal->colors.push_back(0);
    t->mips[0].data.pop_back();
    EXPECT_EQ(errorText([&] { decodeMip(*t, 0); }), "bad P8 texture Tex");
    // A reference to something other than a palette.
    t->mips[0].data.push_back(1);
    set<UObject*>(t, "Palette", t);
    EXPECT_EQ(texturePalette(*t), nullptr);
    EXPECT_EQ(errorText([&] { decodeMip(*t, 0); }), "bad P8 texture Tex");
}

TEST_F(TextureTest, P8WithoutAPaletteProperty) {
    // No property values at all: no Format, no Palette.
    UTexture bare;
    bare.name = Name("Bare");
    bare.mips.push_back({.USize = 1, .VSize = 1, .data = {0}});
    // Without a stored value the format reads as 0, which is P8, so decoding goes on to miss the
    // palette.
    EXPECT_EQ(textureFormat(bare), 0);
    EXPECT_FALSE(textureHasData(bare));
    EXPECT_EQ(errorText([&] { decodeMip(bare, 0); }), "bad P8 texture Bare");
}

// One DXT1 block: two colours and the 2-bit codes of the 16 texels.
std::vector<uint8_t> block(uint16_t c0, uint16_t c1, uint32_t codes) {
    // Texel 0 has its code in the lowest two bits: 0b11100100 gives the first four texels codes 0,
    // 1, 2 and 3.
    return Bytes().u16(c0).u16(c1).u32(codes);
}

TEST_F(TextureTest, Dxt1Palettes) {
    // Codes 0, 1, 2, 3 in the first row.
    UTexture* t = texture(3, 4, 1, block(0xF800, 0x001F, 0b11100100));
    std::vector<uint8_t> out = decodeMip(*t, 0);
    // 0xF800 is pure red and 0x001F pure blue. As the first color is the larger number, codes 2
    // and 3 are mixtures: two thirds red and one third blue gives 170, 0, 85, and code 3 is the
    // reverse.
    EXPECT_EQ(out, rgba({255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255}));
    // When the first color is not greater than the second, code 3 means transparent black. The
    // fourth texel, bytes 12 to 15, is therefore all zero.
    t->mips[0].data = block(0x1234, 0x1234, 0b11100100);
    out = decodeMip(*t, 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 12, out.end()), rgba({0, 0, 0, 0}));
    EXPECT_EQ(out[3], 255);
    // The 5-bit value 1 (red and blue) expands to 8, the 6-bit value 1 to 4.
    t->mips[0].data = block(0x0821, 0x0000, 0);
    out = decodeMip(*t, 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), rgba({8, 4, 8, 255}));
}

TEST_F(TextureTest, Dxt1PartialBlocksAndTruncation) {
    std::vector<uint8_t> blocks;
    // A 5 x 5 mip spans 2 x 2 blocks, because a started block is stored whole; that is 4 x 8 = 32
    // bytes.
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> b = block(0xFFFF, 0, 0);
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    UTexture* t = texture(3, 5, 5, blocks);
    // Every texel of the 5 x 5 mip white; nothing written past it (ASan).
    EXPECT_EQ(decodeMip(*t, 0), std::vector<uint8_t>(5 * 5 * 4, 255));
    t->mips[0].data.resize(31);
    // textureHasData is a weaker test than the decoder's. It accepts half a byte per texel, 25 / 2
    // = 12 rounded down, so 31 bytes pass it while decoding still throws.
    EXPECT_TRUE(textureHasData(*t));
    EXPECT_EQ(errorText([&] { decodeMip(*t, 0); }), "truncated DXT1 mipmap");
    t->mips[0].data.resize(12);
    EXPECT_TRUE(textureHasData(*t));
    t->mips[0].data.resize(11);
    EXPECT_FALSE(textureHasData(*t));

    // The output must cover the mip.
    Mip mip{.USize = 5, .VSize = 5, .data = blocks};
    // The mip needs 5 x 5 x 4 = 100 bytes of output and the buffer has 99. decodeDxt1 writes into
    // the caller's buffer, so it checks that size itself.
    std::vector<uint8_t> small(5 * 5 * 4 - 1);
    EXPECT_EQ(errorText([&] { decodeDxt1(mip, small); }), "DXT1 output smaller than its mipmap");
}

TEST_F(TextureTest, CompressedMipsMustCoverMipZero) {
    auto* t = make<UTexture>("Texture", "C");
    set<uint32_t>(t, "bHasComp", 1);
    set<uint8_t>(t, "CompFormat", 3);
    t->mips.push_back({.USize = 8, .VSize = 8, .data = std::vector<uint8_t>(64)});
    struct Case {
        uint32_t width, height;
        size_t bytes;
        uint8_t compFormat;
        bool usable;
    };
    // Mip 0 is 8 x 8, which takes four blocks or 32 bytes. A compressed mip is unusable when it is
    // narrower, lower, a byte short or of another format; a larger one, 16 x 16 with 128 bytes, is
    // accepted.
    const Case cases[] = {
        {8, 8, 32, 3, true},  {4, 8, 16, 3, false}, {8, 4, 16, 3, false},
        {8, 8, 31, 3, false}, {8, 8, 32, 1, false}, {16, 16, 128, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width * 1000 + c.height);
        set<uint8_t>(t, "CompFormat", c.compFormat);
        t->compressedMips = {{.USize = c.width, .VSize = c.height, .data = std::vector<uint8_t>(c.bytes)}};
        EXPECT_EQ(textureHasCompressedMips(*t), c.usable);
    }
    // Uses the 16 x 16 mip left by the last case, so the order of the cases matters.
    EXPECT_EQ(decodeCompressedMip(*t, 0).size(), 16u * 16 * 4);
}

TEST_F(TextureTest, HostileSizesFailBeforeAllocating) {
    long before = peakRssKilobytes();
    // In 32-bit arithmetic 65536 squared wraps to 0 and 0xFFFFFFFF squared to 1, and adding 3 to
    // 0xFFFFFFFF to round up to blocks gives 2. Sizes worked out that way would seem to fit in 16
    // bytes.
    for (uint32_t size : {65536u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        UTexture* t = texture(5, size, size, std::vector<uint8_t>(16, 1));
        EXPECT_FALSE(textureHasData(*t));
        EXPECT_EQ(errorText([&] { decodeMip(*t, 0); }), "bad RGBA8 texture Tex");
        set<uint8_t>(t, "Format", 3);
        EXPECT_EQ(errorText([&] { decodeMip(*t, 0); }), "truncated DXT1 mipmap");
        set<uint8_t>(t, "Format", 0);
        // A full palette is supplied, so that the mip size is what makes the P8 decode fail.
        set<UObject*>(t, "Palette", palette(256));
        EXPECT_EQ(errorText([&] { decodeMip(*t, 0); }), "bad P8 texture Tex");
        t->compressedMips = t->mips;
        EXPECT_EQ(errorText([&] { decodeCompressedMip(*t, 0); }), "truncated DXT1 mipmap");
    }
    EXPECT_LT(peakRssKilobytes() - before, 32 * 1024);
}

} // namespace
} // namespace vc::test

namespace vc::test {
namespace {

// A package may give a texture class a Palette that is no object reference;
// its value is then no pointer and must not be followed.
TEST_F(TextureTest, PaletteThatIsNoObjectReferenceIsNoPalette) {
    TypeBuilder types{"Odd"};
    // The second integer gives the value block room for the eight bytes written below.
    UClass* cls = types.cls("Texture")
                      .prop(PropertyType::IntProperty, "Palette")
                      .prop(PropertyType::IntProperty, "After")
                      .link();
    UTexture odd;
    odd.name = Name("Odd");
    odd.objectClass = cls;
    odd.values = allocateValueBlock(cls->size);
    cls->initializeValues(odd.values);
    // Read as a 64-bit pointer these bytes would be 0x4141414141414141, and following it would
    // most likely crash the test.
    const uint32_t stored[2] = {0x41414141u, 0x41414141u};
    std::memcpy(odd.propertyValue(Name("Palette"), 0), stored, sizeof stored);
    // The mip has the one index byte it needs, which leaves the palette as the cause of the
    // refusal.
    odd.mips.push_back({.USize = 1, .VSize = 1, .data = {0}});
    EXPECT_EQ(texturePalette(odd), nullptr);
    EXPECT_FALSE(textureHasData(odd));
    EXPECT_EQ(errorText([&] { decodeMip(odd, 0); }), "bad P8 texture Odd");
}

} // namespace
} // namespace vc::test

namespace vc::test {
namespace {

// Flags declared as one-byte values by a damaged class are not read as
// 32 bits past the end of the value block.
TEST_F(TextureTest, FlagsThatAreNoBoolsAreNotSet) {
    TypeBuilder types{"Odd"};
    UClass* cls = types.cls("Texture").prop(PropertyType::ByteProperty, "bMasked").link();
    UTexture odd;
    odd.objectClass = cls;
    odd.values = allocateValueBlock(cls->size);
    cls->initializeValues(odd.values);
    *odd.propertyValue(Name("bMasked"), 0) = 1;
    // The stored byte is 1, so the answer comes from the type of the property and not from its
    // value.
    EXPECT_FALSE(textureMasked(odd));

    UClass* comp = types.cls("CompTexture").prop(PropertyType::ByteProperty, "bHasComp").link();
    UTexture other;
    other.objectClass = comp;
    other.values = allocateValueBlock(comp->size);
    comp->initializeValues(other.values);
    *other.propertyValue(Name("bHasComp"), 0) = 1;
    // One compressed mip is present, so if the flag were believed, the output would hold more than
    // the single zero byte.
    other.compressedMips.resize(1);
    PackageWriter package(Name("Odd"));
    Writer out;
    writeTextureData(package, out, other);
    EXPECT_EQ(out.bytes(), std::vector<uint8_t>{0}); // no mips, and no compressed list
}

} // namespace
} // namespace vc::test
