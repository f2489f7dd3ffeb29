// The kit's asset packages as the build imports them from content/: each
// texture, sound, font and mesh is there with the size, format, frames and
// sequences its source gives, and a failed import fails the content tool
// with the line that failed.

#include "tests/kit/kit_fixture.h"

#include "engine/audio/decoded_sound.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/property.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/startup.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace vc::test {
namespace {

namespace fs = std::filesystem;

// Loads the built packages into a running engine and compares their textures, sounds, fonts and
// meshes with fixed tables and, for sounds and meshes, with the source files. The fixture starts
// the engine once for the suite and opens the package linkers; its tests then reach objects by
// path through find and their script properties by name through property, flag and reference. Two
// tests stand outside the fixture: one compares the sources with their generator's output, the
// other changes a line in a copy of them, runs the content tool and reads its log.
const char* const kAssetPackages[] = {"KitTextures", "KitSounds", "KitFonts", "KitModels"};

class KitAssets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        startEngine(kitDir().string());
        for (const char* package : kAssetPackages) {
            // Opened up front, so a package that doesn't load is reported here by name, ahead of
            // the lookups that depend on it.
            Linker* linker = objects::loadPackageLinker(Name(package));
            ASSERT_NE(linker, nullptr) << package;
        }
    }

    // Records a failure and returns null when the path loads nothing or an object of another
    // class. A function with a result can't use ASSERT, so the callers do that on what they get.
    template <typename T> static T* find(const std::string& path) {
        UObject* object = objects::loadObject(path, nullptr);
        EXPECT_NE(object, nullptr) << path;
        auto* typed = dynamic_cast<T*>(object);
        // A null object passes here, as the check above has reported it; the message is built only
        // on failure, so it doesn't read the class of a null object.
        EXPECT_TRUE(!object || typed) << path << " is a " << object->objectClass->name.toString();
        return typed;
    }

    // Looks the property up in the object's own class. A missing name records a failure and gives
    // null, which flag turns into false and reference into null.
    static const UProperty* property(const UObject* object, const char* name) {
        const UProperty* found = object->objectClass->findProperty(Name(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static bool flag(const UObject* object, const char* name) {
        const UProperty* found = property(object, name);
        return found && readBoolField(object, found->offset);
    }
    static UObject* reference(const UObject* object, const char* name) {
        const UProperty* found = property(object, name);
        return found ? readField<UObject*>(object, found->offset) : nullptr;
    }
};

TEST_F(KitAssets, TexturesHaveTheirSizesMipsAndMasks) {
    struct Expected {
        const char* path;
        uint32_t width, height;
        size_t mips;
        bool masked;
    };
    // A full chain halves the longer side down to 1: 128 gives 8 levels (128, 64, 32, 16, 8, 4, 2,
    // 1) and 256 x 128 gives 9. The Hud textures have a single level.
    const Expected table[] = {
        {"KitTextures.Walls.Brick", 128, 128, 8, false},  {"KitTextures.Walls.Grate", 64, 64, 7, true},
        {"KitTextures.Floors.Tiles", 128, 128, 8, false}, {"KitTextures.Ceilings.Panel", 128, 128, 8, false},
        {"KitTextures.Trim.Metal", 64, 64, 7, false},     {"KitTextures.Sky.Clouds", 256, 128, 9, false},
        {"KitTextures.Skins.Crate", 128, 128, 8, false},  {"KitTextures.Skins.Weapon", 128, 128, 8, false},
        {"KitTextures.Skins.Pickup", 128, 128, 8, false}, {"KitTextures.Skins.Player", 128, 128, 8, false},
        {"KitTextures.Hud.Icons", 128, 128, 1, true},     {"KitTextures.Hud.Crosshair", 64, 64, 1, true},
        {"KitTextures.Anim.Glow0", 64, 64, 7, false},     {"KitTextures.Anim.Glow3", 64, 64, 7, false},
        {"KitTextures.Decals.Scorch", 64, 64, 7, false},   {"KitTextures.Hud.Fade", 64, 4, 1, false},
        {"KitTextures.Skins.PickupHealth", 128, 128, 8, false},
        {"KitTextures.Skins.PickupAmmo", 128, 128, 8, false},
        {"KitTextures.Skins.PickupWeapon", 128, 128, 8, false},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.path);
        UTexture* texture = find<UTexture>(e.path);
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(texture->mips.size(), e.mips);
        EXPECT_EQ(texture->mips[0].USize, e.width);
        EXPECT_EQ(texture->mips[0].VSize, e.height);
        // A full chain ends in a 1 x 1 level. With a single level the last is also the first, so
        // its whole area is expected, 64 * 4 = 256 for Fade.
        EXPECT_EQ(texture->mips.back().USize * texture->mips.back().VSize,
                  e.mips == 1 ? e.width * e.height : 1u);
        EXPECT_EQ(flag(texture, "bMasked"), e.masked);
        // The cast gives null for a null reference too, so a missing palette and an object of
        // another class both stop at the ASSERT.
        auto* palette = dynamic_cast<UPalette*>(reference(texture, "Palette"));
        ASSERT_NE(palette, nullptr);
        EXPECT_EQ(palette->colors.size(), 256u);
        // A pattern, not a flat colour: the image reached the texture.
        const std::vector<uint8_t>& pixels = texture->mips[0].data;
        // One byte per texel, an index into the palette's 256 colours.
        ASSERT_EQ(pixels.size(), size_t(e.width) * e.height);
        EXPECT_NE(std::count(pixels.begin(), pixels.end(), pixels[0]), std::ptrdiff_t(pixels.size()));
        if (e.masked) {
            EXPECT_GT(std::count(pixels.begin(), pixels.end(), 0), 0) << "no clear texel";
        }
    }
}

// In a map a texture is named without its group, as KitTextures.Brick.
TEST_F(KitAssets, TexturesAreFoundByPackageAndName) {
    for (const char* name : {"Brick", "Grate", "Tiles", "Panel", "Metal", "Clouds", "Icons", "Crosshair"}) {
        UObject* texture = objects::loadObject(std::string("KitTextures.") + name, nullptr);
        ASSERT_NE(texture, nullptr) << name;
        EXPECT_NE(dynamic_cast<UTexture*>(texture), nullptr) << name;
    }
}

TEST_F(KitAssets, GlowFramesAreChainedInALoopFromGlow0) {
    UTexture* first = find<UTexture>("KitTextures.Anim.Glow0");
    ASSERT_NE(first, nullptr);
    UObject* frame = first;
    // Four steps from Glow0 pass every frame once and come back. The ASSERT ends the walk at a
    // broken link, before the null is read.
    for (const char* next : {"Glow1", "Glow2", "Glow3", "Glow0"}) {
        frame = reference(frame, "AnimNext");
        ASSERT_NE(frame, nullptr) << "before " << next;
        EXPECT_EQ(frame->name.toString(), next);
    }
    // Compares the object itself, as another one named Glow0 would pass the name check.
    EXPECT_EQ(frame, first);
}

TEST_F(KitAssets, SoundsAreWavesOfTheirLengthAndOnlyTheHumLoops) {
    struct Expected {
        const char* name;
        double seconds;
    };
    const Expected table[] = {{"Footstep", 0.16}, {"Fire", 0.35}, {"Hit", 0.12}, {"Pickup", 0.3},
                              {"Door", 0.5},      {"Lift", 0.5},  {"Hum", 1.0}};
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        USound* sound = find<USound>(std::string("KitSounds.") + e.name);
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(sound->format.toString(), "WAV");
        std::vector<uint8_t> source = fileBytes(fs::path(KELVOX_CONTENT_SOURCE) / "KitSounds" / "Sounds" /
                                                (std::string(e.name) + ".wav"));
        EXPECT_TRUE(sound->data == source) << "the file's bytes, unchanged";
        std::shared_ptr<const audio::DecodedSound> decoded =
            audio::decodeSound(sound->data.data(), sound->data.size());
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(decoded->sampleRate, 22050u);
        EXPECT_EQ(decoded->channels, 1u);
        // The allowance of 0.01 s is about 220 frames at 22050 Hz; Footstep should have about 0.16
        // * 22050 = 3528.
        EXPECT_NEAR(decoded->duration(), e.seconds, 0.01);
        const bool hum = std::string(e.name) == "Hum";
        EXPECT_EQ(decoded->hasLoop, hum);
        // The loop covers the whole sound: loopEnd lies one past the last frame, so it equals the
        // frame count.
        if (hum) {
            EXPECT_EQ(decoded->loopStart, 0u);
            EXPECT_EQ(decoded->loopEnd, decoded->frameCount());
        }
    }
}

