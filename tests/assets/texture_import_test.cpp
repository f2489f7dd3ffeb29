/*
 * Runs texture imports from command line to finished object, and calls the mip builder directly on
 * chains small enough to work out by hand. The import tests write a bitmap, run a line and read
 * properties, palettes and names back; several import the same name again, because a re-import
 * must keep the object while replacing its contents. Palette numbers come from counters shared
 * between imports, so within a test the order of the imports decides which names are expected.
 * Failure tests check both the log lines and that no texture or object is left over.
 */
#include "editor/assets/texture_import.h"
#include "engine/core/package_writer.h"
#include "tests/assets/texture_fixture.h"

#include <gtest/gtest.h>

namespace vc::test {
namespace {

using namespace compiler;

class TextureImportTest : public TextureSandboxTest {
protected:
    // Imports through the runner, so the finish step has run.
    UTexture* import(const std::string& line, const char* name, UObject* outer = nullptr) {
        EXPECT_TRUE(run(line)) << line << ": " << (log.empty() ? "" : log.front());
        return texture(name, outer);
    }
    // Collects the sides of each mip and checks on the way that a level holds one byte per texel
    // and that its sides are exactly the powers of two named by UBits and VBits.
    static std::vector<std::pair<uint32_t, uint32_t>> sides(const UTexture* t) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const Mip& mip : t->mips) {
            EXPECT_EQ(mip.data.size(), size_t(mip.USize) * mip.VSize);
            EXPECT_EQ(mip.USize, 1u << mip.UBits);
            EXPECT_EQ(mip.VSize, 1u << mip.VBits);
            out.emplace_back(mip.USize, mip.VSize);
        }
        return out;
    }
    // Packs red into the low byte and leaves the top byte zero: {50, 60, 70} becomes 0x00463C32.
    // The unused entries are filled with magenta, far from the colours under test, so that a
    // nearest-colour search does not land on them.
    static std::vector<uint32_t> packed(std::initializer_list<std::array<uint8_t, 3>> colors) {
        std::vector<uint32_t> out;
        for (const auto& c : colors)
            out.push_back(uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16);
        out.resize(256, 0x00FF00FFu);
        return out;
    }
    // Halves each side down to 1 without going below it, so 4 × 1 is followed by 2 × 1 and 1 × 1.
    // The lower levels start out filled with 99, an index that no test expects, so a level the
    // builder failed to write shows up.
    static std::vector<Mip> chain(uint32_t width, uint32_t height, std::vector<uint8_t> pixels) {
        std::vector<Mip> mips{Mip{.USize = width, .VSize = height, .data = std::move(pixels)}};
        while (mips.back().USize > 1 || mips.back().VSize > 1) {
            const uint32_t u = std::max(mips.back().USize / 2, 1u), v = std::max(mips.back().VSize / 2, 1u);
            mips.push_back(Mip{.USize = u, .VSize = v, .data = std::vector<uint8_t>(size_t(u) * v, 99)});
        }
        return mips;
    }
};

