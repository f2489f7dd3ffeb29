// The ScriptedTexture update on the GL texture cache: the notify actor's
// RenderTexture event draws once per level time, and the upload shows it.

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/natives/scripted_texture_natives.h"
#include "engine/render/gl/gl_texture_cache.h"
#include "engine/vm/startup.h"
#include "tests/render/gl/texture_fixture.h"

#include <cstring>
#include <functional>
#include <vector>

namespace vc::test {
namespace {

// Starts the engine on the game data because the update runs a script event on an actor. It
// derives from GLTest directly and borrows the static helpers of TextureGLTest, so both test kinds
// build textures the same way.
class ScriptedTextureGLTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // A skip or fatal failure in the base SetUp does not stop this function by itself, so it
        // returns before starting the engine. The test body checks for the skip again.
        if (IsSkipped() || HasFatalFailure()) return;
        ::testing::internal::CaptureStderr();
        startEngine(KELVOX_GL_GAME_DATA);
        ::testing::internal::GetCapturedStderr();
    }
    static UObject* make(const char* cls, const char* name) {
        return objects::constructObject(objects::findClass(cls), objects::findOrCreatePackage(Name("Scripted")),
                                        Name(name), 0);
    }
    static UTexture* p8(const char* cls, const char* name, UPalette* palette, uint32_t w, uint32_t h,
                        std::vector<uint8_t> data) {
        UTexture* texture = TextureGLTest::makeTexture(cls, name);
        TextureGLTest::set<UObject*>(texture, "Palette", palette);
        texture->mips.push_back({.USize = w, .VSize = h, .data = std::move(data)});
        return texture;
    }
    // Copies raw bytes from the property's storage, so T must have the property's exact type and
    // size, such as int32_t for RenderCount. The name must exist on the object, as nothing is
    // checked.
    template <typename T> static T get(UObject* object, const char* property) {
        T value{};
        std::memcpy(&value, object->propertyValue(Name(property), 0), sizeof value);
        return value;
    }
    static Rgba colour(uint8_t index) {
        Rgba c = TextureGLTest::paletteColour(index);
        c[3] = 255;
        return c;
    }
};

TEST_F(ScriptedTextureGLTest, RenderTextureDrawsOncePerLevelTime) {
    if (IsSkipped()) return;
    using T = TextureGLTest;
    UPalette* palette = T::makePalette("ScreenPalette");
    // The backdrop's index 20 is the screen palette's colour 40.
    UPalette* backdropPalette = T::makePalette("BackdropPalette");
    // The two palettes share this colour under different indices. Copying index 20 unchanged would
    // show the screen palette's colour 20, so seeing colour 40 proves that the backdrop was
    // remapped by colour.
    backdropPalette->colors[20] = palette->colors[40];
    // The screen starts filled with index 3, which none of the expected texels use, so an area
    // left undrawn would be noticed.
    UTexture* screen = p8("Engine.ScriptedTexture", "Screen", palette, 4, 2, std::vector<uint8_t>(8, 3));
    UTexture* tile = p8("Engine.Texture", "Tile", palette, 2, 2, {10, 11, 12, 13});
    UTexture* backdrop = p8("Engine.Texture", "Backdrop", backdropPalette, 4, 2, std::vector<uint8_t>(8, 20));
    UObject* painter = make("EngineTest.ScriptedTextureActor", "Painter");
    UObject* level = make("Engine.LevelInfo", "Level");
    ASSERT_NE(painter, nullptr);
    ASSERT_NE(level, nullptr);
    T::set<UObject*>(painter, "Level", level);
    T::set<float>(level, "TimeSeconds", 1.0f);
    for (const char* name : {"XL", "YL", "UL", "VL"}) T::set<float>(painter, name, 2.0f);
    T::set<UObject*>(painter, "Tex", tile);
    T::set<UObject*>(screen, "NotifyActor", painter);
    T::set<UObject*>(screen, "SourceTexture", backdrop);

    GLTextureCache cache;
    const GLTextureRecord* record = cache.textureFor(screen);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(cache.textureFor(screen), record);
    EXPECT_EQ(get<int32_t>(painter, "RenderCount"), 1) << "once within one level time";
    EXPECT_EQ(get<float>(screen, "LocalTime"), 1.0f);
    std::vector<uint8_t> image = T::texels(record->glTexture);
    // The tile on the left, the backdrop through the remap on the right.
    EXPECT_EQ(T::texel(image, 0), colour(10));
    EXPECT_EQ(T::texel(image, 1), colour(11));
    // Rows are four texels wide, so texel 5 is column 1 of row 1 and shows the tile's last index,
    // 13. Texels 2 and 7 lie right of the 2 x 2 tile.
    EXPECT_EQ(T::texel(image, 5), colour(13));
    EXPECT_EQ(T::texel(image, 2), colour(40));
    EXPECT_EQ(T::texel(image, 7), colour(40));

    tile->mips[0].data = {14, 14, 14, 14};
    // No beginFrame is called, so it is the level's TimeSeconds, compared with the LocalTime left
    // by the last draw, that allows another one.
    T::set<float>(level, "TimeSeconds", 2.0f);
    EXPECT_EQ(cache.textureFor(screen), record);
    EXPECT_EQ(get<int32_t>(painter, "RenderCount"), 2) << "a new level time draws again";
    image = T::texels(record->glTexture);
    EXPECT_EQ(T::texel(image, 4), colour(14));

    // No update: a notify actor pending kill, none, one that is no actor, or no target.
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    UObject* notAnActor = T::makePalette("NotAnActor");
    const Case cases[] = {
        {"pending kill", [&] { painter->pendingKill = true; }},
        {"no notify actor", [&] { T::set<UObject*>(screen, "NotifyActor", nullptr); }},
        {"not an actor", [&] { T::set<UObject*>(screen, "NotifyActor", notAnActor); }},
        {"no target", [&] { T::set<uint8_t>(screen, "Format", uint8_t(TextureFormat::RGBA8)); }},
        {"no mip", [&] { screen->mips.clear(); }},
    };
    float time = 3.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back what an earlier case changed, so that only the current arrangement can be the
        // reason for refusing the update.
        painter->pendingKill = false;
        T::set<UObject*>(screen, "NotifyActor", painter);
        T::set<uint8_t>(screen, "Format", uint8_t(TextureFormat::P8));
        if (screen->mips.empty()) screen->mips.push_back({.USize = 4, .VSize = 2, .data = std::vector<uint8_t>(8)});
        // Times run from 4 upwards and never equal the stored 2.0, so a refusal cannot be mistaken
        // for a second call within one level time.
        T::set<float>(level, "TimeSeconds", time += 1.0f);
        c.arrange();
        EXPECT_FALSE(updateScriptedTexture(screen));
        EXPECT_EQ(get<int32_t>(painter, "RenderCount"), 2);
        // A refused update leaves LocalTime at the last real draw as well as skipping the event,
        // so the refusal does not use up that level time.
        EXPECT_EQ(get<float>(screen, "LocalTime"), 2.0f);
    }
}

} // namespace
} // namespace vc::test
