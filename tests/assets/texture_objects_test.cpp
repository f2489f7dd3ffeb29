/*
 * Tests the helpers beneath the import command one at a time, mostly on textures built bare,
 * without a file. What ties them together is a list of recorded names: a helper adds the
 * properties it writes, a pending entry pairs such a list with its object, and the finish step
 * returns whatever the list lacks to its default. The name counters are shared state, so the
 * naming checks depend on the order of the calls before them. The last test covers the way back,
 * from a texture to a paletted image.
 */
#include "editor/assets/texture_objects.h"
#include "tests/assets/texture_fixture.h"
#include "tests/support/procedural_classes.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>

namespace vc::test {
namespace {

using namespace compiler;

class TextureObjectsTest : public TextureSandboxTest {
protected:
    UTexture* newTexture(const char* name) {
        return dynamic_cast<UTexture*>(objects::constructObject(findTextureClass(), package, Name(name), 0));
    }
    // Gives the steady clock in seconds as a double, so that a time stored by the code under test
    // can be bracketed between two readings.
    static double steadySeconds() {
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        return double(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) / 1e9;
    }
};

TEST_F(TextureObjectsTest, NamesSizesAndSmallOperations) {
    UClass* paletteClass = objects::findOrCreateIntrinsicClass(Name("Palette"));
    UObject* other = objects::findOrCreatePackage(Name("Other"));
    objects::constructObject(paletteClass, package, Name("Palette0"), 0);
    objects::constructObject(paletteClass, package, Name("Palette1"), 0);
    // The numbers 0 and 1 are taken, so the search stops at 2 and leaves the counter at 3. The
    // counter belongs to the class name and not to the package: Other has no palettes at all and
    // still gets Palette3.
    EXPECT_EQ(uniqueObjectName(package, "Palette"), Name("Palette2"));
    EXPECT_EQ(uniqueNameCounters()["Palette"], 3u);
    EXPECT_EQ(uniqueObjectName(other, "Palette"), Name("Palette3"));

    UTexture* wide = newTexture("Wide");
    ASSERT_NE(wide, nullptr);
    RecordedNames names;
    textureSizeProperties(*wide, 256, 64, names);
    EXPECT_EQ(get<uint8_t>(wide, "UBits"), 8);
    EXPECT_EQ(get<uint8_t>(wide, "VBits"), 6);
    ASSERT_EQ(wide->mips.size(), 1u);
    EXPECT_EQ(wide->mips[0].data, std::vector<uint8_t>(16384, 0));
    EXPECT_EQ(names, (RecordedNames{"USize", "UClamp", "VSize", "VClamp", "UBits", "VBits"}));

    UTexture* odd = newTexture("Odd");
    // A side that is no power of two is rounded up for the bits and the mip, 100 to 2 to the 7th =
    // 128, while USize and UClamp keep the true 100. A side of 1 needs 0 bits.
    textureSizeProperties(*odd, 100, 1, names);
    EXPECT_EQ(get<uint8_t>(odd, "UBits"), 7);
    EXPECT_EQ(get<uint8_t>(odd, "VBits"), 0);
    EXPECT_EQ(get<int32_t>(odd, "USize"), 100);
    EXPECT_EQ(get<int32_t>(odd, "UClamp"), 100);
    ASSERT_EQ(odd->mips.size(), 1u);
    EXPECT_EQ(odd->mips[0].USize, 128u);
    EXPECT_EQ(odd->mips[0].VSize, 1u);
    EXPECT_EQ(odd->mips[0].data.size(), 128u);

    // The clamps come back inside the sides; a palette number is used up; the clock is stored.
    for (auto [clamp, expected] : {std::pair{100, 64}, std::pair{-5, 0}}) {
        UTexture* t = newTexture("Clamped");
        // USize has to be in place before the reset, since it is the upper limit for the clamp:
        // 100 comes down to 64, and -5 comes up to 0.
        set<int32_t>(t, "USize", 64);
        set<int32_t>(t, "UClamp", clamp);
        const uint32_t before = uniqueNameCounters()["Palette"];
        const double earliest = steadySeconds();
        RecordedNames reset;
        resetTextureState(*t, reset);
        const double latest = steadySeconds();
        EXPECT_EQ(get<int32_t>(t, "UClamp"), expected);
        EXPECT_EQ(uniqueNameCounters()["Palette"], before + 1);
        EXPECT_EQ(reset, RecordedNames{"InternalTime"});
        // InternalTime is two 32-bit elements that together hold the bits of one double, low half
        // first.
        const uint64_t bits = uint64_t(get<uint32_t>(t, "InternalTime", 0)) |
                              uint64_t(get<uint32_t>(t, "InternalTime", 1)) << 32;
        const double stored = std::bit_cast<double>(bits);
        EXPECT_GE(stored, earliest);
        EXPECT_LE(stored, latest);
        t->pendingKill = true;
    }

    // One half gives 128, where cutting off 0.5 × 255 would give 127. The ends are held inside a
    // byte, so -3 becomes 0.
    for (auto [x, expected] : {std::pair{0.5f, 128}, std::pair{1.0f, 255}, std::pair{0.0f, 0}, std::pair{-3.0f, 0}})
        EXPECT_EQ(unitToByte(x), expected) << x;

    struct Suffix {
        const char* name;
        bool numbered;
        uint32_t number;
    };
    // The prefix matches in either case, and what follows must be digits up to the end, at least
    // one of them. A number too large for 32 bits is refused rather than wrapped. The output is
    // checked only for accepted names.
    for (const Suffix& c : {Suffix{"Palette12", true, 12}, Suffix{"palette7", true, 7}, Suffix{"Palette", false, 0},
                            Suffix{"Palette1a", false, 0}, Suffix{"Palette99999999999999999999", false, 0}}) {
        uint32_t number = 0;
        EXPECT_EQ(numberedNameSuffix(c.name, "Palette", number), c.numbered) << c.name;
        if (c.numbered) {
            EXPECT_EQ(number, c.number) << c.name;
        }
    }

    // The folders are dropped and the rest is cut at its first dot, not its last. NAME overrides
    // the file name.
    EXPECT_EQ(importObjectName("FILE=x", "Textures\\Walls\\Brick.Old.pcx"), "Brick");
    EXPECT_EQ(importObjectName("NAME=Wall FILE=x", "Brick.pcx"), "Wall");

    EXPECT_EQ(resolvePackageGroupParams(package, "GROUP=None", true), package);
    EXPECT_EQ(resolvePackageGroupParams(package, "FILE=a", true), package);
    // With creation off, a group that does not exist falls back to the package itself. With it on,
    // the group is made inside the package, and a later lookup in other case finds the same
    // object.
    EXPECT_EQ(resolvePackageGroupParams(package, "GROUP=Walls", false), package);
    UObject* walls = resolvePackageGroupParams(package, "GROUP=Walls", true);
    ASSERT_NE(walls, package);
    EXPECT_EQ(walls->outer, package);
    EXPECT_EQ(walls->objectFlags, 0x4u);
    EXPECT_EQ(resolvePackageGroupParams(package, "GROUP=walls", true), walls);
    EXPECT_EQ(resolvePackageGroupParams(package, "PACKAGE=Other", true), other);
}

TEST_F(TextureObjectsTest, FlagsFromBInvisibleOnAtMostThirtyTwo) {
    UTexture* t = newTexture("Flagged");
    set<int32_t>(t, "bRealtime", 1);
    RecordedNames names;
    // Bit 0 belongs to bInvisible and bit 1 to the next bool, so the value 2 sets bMasked alone.
    // All 32 names are recorded whether their bit is set or clear.
    applyTextureFlags(*t, 2, names);
    EXPECT_EQ(get<int32_t>(t, "bInvisible"), 0);
    EXPECT_EQ(get<int32_t>(t, "bMasked"), 1);
    EXPECT_EQ(get<int32_t>(t, "bTransparent"), 0);
    ASSERT_EQ(names.size(), 32u);
    EXPECT_EQ(names.front(), Name("bInvisible"));
    EXPECT_EQ(names.back(), Name("bX7"));
    // The bools after the 32nd flag are out of reach.
    names.clear();
    applyTextureFlags(*t, 0, names);
    EXPECT_EQ(get<int32_t>(t, "bRealtime"), 1);

    // A class with a bool before bInvisible and 33 from it on.
    TypeBuilder types{"FlagTypes"};
    auto builder = types.cls("FlagTexture");
    builder.prop(PropertyType::BoolProperty, "bBefore").prop(PropertyType::IntProperty, "Between");
    builder.prop(PropertyType::BoolProperty, "bInvisible");
    for (int i = 1; i <= 32; ++i)
        builder.prop(PropertyType::BoolProperty, "bFlag" + std::to_string(i));
    // bInvisible takes bit 0, so bFlag31 gets bit 31 and bFlag32 is the 33rd bool, which stays 0
    // even with all bits set. bBefore is declared ahead of the first flag and is not touched.
    UClass* cls = builder.link();
    auto made = makeTexture(cls, 1, 1);
    names.clear();
    applyTextureFlags(*made, 0xFFFFFFFFu, names);
    EXPECT_EQ(names.size(), 32u);
    EXPECT_EQ(get<int32_t>(made.get(), "bBefore"), 0);
    EXPECT_EQ(get<int32_t>(made.get(), "bInvisible"), 1);
    EXPECT_EQ(get<int32_t>(made.get(), "bFlag31"), 1);
    EXPECT_EQ(get<int32_t>(made.get(), "bFlag32"), 0);
    EXPECT_EQ(textureFlagProperties(cls).size(), 32u);
}

TEST_F(TextureObjectsTest, FinishKeepsOnlyWhatTheLatestEntryRecorded) {
    writeImage("Stone.bmp", patternImage(4, 4, [](uint32_t x, uint32_t y) { return uint8_t(x + y); }));
    ASSERT_TRUE(run("TEXTURE IMPORT FILE=Stone.bmp")) << log.front();
    UTexture* stone = texture("Stone");
    ASSERT_NE(stone, nullptr);
    UObject* palette = ref(stone, "Palette");
    ASSERT_NE(palette, nullptr);

    // A later command that sets only USize: the palette goes back to None.
    set<int32_t>(stone, "USize", 77);
    // Running the import already emptied the list, so this entry stands alone and does not mention
    // Palette.
    pendingDefaultResets().push_back({stone, {Name("USize")}});
    finishTextureCommands(context());
    EXPECT_EQ(ref(stone, "Palette"), nullptr);
    EXPECT_EQ(get<int32_t>(stone, "USize"), 77);
    EXPECT_TRUE(pendingDefaultResets().empty());

    // Two entries for one object: the latest one alone counts.
    set<int32_t>(stone, "USize", 5);
    set<int32_t>(stone, "VSize", 6);
    pendingDefaultResets().push_back({stone, {Name("USize")}});
    pendingDefaultResets().push_back({stone, {Name("VSize")}});
    // A pending-kill object keeps what it has.
    UTexture* gone = newTexture("Gone");
    set<int32_t>(gone, "USize", 9);
    gone->pendingKill = true;
    pendingDefaultResets().push_back({gone, {}});
    pendingDefaultResets().push_back({nullptr, {}});
    finishTextureCommands(context());
    // The first entry did record USize, but the later entry for the same object replaces it
    // instead of adding to it, so the 5 is lost and VSize survives. The entry with a null object
    // is passed over.
    EXPECT_EQ(get<int32_t>(stone, "USize"), 0);
    EXPECT_EQ(get<int32_t>(stone, "VSize"), 6);
    EXPECT_EQ(get<int32_t>(gone, "USize"), 9);
    EXPECT_TRUE(pendingDefaultResets().empty());
}

TEST_F(TextureObjectsTest, TextureImageRefusesMissingOrShortMips) {
    UTexture* empty = newTexture("Empty");
    EXPECT_FALSE(textureImage(*empty).has_value());

    // DXT1: half a byte per texel, so mip 0 holds fewer bytes than texels.
    UTexture* packed = newTexture("Packed");
    set<uint8_t>(packed, "Format", 3);
    packed->mips.push_back(Mip{.USize = 8, .VSize = 8, .UBits = 3, .VBits = 3, .data = std::vector<uint8_t>(32, 7)});
    EXPECT_FALSE(textureImage(*packed).has_value());

    UTexture* plain = newTexture("Plain");
    // Five bytes for four texels: a surplus is accepted and cut off, unlike the shortfall above.
    plain->mips.push_back(Mip{.USize = 2, .VSize = 2, .UBits = 1, .VBits = 1, .data = {1, 2, 3, 4, 5}});
    auto* palette = dynamic_cast<UPalette*>(newPalette(package, 0));
    palette->colors = {0x04030201u, 0x08070605u};
    set<UObject*>(plain, "Palette", palette);
    const auto image = textureImage(*plain);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->pixels, (std::vector<uint8_t>{1, 2, 3, 4}));
    // Palette colours unpack from the low byte up, so 0x08070605 is 5, 6, 7, 8 with its alpha
    // kept. The palette has just two entries, and an index past its end becomes an opaque grey of
    // its own number.
    EXPECT_EQ(image->palette[1], (PalettedImage::Color{5, 6, 7, 8}));
    EXPECT_EQ(image->palette[2], (PalettedImage::Color{2, 2, 2, 255}));
}

} // namespace
} // namespace vc::test
