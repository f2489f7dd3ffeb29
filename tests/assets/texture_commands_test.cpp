/*
 * Feeds texture and font command lines to the editor's handler and checks the objects, messages
 * and bytes that come out. The tests share the sandbox fixture's package, its log and the global
 * object registry, so the log is cleared before a line whose messages must stand alone. Creation
 * is checked first through object properties, then the choice of lines the handler takes as its
 * own. The last test follows payloads from objects in memory to a saved package, reads the raw
 * bytes back, and finally reloads the objects through a linker.
 */
#include "editor/assets/texture_commands.h"
#include "editor/assets/texture_export.h"
#include "editor/assets/texture_payload.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/package_reader.h"
#include "engine/core/package_writer.h"
#include "tests/assets/texture_fixture.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

namespace vc::test {
namespace {

using namespace compiler;
using Rgba = std::array<uint8_t, 4>;

class TextureCommandsTest : public TextureSandboxTest {
protected:
    // Looks in MyTextures itself, so an object that a line put into a group is not meant to be
    // fetched this way. Callers cast the result and assert that it is not null before using it.
    UObject* made(const char* name, const char* cls) {
        return find(objects::findOrCreatePackage(Name("MyTextures")), name, cls);
    }
};

TEST_F(TextureCommandsTest, TextureNew) {
    EXPECT_TRUE(run("TEXTURE NEW NAME=Flame CLASS=FireTexture USIZE=128 VSIZE=128 PACKAGE=MyTextures"));
    auto* flame = dynamic_cast<UFireTexture*>(made("Flame", "FireTexture"));
    ASSERT_NE(flame, nullptr);
    EXPECT_EQ(flame->objectFlags, 0x80004u);
    EXPECT_TRUE(flame->loaded);
    EXPECT_EQ(get<int32_t>(flame, "bParametric"), 1);
    EXPECT_EQ(get<int32_t>(flame, "bRealtime"), 1);
    // The masks are the size less one: 128 gives 127 here, and the height of 32 further down gives
    // 31.
    EXPECT_EQ(get<int32_t>(flame, "UMask"), 127);
    EXPECT_EQ(get<int32_t>(flame, "VMask"), 127);
    EXPECT_EQ(get<int32_t>(flame, "USize"), 128);
    ASSERT_EQ(flame->mips.size(), 1u);
    // One level only, with one byte for each texel: 128 × 128 = 16384 bytes.
    EXPECT_EQ(flame->mips[0].data.size(), 128u * 128u);
    auto* gradient = dynamic_cast<UPalette*>(ref(flame, "Palette"));
    ASSERT_NE(gradient, nullptr);
    ASSERT_EQ(gradient->colors.size(), 256u);
    EXPECT_EQ(paletteColor(gradient, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(paletteColor(gradient, 128), (Rgba{114, 127, 197, 0}));
    EXPECT_EQ(paletteColor(gradient, 255), (Rgba{254, 254, 255, 0}));
    // The same colour as palette entry 128 above, so a change to the gradient has to keep the two
    // in step.
    EXPECT_EQ(color(flame, "MipZero"), (Rgba{114, 127, 197, 0}));
    EXPECT_EQ(get<uint8_t>(flame, "RenderHeat"), 220);
    EXPECT_EQ(get<uint8_t>(flame, "SparkType"), 4);
    EXPECT_EQ(get<int32_t>(flame, "SparksLimit"), 1024);
    EXPECT_EQ(get<uint8_t>(flame, "FX_Size"), 96);
    EXPECT_EQ(get<uint8_t>(flame, "FX_VertSpeed"), 142);
    EXPECT_EQ(get<int32_t>(flame, "bMasked"), 0);

    // The same line again changes nothing.
    const size_t before = objects::allObjects().size();
    EXPECT_FALSE(run("TEXTURE NEW NAME=Flame CLASS=FireTexture USIZE=128 VSIZE=128 PACKAGE=MyTextures"));
    EXPECT_EQ(log, std::vector<std::string>{"Warning: Texture exists"});
    EXPECT_EQ(objects::allObjects().size(), before);
    // The refused line must not swap the palette either; comparing the pointers catches a
    // replacement that an unchanged object count would hide.
    EXPECT_EQ(ref(flame, "Palette"), gradient);

    // Each line spoils one thing: a size of 0, 2048 or 1025, a size that is no power of two (48),
    // a package given as none or left out, a class that is no texture or does not exist, and an
    // empty name. All of them must end in the same message.
    for (const char* bad : {"NAME=A CLASS=Texture USIZE=0 VSIZE=8 PACKAGE=P", "NAME=A CLASS=Texture USIZE=2048 VSIZE=8 PACKAGE=P",
                            "NAME=A CLASS=Texture USIZE=48 VSIZE=8 PACKAGE=P", "NAME=A CLASS=Texture USIZE=8 VSIZE=1025 PACKAGE=P",
                            "NAME=A CLASS=Texture USIZE=8 VSIZE=8 PACKAGE=none GROUP=G", "NAME=A CLASS=Texture USIZE=8 VSIZE=8",
                            "NAME=A CLASS=Palette USIZE=8 VSIZE=8 PACKAGE=P", "NAME=A CLASS=NoSuch USIZE=8 VSIZE=8 PACKAGE=P",
                            "NAME= CLASS=Texture USIZE=8 VSIZE=8 PACKAGE=P"}) {
        log.clear();
        EXPECT_FALSE(run(std::string("TEXTURE NEW ") + bad));
        EXPECT_EQ(log, std::vector<std::string>{"Warning: Bad TEXTURE NEW"}) << bad;
    }
    // Still the count taken after Flame was made, so none of the refused lines may leave an object
    // behind, not even a half-built one.
    EXPECT_EQ(objects::allObjects().size(), before);

    // A plain texture: no procedural values, a palette of black with alpha 0.
    log.clear();
    // 1 and 1024 are sizes still accepted, next to the refused 0 and 1025. The class may be
    // written with its package in front, and the group becomes a package object inside the
    // texture's package.
    EXPECT_TRUE(run("TEXTURE NEW NAME=Tall CLASS=Engine.Texture USIZE=1 VSIZE=1024 PACKAGE=MyTextures GROUP=G"));
    UObject* group = find(package, "G", "Package");
    auto* tall = dynamic_cast<UTexture*>(find(group, "Tall", "Texture"));
    ASSERT_NE(tall, nullptr);
    EXPECT_EQ(get<int32_t>(tall, "bParametric"), 0);
    auto* black = dynamic_cast<UPalette*>(ref(tall, "Palette"));
    ASSERT_NE(black, nullptr);
    EXPECT_EQ(black->colors, std::vector<uint32_t>(256, 0));

    EXPECT_TRUE(run("TEXTURE NEW NAME=Frost CLASS=IceTexture USIZE=64 VSIZE=64 PACKAGE=MyTextures"));
    UObject* frost = made("Frost", "IceTexture");
    ASSERT_NE(frost, nullptr);
    // The ice palette is a grey ramp: entry 5 is 5, 5, 5, and MipZero below has the grey of 128.
    EXPECT_EQ(paletteColor(dynamic_cast<UPalette*>(ref(frost, "Palette")), 5), (Rgba{5, 5, 5, 0}));
    EXPECT_EQ(color(frost, "MipZero"), (Rgba{128, 128, 128, 0}));
    EXPECT_EQ(get<int32_t>(frost, "MoveIce"), 1);
    EXPECT_EQ(get<uint8_t>(frost, "Amplitude"), 44);

    EXPECT_TRUE(run("TEXTURE NEW NAME=Swell CLASS=Fire.WaveTexture USIZE=64 VSIZE=32 PACKAGE=MyTextures"));
    UObject* swell = made("Swell", "WaveTexture");
    ASSERT_NE(swell, nullptr);
    EXPECT_EQ(get<uint8_t>(swell, "WaveAmp"), 128);
    EXPECT_EQ(get<uint8_t>(swell, "FX_Size"), 30);
    EXPECT_EQ(get<uint8_t>(swell, "BumpMapAngle"), 170);
    EXPECT_EQ(get<int32_t>(swell, "VMask"), 31);
    EXPECT_EQ(color(swell, "MipZero"), (Rgba{114, 127, 197, 0}));
}

TEST_F(TextureCommandsTest, VerbsAndTheHandlerRecord) {
    // The texture handler has to stay first in the list. Comparing function addresses pins the
    // wiring of the record without running any of the functions.
    const AssetHandler& handler = assetHandlers().front();
    EXPECT_EQ(handler.runCommand, &runTextureCommand);
    EXPECT_EQ(handler.writePayload, &writeTexturePayload);
    EXPECT_EQ(handler.exportSources, &exportTextureSources);
    EXPECT_EQ(handler.exportObject, &exportTextureObject);
    EXPECT_EQ(handler.finish, &finishTextureCommands);

    // Here taken means that the line belongs to this handler, not that it succeeded: the import of
    // a missing file is taken although it fails.
    struct Verb {
        const char* line;
        bool taken;
        const char* logged;
    };
    // The first word must match whole, so TEXTUREX is not TEXTURE, while case does not matter, as
    // the two lines in lower case show.
    for (const Verb& v : {Verb{"TEXTURE EXPORT NAME=A", false, nullptr}, Verb{"FONT NEW NAME=A", false, nullptr},
                          Verb{"TEXTUREX IMPORT FILE=a.bmp", false, nullptr},
                          Verb{"NEW PUBLIC STANDALONE FONTFACTORY FILE=a.pcx", false, nullptr},
                          Verb{"NEW PUBLIC TRUETYPEFONTFACTORY Name=Small", true, nullptr},
                          Verb{"new fontfactory FILE=a.pcx", true, nullptr},
                          Verb{"FONT IMPORT FILE=a.pcx", true, nullptr},
                          Verb{"texture import FILE=missing.bmp", true, nullptr}}) {
        log.clear();
        EXPECT_EQ(runTextureCommand(context(), v.line), v.taken) << v.line;
        if (v.logged) {
            EXPECT_EQ(log, std::vector<std::string>{v.logged}) << v.line;
        }
        if (!v.taken) {
            EXPECT_TRUE(log.empty()) << v.line;
        }
        // Ends the commands of each line before the next one starts. The log is cleared at the top
        // of the loop and not here, so the messages of the last line survive for the check behind
        // it.
        finishTextureCommands(context());
    }
    // The failing import still was the handler's line.
    EXPECT_EQ(log.back(), "Warning: Import texture missing from missing.bmp failed");
}

TEST_F(TextureCommandsTest, PayloadOfEachKind) {
    // A parametric fire texture: every level without data, then its sparks.
    ASSERT_TRUE(run("TEXTURE NEW NAME=Flame CLASS=FireTexture USIZE=4 VSIZE=2 PACKAGE=MyTextures"));
    auto* flame = dynamic_cast<UFireTexture*>(made("Flame", "FireTexture"));
    ASSERT_NE(flame, nullptr);
    // The levels get real data, 4 × 2 = 8 bytes and 2 × 1 = 2 bytes, so that the empty levels
    // found in the file later can only come from the writer dropping it.
    flame->mips[0].data.assign(8, 7);
    flame->mips.push_back(Mip{.USize = 2, .VSize = 1, .UBits = 1, .VBits = 0, .data = {1, 2}});
    flame->sparks.resize(2);
    // The last byte of the last spark. With 8 bytes to a spark it is byte 8 + 7 = 15 of the stored
    // block, which is read back below.
    flame->sparks[1].bytes[7] = 9;
    // A copy, taken before anything is written, to show that saving leaves the texture in memory
    // as it was.
    const std::vector<Mip> kept = flame->mips;

    writeImage("Stone.bmp", patternImage(4, 4, [](uint32_t x, uint32_t y) { return uint8_t(x * 4 + y); }));
    ASSERT_TRUE(run("TEXTURE IMPORT FILE=Stone.bmp"));
    UTexture* stone = texture("Stone");
    auto* palette = dynamic_cast<UPalette*>(ref(stone, "Palette"));
    auto* font = dynamic_cast<UFont*>(objects::constructObject(objects::findClass("Engine.Font"),
                                                                package, Name("Small"), 0));
    ASSERT_TRUE(font && palette);
    font->pages.push_back(FontPage{stone, std::vector<Glyph>(3, Glyph{1, 2, 3, 4})});
    font->codePairs = {{1, 2}};
    font->codePairsValue = 5;

    // Each kind gives exactly the resource writer's bytes.
    const auto bytesOf = [](auto write) {
        // Both writers are new on every call, so nothing that an earlier object added to them can
        // shift the bytes being compared.
        PackageWriter writer{Name("Scratch")};
        Writer out;
        write(writer, out);
        return out.bytes();
    };
    // Flame is left out here, because its levels are written without data; its bytes are checked
    // in the saved file instead.
    for (UObject* object : std::initializer_list<UObject*>{palette, stone, font}) {
        std::vector<uint8_t> ours, theirs;
        ours = bytesOf([&](PackageWriter& w, Writer& out) { EXPECT_TRUE(writeTexturePayload(w, object, out)); });
        theirs = bytesOf([&](PackageWriter& w, Writer& out) { writeResourceNativeData(w, object, out); });
        EXPECT_EQ(ours, theirs) << object->name.toString();
    }
    // The import added the smaller levels: 4 × 4, 2 × 2 and 1 × 1.
    EXPECT_EQ(stone->mips.size(), 3u);

    // Neither a palette object in a class named Palette, nor any other kind.
    TypeBuilder types{"Imposters"};
    // A plain object whose class only bears the right name. A writer that went by the class name
    // alone would take it for a palette.
    UClass* imposter = types.cls("Palette").link();
    UObject plain;
    plain.objectClass = imposter;
    UObject* sound = objects::constructObject(objects::findClass("Engine.Sound"), package,
                                              Name("Knock"), 0);
    for (UObject* other : {&plain, sound, static_cast<UObject*>(nullptr)})
        EXPECT_FALSE(bytesOf([&](PackageWriter& w, Writer& out) {
                         // A refusal must also leave the output empty, since the caller may go on
                         // to write the payload by other means.
                         EXPECT_FALSE(writeTexturePayload(w, other, out));
                     }).size());

    // Saved as a content package: the parametric levels carry no data and
    // each skip offset points right behind its count byte; the others reload equal.
    PackageWriter writer{Name("Saved")};
    // The order fixes the export indices, counted from 1: flame 1, palette 2, stone 3, font 4. The
    // reads below rely on them.
    for (UObject* object : std::initializer_list<UObject*>{flame, palette, stone, font})
        writer.addExport(object, nullptr);
    // Has to be set before saving; it sends every export through the common dispatch, not straight
    // to the texture writer.
    writer.setNativeWriter([](PackageWriter& w, UObject* object, Writer& out) { dispatchWritePayload(w, object, out); });
    const std::filesystem::path file = sandboxDir() / "Saved.vtx";
    std::string error;
    ASSERT_TRUE(writer.save(file, &error)) << error;
    EXPECT_EQ(flame->mips[0].data, kept[0].data);
    EXPECT_EQ(flame->mips[1].data, kept[1].data);

    const auto stored = PackageFile::open(file);
    // Puts the reader behind the tagged properties of export 1, the fire texture, where its native
    // data begins with the number of levels.
    PackageReader reader = stored->skipTaggedProperties(1).reader();
    ASSERT_EQ(reader.readU8(), 2);
    for (const Mip& mip : kept) {
        const uint32_t skip = reader.readU32();
        EXPECT_EQ(reader.readCompactIndex(), 0);
        // With a count of 0 no data follows, so the offset to skip to is the position just
        // reached.
        EXPECT_EQ(skip, reader.tell());
        EXPECT_EQ(reader.readU32(), mip.USize);
        EXPECT_EQ(reader.readU32(), mip.VSize);
        EXPECT_EQ(reader.readU8(), mip.UBits);
        EXPECT_EQ(reader.readU8(), mip.VBits);
    }
    // The spark count follows the last level directly, then 2 × 8 = 16 bytes of sparks.
    EXPECT_EQ(reader.readCompactIndex(), 2);
    std::array<uint8_t, 16> sparks{};
    reader.readBytes(sparks.data(), sparks.size());
    EXPECT_EQ(sparks[15], 9);

    // The linker finds the package by name, so the path must be known before it is asked for.
    objects::setPackagePath(Name("Saved"), file);
    Linker* linker = objects::loadPackageLinker(Name("Saved"));
    ASSERT_NE(linker, nullptr);
    auto loaded = [&](int32_t index) {
        UObject* object = linker->objectAt(index);
        // The object is loaded explicitly before its fields are compared.
        objects::ensureLoaded(object);
        return object;
    };
    auto* palette2 = dynamic_cast<UPalette*>(loaded(2));
    auto* stone2 = dynamic_cast<UTexture*>(loaded(3));
    auto* font2 = dynamic_cast<UFont*>(loaded(4));
    ASSERT_TRUE(palette2 && stone2 && font2);
    EXPECT_EQ(palette2->colors, palette->colors);
    ASSERT_EQ(stone2->mips.size(), stone->mips.size());
    for (size_t i = 0; i < stone->mips.size(); ++i) {
        EXPECT_EQ(stone2->mips[i].data, stone->mips[i].data);
        EXPECT_EQ(stone2->mips[i].USize, stone->mips[i].USize);
        EXPECT_EQ(stone2->mips[i].VBits, stone->mips[i].VBits);
    }
    ASSERT_EQ(font2->pages.size(), 1u);
    // The very same object as export 3, not an equal copy: the reference inside the page has to
    // resolve within the package.
    EXPECT_EQ(font2->pages[0].texture, stone2);
    EXPECT_EQ(font2->pages[0].glyphs.size(), 3u);
    EXPECT_EQ(font2->codePairs, font->codePairs);
    EXPECT_EQ(font2->codePairsValue, 5u);
}

} // namespace
} // namespace vc::test