TEST_F(KitAssets, FontsHaveTheirGlyphs) {
    UFont* interface = find<UFont>("KitFonts.Interface");
    ASSERT_NE(interface, nullptr);
    ASSERT_EQ(interface->pages.size(), 1u);
    EXPECT_EQ(interface->charsPerPage, 256u);
    ASSERT_NE(interface->pages[0].texture, nullptr);
    EXPECT_EQ(interface->pages[0].texture->mips[0].USize, 256u);
    const Glyph* a = interface->glyph('A');
    ASSERT_NE(a, nullptr);
    EXPECT_GT(a->width, 5);
    EXPECT_EQ(a->height, 17);
    EXPECT_EQ(interface->glyph('W')->height, a->height);
    EXPECT_GT(interface->glyph('W')->width, interface->glyph('i')->width) << "proportional";

    UFont* grid = find<UFont>("KitFonts.Grid");
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->pages.size(), 1u);
    // Space and ~ are the ends of the printable ASCII range; with two letters of different shape
    // between them, equal sizes show a fixed cell of 8 x 14.
    for (uint32_t code : {uint32_t(' '), uint32_t('A'), uint32_t('z'), uint32_t('~')}) {
        const Glyph* g = grid->glyph(code);
        ASSERT_NE(g, nullptr) << code;
        EXPECT_EQ(g->width, 8) << code;
        EXPECT_EQ(g->height, 14) << code;
    }
    // The grid lines were turned clear.
    const std::vector<uint8_t>& pixels = grid->pages[0].texture->mips[0].data;
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 255), 0);
}