TEST_F(TextureImportTest, MipsAndTheParametersOfTheLine) {
    writeImage("Stone.bmp", patternImage(256, 64, [](uint32_t x, uint32_t y) { return uint8_t(x ^ y); }));
    UTexture* stone = import("TEXTURE IMPORT FILE=Stone.bmp", "Stone");
    ASSERT_NE(stone, nullptr);
    EXPECT_EQ(stone->objectFlags, 0x80004u);
    // The longer side, 2 to the 8th, takes eight halvings to reach 1, which makes nine levels. The
    // shorter side gets there after six and then stays at 1.
    EXPECT_EQ(sides(stone), (std::vector<std::pair<uint32_t, uint32_t>>{
                                {256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}}));
    const std::array<uint8_t, 4> mipZero = color(stone, "MipZero");
    const std::array<uint8_t, 4> maxColor = color(stone, "MaxColor");
    EXPECT_NE(mipZero, (std::array<uint8_t, 4>{}));
    EXPECT_EQ(mipZero[3], 0);
    // No single palette entry is white: red reaches 255 at entry 255, green at entry 85 and blue
    // at entry 0. White therefore shows that the maximum is taken for each channel separately.
    EXPECT_EQ(maxColor, (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(get<float>(stone, "Diffuse"), 1.0f);
    EXPECT_EQ(get<float>(stone, "Alpha"), 0.0f);

    // Only On, True and 1 turn the chain on.
    for (const char* off : {"Mips=False", "Mips=Yes", "Mips=0"}) {
        UTexture* single = import(std::string("TEXTURE IMPORT FILE=Stone.bmp ") + off, "Stone");
        // Importing under an existing name returns the same object, so stone stays valid for the
        // rest of the test. MipZero and MaxColor must come out as before, since they do not depend
        // on how many levels are kept.
        EXPECT_EQ(single, stone);
        EXPECT_EQ(sides(single).size(), 1u) << off;
        EXPECT_EQ(color(single, "MipZero"), mipZero) << off;
        EXPECT_EQ(color(single, "MaxColor"), maxColor) << off;
    }

    struct Recorded {
        std::string line;
        bool lodSet;
    };
    for (const Recorded& c : {Recorded{"LODSet=0", true}, Recorded{"LODSet= NAME=Stone", false}}) {
        // Calls the importer without the runner, so the entry with the recorded names is still
        // pending and can be read. An explicit 0 counts as recorded, an empty value does not. The
        // finish call at the end of each round empties the list for the next one.
        importTexture(context(), "FILE=Stone.bmp " + c.line);
        const RecordedNames& names = pendingDefaultResets().back().names;
        EXPECT_EQ(std::count(names.begin(), names.end(), Name("LODSet")), c.lodSet ? 1 : 0) << c.line;
        finishTextureCommands(context());
    }

    UTexture* detail = import("TEXTURE IMPORT FILE=Stone.bmp NAME=Detail Mips=Off", "Detail");
    import("TEXTURE IMPORT FILE=Stone.bmp DETAIL=MyTextures.Detail MTEX=Detail", "Stone");
    // The name qualified by its package and the bare name lead to the same object.
    EXPECT_EQ(ref(stone, "DetailTexture"), detail);
    EXPECT_EQ(ref(stone, "MacroTexture"), detail);
    import("TEXTURE IMPORT FILE=Stone.bmp DETAIL=None MTEX=Nowhere.Nothing", "Stone");
    EXPECT_EQ(ref(stone, "DetailTexture"), nullptr);
    // Not recorded, so the finish step took it back to the default.
    EXPECT_EQ(ref(stone, "MacroTexture"), nullptr);
    // Covers every import so far: success writes no line, and neither does an MTEX that names
    // nothing.
    EXPECT_TRUE(log.empty());

    import("TEXTURE IMPORT FILE=Stone.bmp FLAGS=2 LODSet=3", "Stone");
    EXPECT_EQ(get<int32_t>(stone, "bMasked"), 1);
    EXPECT_EQ(get<uint8_t>(stone, "LODSet"), 3);
    // Set directly on the object, not by a command. The next import does not record it, so the
    // finish step must clear it along with bMasked and LODSet from the line before.
    set<int32_t>(stone, "bTwoSided", 1);
    import("TEXTURE IMPORT FILE=Stone.bmp", "Stone");
    EXPECT_EQ(get<int32_t>(stone, "bMasked"), 0);
    EXPECT_EQ(get<int32_t>(stone, "bTwoSided"), 0);
    EXPECT_EQ(get<uint8_t>(stone, "LODSet"), 0);
}

TEST_F(TextureImportTest, FailuresAreOneOrTwoLines) {
    EXPECT_FALSE(run("TEXTURE IMPORT NAME=Stone"));
    EXPECT_EQ(log, std::vector<std::string>{"Warning: Missing file or name"});

    log.clear();
    // Starts with the BM mark of a bitmap but holds text after it, so the failure comes from
    // reading the contents. The reader's own message is the first line and the import's summary
    // the second.
    writeFile(directory / "Stone.bmp", "BMnot an image at all, far too short to be one of them......");
    const size_t before = objects::allObjects().size();
    EXPECT_FALSE(run("TEXTURE IMPORT FILE=Stone.bmp"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("Warning: ", 0), 0u);
    EXPECT_EQ(log[1], "Warning: Import texture Stone from Stone.bmp failed");
    // The object table must be as long as before: a failed read leaves no half-made texture or
    // palette in it.
    EXPECT_EQ(objects::allObjects().size(), before);
}

TEST_F(TextureImportTest, MipColours) {
    // Masked: three transparent pixels give a transparent pixel; two opaque
    // ones their average, never index 0 even when index 0 is that colour.
    const std::vector<uint32_t> palette = packed({{100, 100, 100}, {90, 90, 90}, {110, 110, 110}, {100, 101, 100}});
    for (auto [pixels, expected] : {std::pair{std::vector<uint8_t>{0, 0, 0, 2}, 0},
                                    std::pair{std::vector<uint8_t>{1, 0, 0, 2}, 3}}) {
        // In the second case the opaque pixels 90 and 110 average to (100, 100, 100). That is
        // exactly index 0, but index 0 means transparent here, so the nearest other entry, (100,
        // 101, 100) at index 3, is taken.
        std::vector<Mip> mips = chain(2, 2, pixels);
        buildMipChain(mips, palette, true);
        EXPECT_EQ(mips[1].data[0], expected);
    }
    // Unmasked, one colour keeps its index only when no lower index has that colour.
    const std::vector<uint32_t> twins = packed({{1, 1, 1}, {50, 60, 70}, {9, 9, 9}, {50, 60, 70}});
    for (auto [index, expected] : {std::pair{3, 1}, std::pair{2, 2}}) {
        std::vector<Mip> mips = chain(2, 2, std::vector<uint8_t>(4, uint8_t(index)));
        // Index 3 has the same colour as index 1, and the lower of the two wins. Index 2 has a
        // colour of its own and comes back unchanged.
        buildMipChain(mips, twins, false);
        EXPECT_EQ(mips[1].data[0], expected);
    }
    // The average (100, 100, 100) is nearer to index 3 under the weights 4, 8, 1,
    // and to index 2 by plain distance.
    const std::vector<uint32_t> weighted = packed({{90, 90, 90}, {110, 110, 110}, {100, 109, 100}, {100, 100, 125}});
    // On squared differences, index 2 is off by 9 in green and costs 8 × 81 = 648, while index 3
    // is off by 25 in blue and costs 1 × 625. Swapping or dropping the weights would change the
    // result.
    std::vector<Mip> mips = chain(2, 2, {0, 1, 0, 1});
    buildMipChain(mips, weighted, false);
    EXPECT_EQ(mips[1].data[0], 3);

    // A side of one pixel repeats it: 1 × 2 and 2 × 1 both average their two pixels.
    const std::vector<uint32_t> ramp = packed({{0, 0, 0}, {200, 200, 200}, {110, 110, 110}});
    for (auto [w, h] : {std::pair{1u, 2u}, std::pair{2u, 1u}}) {
        std::vector<Mip> thin = chain(w, h, {0, 1});
        // The average of 0 and 200 is 100, and the nearest grey is 110 at index 2.
        buildMipChain(thin, ramp, false);
        ASSERT_EQ(thin.size(), 2u);
        EXPECT_EQ(thin[1].data[0], 2) << w << "x" << h;
    }
    // Averages of averages: the working colours (100 and 200), not the palette
    // colours (110 and 200, a tie that index 1 would win), go down the chain.
    std::vector<Mip> deep = chain(4, 1, {0, 1, 1, 1});
    // Level 1 averages to 100 and 200, stored as indices 2 and 1. Level 2 averages those working
    // values to 150, which is 40 away from 110 and 50 away from 200, so index 2 wins. From the
    // stored colours it would be 155, 45 away from both.
    buildMipChain(deep, ramp, false);
    EXPECT_EQ(deep[1].data, (std::vector<uint8_t>{2, 1}));
    EXPECT_EQ(deep[2].data[0], 2);

    // ALPHATRICK: every palette colour's A becomes its B; MaxColor keeps the alpha before.
    writeImage("Glow.bmp", patternImage(4, 4, [](uint32_t x, uint32_t) { return uint8_t(x); }));
    UTexture* glow = nullptr;
    ASSERT_TRUE(run("TEXTURE IMPORT FILE=Glow.bmp ALPHATRICK=True"));
    glow = texture("Glow");
    auto* glowPalette = dynamic_cast<UPalette*>(ref(glow, "Palette"));
    ASSERT_NE(glowPalette, nullptr);
    // Blue falls as the index rises: 255, 248 and 0 at these entries. The last two cannot pass if
    // alpha is left at its original 255.
    for (size_t i : {size_t(0), size_t(7), size_t(255)})
        EXPECT_EQ(paletteColor(glowPalette, i)[3], paletteColor(glowPalette, i)[2]);
    EXPECT_EQ(color(glow, "MaxColor")[3], 255);
}

TEST_F(TextureImportTest, AnimationFramesPalettesAndReimport) {
    writeImage("Frame.bmp", patternImage(2, 2, [](uint32_t x, uint32_t) { return uint8_t(x); }));
    for (const char* group : {"Forward", "Backward"}) {
        std::vector<int> order{0, 1, 2};
        if (std::string(group) == "Backward") order = {2, 1, 0};
        // Forward needs each new frame to be hooked into the one before it, which already exists.
        // Backward needs a new frame to find its successor. Both orders must end in the same
        // chain.
        for (int frame : order)
            run("TEXTURE IMPORT FILE=Frame.bmp GROUP=" + std::string(group) + " NAME=Fire_A0" +
                std::to_string(frame));
        UObject* outer = find(package, group, "Package");
        UTexture* a0 = texture("Fire_A00", outer);
        UTexture* a1 = texture("Fire_A01", outer);
        UTexture* a2 = texture("Fire_A02", outer);
        ASSERT_TRUE(a0 && a1 && a2);
        EXPECT_EQ(ref(a0, "AnimNext"), a1) << group;
        EXPECT_EQ(ref(a1, "AnimNext"), a2) << group;
        EXPECT_EQ(ref(a2, "AnimNext"), nullptr) << group;
    }
    // Names that resemble frames but form no chain: A99 is not joined to A100, and the letter B in
    // place of A links nothing.
    for (const char* name : {"Last_A100", "Last_A99", "Other_B00", "Other_B01"})
        run(std::string("TEXTURE IMPORT FILE=Frame.bmp NAME=") + name);
    EXPECT_EQ(ref(texture("Last_A99"), "AnimNext"), nullptr);
    EXPECT_EQ(ref(texture("Other_B00"), "AnimNext"), nullptr);
    EXPECT_EQ(ref(texture("Other_B01"), "AnimNext"), nullptr);

    // Identical palettes: shared inside one outer, the new one left pending kill.
    UTexture* one = import("TEXTURE IMPORT FILE=Frame.bmp NAME=One", "One");
    UTexture* two = import("TEXTURE IMPORT FILE=Frame.bmp NAME=Two", "Two");
    EXPECT_EQ(ref(one, "Palette"), ref(two, "Palette"));
    size_t killed = 0;
    for (UObject* object : objects::allObjects())
        if (object && object->pendingKill && dynamic_cast<UPalette*>(object) && object->objectFlags == 0x4) ++killed;
    // At least one rather than exactly one, because the animation frames above were imported from
    // the same picture and may have left discarded palettes too.
    EXPECT_GE(killed, 1u);
    UTexture* forward = texture("Fire_A00", find(package, "Forward", "Package"));
    UTexture* backward = texture("Fire_A00", find(package, "Backward", "Package"));
    // Same picture, same colours, but different groups: sharing stops at the outer.
    EXPECT_NE(ref(forward, "Palette"), ref(backward, "Palette"));

    // A re-import keeps the object and what refers to it.
    import("TEXTURE IMPORT FILE=Frame.bmp NAME=Two DETAIL=One", "Two");
    EXPECT_EQ(ref(two, "DetailTexture"), one);
    // The shift of 3 gives this picture other colours. One and Two share a palette at this point,
    // so One has to end up with a different palette object from the one Two refers to.
    writeImage("Bigger.bmp", patternImage(8, 8, [](uint32_t x, uint32_t y) { return uint8_t(x * y); }, 3));
    EXPECT_EQ(import("TEXTURE IMPORT FILE=Bigger.bmp NAME=One", "One"), one);
    EXPECT_EQ(ref(two, "DetailTexture"), one);
    EXPECT_EQ(get<int32_t>(one, "USize"), 8);
    EXPECT_NE(ref(one, "Palette"), ref(two, "Palette"));
}

TEST_F(TextureImportTest, NamesAreSeededOnceFromTheGamesOwnFile) {
    // The game's own MyTextures.v holds Texture3 and Palette5 (and higher numbers).
    UObject* seed = objects::findOrCreatePackage(Name("Seed"));
    PackageWriter writer{Name("MyTextures")};
    for (auto [cls, name] : {std::pair{"Texture", "Texture3"}, std::pair{"Texture", "Texture9"},
                             std::pair{"Palette", "Palette8"}, std::pair{"Palette", "Palette5"}}) {
        UClass* type = std::string(cls) == "Texture" ? findTextureClass()
                                                      : objects::findOrCreateIntrinsicClass(Name("Palette"));
        writer.addExport(objects::constructObject(type, seed, Name(name), 0), nullptr);
    }
    std::string error;
    // Saved in lower case while the package is called MyTextures, so finding the file must not
    // depend on case.
    ASSERT_TRUE(writer.save(objects::registry().gameDataDirectory / "System" / "mytextures.v", &error)) << error;

    writeImage("Stone.bmp", patternImage(2, 2, [](uint32_t x, uint32_t) { return uint8_t(x); }));
    ASSERT_TRUE(run("TEXTURE IMPORT FILE=Stone.bmp"));
    UObject* palette = ref(texture("Stone"), "Palette");
    ASSERT_NE(palette, nullptr);
    // The lowest number in the file counts, not the first: Palette8 is exported before Palette5.
    // The import uses two palette numbers, 4 for a palette it discards and 5 for the one it keeps,
    // so the kept name matches the file.
    EXPECT_EQ(palette->name, Name("Palette5"));
    UObject* discarded = nullptr;
    for (UObject* object : objects::allObjects())
        if (object && object->outer == package && object->name == Name("Palette4")) discarded = object;
    ASSERT_NE(discarded, nullptr);
    EXPECT_TRUE(discarded->pendingKill);
    EXPECT_EQ(uniqueObjectName(package, "Texture"), Name("Texture3"));

    // Once per package name: counters set since are left alone.
    uniqueNameCounters()["Palette"] = 40;
    // Needs colours unlike Stone's, or Sand would share Palette5 and show no new name. Number 40
    // is used up first and the palette that stays gets 41.
    writeImage("Sand.bmp", patternImage(2, 2, [](uint32_t x, uint32_t) { return uint8_t(x); }, 9));
    ASSERT_TRUE(run("TEXTURE IMPORT FILE=Sand.bmp"));
    EXPECT_EQ(ref(texture("Sand"), "Palette")->name, Name("Palette41"));
}

TEST_F(TextureImportTest, AnUnreadableOwnFileFailsTheImportInOneLine) {
    UObject* damaged = objects::findOrCreatePackage(Name("Damaged"));
    const std::filesystem::path own = objects::registry().gameDataDirectory / "System" / "damaged.v";
    writeBytes(own, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'a', 'c', 'k', 'a', 'g', 'e'});
    writeImage("Stone.bmp", patternImage(2, 2, [](uint32_t x, uint32_t) { return uint8_t(x); }));
    const std::string line = "TEXTURE IMPORT FILE=Stone.bmp";
    // Starts as true so that an exception, which would skip the assignment, also fails the check
    // after it. The runner is called directly because run() is tied to the fixture's own package.
    bool imported = true;
    EXPECT_NO_THROW(imported = compiler::runAssetCommand(damaged, directory, line, log));
    EXPECT_FALSE(imported);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("Warning: Import texture Stone from Stone.bmp failed: ", 0), 0u) << log[0];
    EXPECT_EQ(texture("Stone", damaged), nullptr);

    // Mended, the file seeds the next import after all.
    PackageWriter writer{Name("Damaged")};
    UObject* elsewhere = objects::findOrCreatePackage(Name("Mended"));
    writer.addExport(objects::constructObject(findTextureClass(), elsewhere, Name("Texture7"), 0), nullptr);
    std::string error;
    ASSERT_TRUE(writer.save(own, &error)) << error;
    log.clear();
    EXPECT_TRUE(compiler::runAssetCommand(damaged, directory, line, log)) << (log.empty() ? "" : log.front());
    EXPECT_NE(texture("Stone", damaged), nullptr);
    EXPECT_EQ(uniqueObjectName(damaged, "Texture"), Name("Texture7"));
}

} // namespace
} // namespace vc::test