TEST_F(KitAssets, MeshesHaveTheirFramesSequencesAndSkins) {
    struct Expected {
        const char* name;
        int32_t frames;
        std::vector<std::tuple<std::string, int32_t, int32_t>> sequences;
        const char* skin;
    };
    // A sequence is its name, first frame and frame count. The sequences follow one another
    // without a gap and fill the mesh: for Player 0 + 2 = 2, 2 + 8 = 10, 10 + 2 = 12 and 12 + 8 =
    // 20, its frame count.
    const Expected table[] = {
        {"Weapon", 10, {{"Idle", 0, 4}, {"Fire", 4, 6}}, "Weapon"},
        {"Pickup", 16, {{"Spin", 0, 16}}, "Pickup"},
        {"Crate", 1, {{"Still", 0, 1}}, "Crate"},
        {"Player", 20, {{"Stand", 0, 2}, {"Run", 2, 8}, {"Fire", 10, 2}, {"Die", 12, 8}}, "Player"},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        ULodMesh* mesh = find<ULodMesh>(std::string("KitModels.") + e.name);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->frameCount, e.frames);
        EXPECT_GT(mesh->frameVertexCount, 0);
        // One array holds the vertices of all frames, so the 10 frames of Weapon take ten times
        // its frameVertexCount.
        EXPECT_EQ(mesh->vertices.size(), size_t(mesh->frameCount) * size_t(mesh->frameVertexCount));
        // Every triangle of the source file is drawn at full detail.
        std::vector<uint8_t> data = fileBytes(fs::path(KELVOX_CONTENT_SOURCE) / "KitModels" / "Models" /
                                              (std::string(e.name) + "_d.3d"));
        ASSERT_GE(data.size(), 48u);
        // The file starts with its triangle count in two bytes, low byte first: 44 and 1 would
        // give 44 + 256 = 300. The ASSERT above keeps both reads inside the data.
        EXPECT_EQ(mesh->buildTriangles().size(), size_t(data[0] | data[1] << 8));
        ASSERT_EQ(mesh->sequences.size(), e.sequences.size());
        for (size_t i = 0; i < e.sequences.size(); ++i) {
            const auto& [name, start, count] = e.sequences[i];
            EXPECT_EQ(mesh->sequences[i].name.toString(), name);
            EXPECT_EQ(mesh->sequences[i].startFrame, start) << name;
            EXPECT_EQ(mesh->sequences[i].frameCount, count) << name;
        }
        EXPECT_FLOAT_EQ(mesh->scale.X, 0.25f);
        ASSERT_EQ(mesh->textures.size(), 1u);
        ASSERT_NE(mesh->textures[0], nullptr);
        EXPECT_EQ(mesh->textures[0]->name.toString(), e.skin);
        EXPECT_EQ(mesh->textures[0]->outer->name.toString(), "Skins");
    }
}

// The committed asset sources are what their generator writes, byte for byte.
TEST(KitAssetSources, AreTheGeneratorsOutput) {
    const auto files = generatorOutput("tools/make_kit_assets.py");
    for (const auto& [relative, same] : files)
        EXPECT_TRUE(same) << relative
                          << (*relative.begin() == "KitFonts"
                                  ? ": its glyphs are drawn from the installed Liberation fonts "
                                    "(fonts-liberation2), and another version of them draws other glyphs"
                                  : "");
    // The loop passes on an empty list, so this count is what catches a file too few or too many.
    EXPECT_EQ(files.size(), 42u);
}

// Copies the content sources into the sandbox, with `from` replaced by `to` in one class source.
fs::path contentWith(const fs::path& source, const std::string& from, const std::string& to) {
    fs::path content = sandboxDir() / "content";
    // Without an overwrite option the copy fails on a file that already exists, so the caller has
    // to remove the content folder first.
    fs::copy(KELVOX_CONTENT_SOURCE, content, fs::copy_options::recursive);
    fs::path file = content / source;
    std::vector<uint8_t> bytes = fileBytes(file);
    std::string text(bytes.begin(), bytes.end());
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // Replaces the first occurrence only. The test for npos is needed because replace throws on a
    // position past the end.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // the tool runs; binary mode keeps the line ends as they are.
    std::ofstream(file, std::ios::binary) << text;
    return content;
}

TEST(KitAssetImport, AFailedImportFailsTheToolNamingItsLine) {
    struct Case {
        const char* source;
        const char* from;
        const char* to;
        const char* message;
    };
    // Four ways to fail: a sound file that isn't there, a file that exists but holds a sound where
    // a texture is wanted, a sequence for a wrong mesh name, and a misspelt command.
    const Case cases[] = {
        {"KitSounds/Classes/KitSoundImports.vsc", "Sounds\\Door.wav", "Sounds\\Gone.wav", "Gone.wav"},
        {"KitTextures/Classes/KitTextureImports.vsc", "FILE=..\\Textures\\Tiles.pcx",
         "FILE=..\\..\\KitSounds\\Sounds\\Door.wav", "Import texture Tiles"},
        {"KitModels/Classes/KitModelImports.vsc", "MESH SEQUENCE MESH=Crate", "MESH SEQUENCE MESH=Crates",
         "Bad MESH SEQUENCE"},
        {"KitSounds/Classes/KitSoundImports.vsc", "AUDIO IMPORT NAME=Hit", "AUDIO IMPROT NAME=Hit",
         "no asset command takes this line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        // Every case starts from fresh sources, so the edit of the case before can't cause this
        // failure.
        fs::remove_all(sandboxDir() / "content");
        fs::path content = contentWith(c.source, c.from, c.to);
        fs::path out = sandboxDir() / "out";
        // The old output goes too, so the log read below comes from this run.
        fs::remove_all(out);
        EXPECT_FALSE(runContentTool(content, out));
        std::string log = toolLog(out);
        // The file and line of the #exec line, the line, and what went wrong.
        std::vector<uint8_t> bytes = fileBytes(content / c.source);
        std::string text(bytes.begin(), bytes.end());
        size_t line =
            1 + size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(text.find(c.to)), '\n'));
        std::string place = (content / c.source).string() + "(" + std::to_string(line) + "): Error, #exec ";
        EXPECT_NE(log.find(place), std::string::npos) << place << "\n" << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

} // namespace
} // namespace vc::test
