/*
 * Exercises GLTextureCache against a real GL context by building engine textures, asking the cache
 * for records, then reading texels and sampler parameters back from GL. Ordinary lookups fill
 * `textures`, while masked lookups add a second record in `maskedTextures` only when the texture
 * needs a different upload. Animation and procedural state depend on the time given to beginFrame,
 * so tests that use them step that time before looking up again. Several tests also inspect the
 * cache's maps directly, because a null result alone does not tell a remembered failure from a
 * texture that was never seen.
 */
#include "engine/core/erasure.h"
#include "engine/render/gl/gl_texture_cache.h"
#include "tests/render/gl/texture_fixture.h"

#include <epoxy/gl.h>

#include <memory>

namespace vc::test {
namespace {

using TextureCacheGLTest = TextureGLTest;

TEST_F(TextureCacheGLTest, StaticTexturesUploadOnceAndIncompleteOnesStayNull) {
    GLTextureCache cache;
    UTexture* wall = rgbaTexture("Wall", {{2, 2}}, {200, 100, 50, 255});
    const GLTextureRecord* record = cache.textureFor(wall);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(texel(texels(record->glTexture), 3), (Rgba{200, 100, 50, 255}));
    // Overwriting the source bytes after the upload makes a second upload visible: if the cache
    // read the mip again, texel 3 would turn to 7s instead of keeping 200, 100, 50.
    wall->mips[0].data.assign(wall->mips[0].data.size(), 7);
    EXPECT_EQ(cache.textureFor(wall), record);
    EXPECT_EQ(texel(texels(record->glTexture), 3), (Rgba{200, 100, 50, 255})) << "uploaded once";

    UTexture* shortData = rgbaTexture("Short", {{4, 4}});
    // A 4 x 4 RGBA level needs 64 bytes, so 15 cannot fill it.
    shortData->mips[0].data.resize(15);
    EXPECT_EQ(cache.textureFor(shortData), nullptr);
    EXPECT_EQ(cache.textureFor(shortData), nullptr);
    // The failure is remembered as an entry whose GL name is 0. Code that walks the map must
    // therefore expect records without a GL texture, although textureFor answers null for them.
    ASSERT_TRUE(cache.textures.contains(shortData));
    EXPECT_EQ(cache.textures.at(shortData).glTexture, 0u);
    EXPECT_EQ(cache.textureFor(nullptr), nullptr);
}

TEST_F(TextureCacheGLTest, PaletteIndexZeroIsTransparentAndTheMaskedVariantBlack) {
    GLTextureCache cache;
    // The indices 0 to 3 lie in one row, so texel i shows palette entry i. That makes texel 0 the
    // transparent case and texel 2 an ordinary one.
    UTexture* grate = p8Texture("Grate", {{4, 1}}, {0, 1, 2, 3});
    const GLTextureRecord* plain = cache.textureFor(grate);
    const GLTextureRecord* masked = cache.maskedTextureFor(grate);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(masked, nullptr);
    EXPECT_NE(plain, masked);
    EXPECT_FALSE(plain->masked);
    EXPECT_TRUE(masked->masked);
    auto plainTexels = texels(plain->glTexture), maskedTexels = texels(masked->glTexture);
    Rgba zero = paletteColour(0), two = paletteColour(2);
    // The plain upload clears only the alpha of index 0 and keeps its palette colour, while the
    // masked upload below clears the colour as well. Other indices are opaque and equal in both.
    EXPECT_EQ(texel(plainTexels, 0), (Rgba{zero[0], zero[1], zero[2], 0}));
    EXPECT_EQ(texel(plainTexels, 2), (Rgba{two[0], two[1], two[2], 255}));
    EXPECT_EQ(texel(maskedTexels, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(texel(maskedTexels, 2), (Rgba{two[0], two[1], two[2], 255}));
    EXPECT_EQ(cache.maskedTextureFor(grate), masked);

    // Textures that need no variant answer their ordinary record.
    UTexture* alreadyMasked = p8Texture("Fence", {{2, 2}}, {}, true);
    UTexture* rgba = rgbaTexture("Glass", {{2, 2}});
    UTexture* fire = makeTexture("Fire.FireTexture", "Flame");
    // The fire texture has no mips of its own here, so its image has to come from this source: 2 x
    // 2 texels of four bytes make the 16 bytes assigned.
    cache.proceduralSource = [](UTexture*, std::vector<uint8_t>& rgbaOut, int32_t& w, int32_t& h, double) {
        rgbaOut.assign(16, 255), w = 2, h = 2;
        return true;
    };
    for (UTexture* texture : {alreadyMasked, rgba, fire}) {
        SCOPED_TRACE(texture->name.toString());
        const GLTextureRecord* own = cache.textureFor(texture);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(cache.maskedTextureFor(texture), own);
    }
    // Only the grate earned a second record. The three textures in the loop were answered from
    // `textures` and must leave nothing behind in the masked map.
    EXPECT_TRUE(cache.maskedTextures.size() == 1);
    EXPECT_EQ(cache.maskedTextureFor(nullptr), nullptr);
}

TEST_F(TextureCacheGLTest, MipChainsEndAtTheFirstUnusableLevel) {
    struct Case {
        const char* name;
        UTexture* texture;
        int mipCount; // 0: null
    };
    // Each level must halve the one before. After 8 x 8 and 4 x 4 the next should be 2 x 2, so 3 x
    // 2 ends the chain at two levels and the valid-looking 1 x 1 behind it is not reached.
    UTexture* wrongThird = p8Texture("WrongThird", {{8, 8}, {4, 4}, {3, 2}, {1, 1}});
    // Here the sizes 2 x 1 and 1 x 1 are both right, but nothing can follow 1 x 1, so the repeated
    // level is ignored and the count stays at two.
    UTexture* afterOne = p8Texture("AfterOne", {{2, 1}, {1, 1}, {1, 1}});
    UTexture* badSecond = rgbaTexture("BadSecond", {{4, 4}, {2, 2}, {1, 1}});
    // The 2 x 2 level needs 16 bytes and keeps 3. Its size still fits the chain, so it is the data
    // that stops the upload after the first level.
    badSecond->mips[1].data.resize(3);
    // Enough bytes for the data check (two per texel... of four texels) but not for one DXT1 block.
    UTexture* badFirst = makeTexture("Engine.Texture", "BadFirst");
    set<uint8_t>(badFirst, "Format", uint8_t(TextureFormat::DXT1));
    // A DXT1 block takes eight bytes even when the level is smaller than 4 x 4, so these two bytes
    // cannot be decoded. With no first level there is nothing to upload and the lookup gives null.
    badFirst->mips.push_back({.USize = 2, .VSize = 2, .data = std::vector<uint8_t>(2)});
    const Case cases[] = {{"wrong third size", wrongThird, 2},
                          {"stops after 1 x 1", afterOne, 2},
                          {"second level fails to decode", badSecond, 1},
                          {"first level fails to decode", badFirst, 0}};
    GLTextureCache cache;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const GLTextureRecord* record = cache.textureFor(item.texture);
        if (item.mipCount == 0) {
            EXPECT_EQ(record, nullptr);
            EXPECT_EQ(cache.textures.at(item.texture).glTexture, 0u);
            continue;
        }
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->mipCount, item.mipCount);
        // GL_TEXTURE_MAX_LEVEL is a zero-based index, hence the minus one. It has to match a
        // shortened chain, since GL treats a mipmapped texture as incomplete when levels up to
        // that limit are absent.
        EXPECT_EQ(parameter(record->glTexture, GL_TEXTURE_MAX_LEVEL), item.mipCount - 1);
        EXPECT_EQ(record->width, item.texture->mips[0].USize);
    }
    // The second level of a palette chain is its own data, decoded.
    const GLTextureRecord* record = cache.textureFor(wrongThird);
    // Texel 5 is compared with the index stored in the second mip itself, which would expose a
    // level generated from the first one. The expected alpha of 255 relies on that index not being
    // 0.
    Rgba second = paletteColour(wrongThird->mips[1].data[5]);
    EXPECT_EQ(texel(texels(record->glTexture, 1), 5), (Rgba{second[0], second[1], second[2], 255}));
}

TEST_F(TextureCacheGLTest, CompressedMipsUploadWhenAskedForAndTheSwitchReuploads) {
    GLTextureCache cache;
    UTexture* rock = p8Texture("Rock", {{4, 4}, {2, 2}, {1, 1}});
    const Rgba blue = {0, 0, 255, 255};
    // The compressed levels are solid blue while the palette levels are not, so a single texel
    // tells which of the two sources was uploaded.
    addCompressedMips(*rock, {{4, 4}, {2, 2}, {1, 1}}, blue);
    const GLTextureRecord* before = cache.textureFor(rock);
    ASSERT_NE(before, nullptr);
    Rgba own = paletteColour(rock->mips[0].data[0]);
    EXPECT_EQ(texel(texels(before->glTexture), 0), (Rgba{own[0], own[1], own[2], 255}));

    // Switching empties the map, so `before` must not be read from here on. The expected colour
    // `own` was copied from the texture's palette beforehand and stays usable.
    cache.setUseS3TC(true);
    EXPECT_TRUE(cache.textures.empty()) << "switching clears";
    const GLTextureRecord* after = cache.textureFor(rock);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->mipCount, 3);
    // Levels 0 and 2 are the ends of the three-level chain, which shows that the smallest level
    // also came from the compressed data and not from the palette mips.
    for (int level : {0, 2}) EXPECT_EQ(texel(texels(after->glTexture, level), 0), blue) << level;

    // Masked: the transparent texels of a DXT1 level are black.
    UTexture* leaves = p8Texture("Leaves", {{4, 4}}, {}, true);
    set<uint8_t>(leaves, "CompFormat", uint8_t(TextureFormat::DXT1));
    leaves->compressedMips.push_back(transparentDxt1(4, 4));
    const GLTextureRecord* masked = cache.textureFor(leaves);
    ASSERT_NE(masked, nullptr);
    EXPECT_EQ(texel(texels(masked->glTexture), 6), (Rgba{0, 0, 0, 0}));

    // Setting the value it already has must not clear the cache, otherwise repeating an option
    // would force all textures to upload again. The same record pointer as before is the evidence.
    cache.setUseS3TC(true);
    EXPECT_EQ(cache.textureFor(rock), after) << "an unchanged option keeps the cache";
    cache.setUseS3TC(false);
    const GLTextureRecord* again = cache.textureFor(rock);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(texel(texels(again->glTexture), 0), (Rgba{own[0], own[1], own[2], 255}));
}

TEST_F(TextureCacheGLTest, SamplingFollowsFilteringAndMipCount) {
    GLTextureCache cache;
    struct Case {
        const char* name;
        bool noSmooth;
        int levels;
        GLint minify;
        GLint magnify;
        bool anisotropic;
    };
    const Case cases[] = {
        {"unfiltered single", true, 1, GL_NEAREST, GL_NEAREST, false},
        {"unfiltered mipmapped", true, 2, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, false},
        {"filtered single", false, 1, GL_LINEAR, GL_LINEAR, false},
        {"filtered mipmapped", false, 2, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, true},
    };
    // Asking for twice the supported anisotropy checks the clamp: the stored value must equal the
    // maximum, not the request.
    cache.setFiltering(true, 2.0f * cache.maxAnisotropy);
    EXPECT_EQ(cache.anisotropy, cache.maxAnisotropy);
    std::vector<const GLTextureRecord*> records;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        std::vector<std::array<uint32_t, 2>> levels = {{2, 2}, {1, 1}};
        // Resizing to one entry drops the 1 x 1 level, so the same list serves both the single and
        // the mipmapped cases.
        levels.resize(size_t(item.levels));
        UTexture* texture = rgbaTexture(item.name, levels);
        set<uint32_t>(texture, "bNoSmooth", item.noSmooth ? 1u : 0u);
        const GLTextureRecord* record = cache.textureFor(texture);
        ASSERT_NE(record, nullptr);
        records.push_back(record);
        EXPECT_EQ(record->filtered, !item.noSmooth);
        EXPECT_EQ(parameter(record->glTexture, GL_TEXTURE_MIN_FILTER), item.minify);
        EXPECT_EQ(parameter(record->glTexture, GL_TEXTURE_MAG_FILTER), item.magnify);
        EXPECT_EQ(parameter(record->glTexture, GL_TEXTURE_WRAP_S), GL_REPEAT);
        EXPECT_EQ(parameter(record->glTexture, GL_TEXTURE_WRAP_T), GL_REPEAT);
        EXPECT_EQ(parameter(record->glTexture, GL_TEXTURE_MAX_LEVEL), item.levels - 1);
        // The anisotropy parameter belongs to an extension, and querying it without support is a
        // GL error, so the check runs only when the cache found it.
        if (cache.anisotropic) {
            EXPECT_EQ(floatParameter(record->glTexture, GL_TEXTURE_MAX_ANISOTROPY_EXT),
                      item.anisotropic ? cache.maxAnisotropy : 1.0f);
        }
    }
    // Index 3 is the "filtered mipmapped" case, the only one of the four whose sampling depends on
    // both the trilinear and the anisotropy settings.
    const uint32_t filteredMips = records[3]->glTexture;

    // An unchanged call touches no texture.
    glBindTexture(GL_TEXTURE_2D, filteredMips);
    // GL_NEAREST is planted behind the cache's back as a marker. The next call asks for three
    // times the maximum, which clamps to the value already in force, so no parameter is written
    // and the marker survives.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    cache.setFiltering(true, 3.0f * cache.maxAnisotropy);
    EXPECT_EQ(parameter(filteredMips, GL_TEXTURE_MIN_FILTER), GL_NEAREST);

    // A change reaches the records of both maps.
    UTexture* grate = p8Texture("Grate", {{2, 2}, {1, 1}});
    const GLTextureRecord* masked = cache.maskedTextureFor(grate);
    ASSERT_NE(masked, nullptr);
    glBindTexture(GL_TEXTURE_2D, masked->glTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // With the first argument false, filtered mipmapped textures take the nearest mip level
    // instead of blending two. Both planted GL_NEAREST values must be overwritten, one in each
    // map.
    cache.setFiltering(false, 1.0f);
    EXPECT_EQ(parameter(filteredMips, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
    EXPECT_EQ(parameter(masked->glTexture, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
    if (cache.anisotropic) {
        EXPECT_EQ(floatParameter(filteredMips, GL_TEXTURE_MAX_ANISOTROPY_EXT), 1.0f);
    }
}

// The procedural double: an image of the asked size and colour, or none.
struct ProceduralDouble {
    // Counts calls to the source, which is how a test tells a refresh from a lookup that was
    // answered from the cache.
    int calls = 0;
    int32_t size = 4;
    uint8_t shade = 10;
    // Becomes the source's return value. When false, the buffer is still filled, so a test can
    // prove that the cache ignores those pixels.
    bool fresh = true;
    void install(GLTextureCache& cache) {
        // The lambda keeps a pointer to this double, so it must stay alive and in place for as
        // long as the cache may ask for procedural images.
        cache.proceduralSource = [this](UTexture*, std::vector<uint8_t>& rgba, int32_t& w, int32_t& h, double) {
            ++calls;
            w = h = size;
            rgba.assign(size_t(size) * size_t(size) * 4, shade);
            return fresh;
        };
    }
};

TEST_F(TextureCacheGLTest, DynamicTexturesRefreshOncePerFrame) {
    GLTextureCache cache;
    ProceduralDouble source;
    source.install(cache);
    UTexture* fire = makeTexture("Fire.FireTexture", "Flame");
    cache.beginFrame(1.0);
    const GLTextureRecord* record = cache.textureFor(fire);
    // Repeated lookups before the next beginFrame must not run the source again, so four lookups
    // in total leave the count at one.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cache.textureFor(fire), record);
    EXPECT_EQ(source.calls, 1);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->dynamic);
    EXPECT_TRUE(record->filtered);
    EXPECT_EQ(record->mipCount, 1);
    const uint32_t name = record->glTexture;

    source.shade = 20;
    cache.beginFrame(2.0);
    EXPECT_EQ(cache.textureFor(fire), record);
    EXPECT_EQ(source.calls, 2);
    EXPECT_EQ(record->glTexture, name) << "same size: updated in place";
    EXPECT_EQ(texel(texels(name), 0), (Rgba{20, 20, 20, 20}));

    // A new size cannot be written into the old 4 x 4 storage. The GL name is read again from the
    // record, because only a same-size refresh is expected to keep it.
    source.size = 8;
    cache.beginFrame(3.0);
    cache.textureFor(fire);
    EXPECT_EQ(record->width, 8u);
    EXPECT_EQ(levelParameter(record->glTexture, 0, GL_TEXTURE_WIDTH), 8);

    source.fresh = false;
    // Shade 30 is put into the buffer while the source reports no new image. Reading 20 afterwards
    // shows that the earlier upload was left alone.
    source.shade = 30;
    cache.beginFrame(4.0);
    EXPECT_EQ(cache.textureFor(fire), record);
    EXPECT_EQ(texel(texels(record->glTexture), 0), (Rgba{20, 20, 20, 20})) << "no new image";
}

// Until its script update exists, a scripted texture uploads its first mip once.
TEST_F(TextureCacheGLTest, ScriptedTexturesUploadTheirFirstMipDynamically) {
    GLTextureCache cache;
    UTexture* screen = makeTexture("Engine.ScriptedTexture", "Screen");
    set<uint8_t>(screen, "Format", uint8_t(TextureFormat::P8));
    set<UObject*>(screen, "Palette", makePalette("ScreenPalette"));
    screen->mips.push_back({.USize = 2, .VSize = 2, .data = {0, 4, 4, 4}});
    const GLTextureRecord* record = cache.textureFor(screen);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->dynamic);
    EXPECT_EQ(record->mipCount, 1);
    Rgba four = paletteColour(4);
    EXPECT_EQ(texel(texels(record->glTexture), 1), (Rgba{four[0], four[1], four[2], 255}));
    // The screen has no NotifyActor, so nothing is drawn on a new frame. The replaced indices must
    // not show either: texel 1 keeps colour 4 rather than turning to colour 9.
    screen->mips[0].data = {9, 9, 9, 9};
    cache.beginFrame(1.0);
    EXPECT_EQ(cache.textureFor(screen), record);
    EXPECT_EQ(texel(texels(record->glTexture), 1), (Rgba{four[0], four[1], four[2], 255}));
}

TEST_F(TextureCacheGLTest, AnimationChainsAdvanceByTheirRates) {
    struct Step {
        double time;
        int frame;
    };
    struct Case {
        const char* name;
        uint8_t primeCount;
        float maxRate;
        float minRate;
        float animationRate;
        std::vector<Step> steps;
    };
    // Without rates, a chain moves one frame for each new time: 0.5 gives frame 1, a repeated 0.5
    // stays there, and 0.8 wraps from 3 to 0. A PrimeCount of 2 adds two frames to the first move,
    // 1 + 2 = 3. At 60 per second a frame lasts about 0.0167 s, so 0.02 gives frame 1, 0.03 is
    // still frame 1 and 0.04 gives frame 2.
    const std::vector<Case> cases = {
        {"one per distinct time", 0, 0, 0, 0, {{0.5, 1}, {0.5, 1}, {0.6, 2}, {0.7, 3}, {0.8, 0}}},
        {"primed", 2, 0, 0, 0, {{0.5, 3}, {0.5, 3}, {0.6, 0}}},
        {"ten per second", 0, 10, 10, 0, {{0.05, 0}, {0.1, 1}, {0.15, 1}, {0.2, 2}, {0.25, 2}, {0.3, 3}}},
        {"animation rate", 0, 0, 0, 60, {{0.01, 0}, {0.02, 1}, {0.03, 1}, {0.04, 2}}},
    };
    int chainNumber = 0;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Chain progress lives in the cache, so a new one per case starts at the head. Within a
        // case the steps build on each other and must run in order of time.
        GLTextureCache cache;
        cache.setAnimationRate(item.animationRate);
        std::vector<UTexture*> frames;
        for (int i = 0; i < 4; ++i)
            frames.push_back(rgbaTexture("Frame" + std::to_string(chainNumber) + "_" + std::to_string(i), {{1, 1}}));
        ++chainNumber;
        for (int i = 0; i < 3; ++i) set<UObject*>(frames[size_t(i)], "AnimNext", frames[size_t(i) + 1]);
        // The last frame names something that is no texture: back to the head.
        set<UObject*>(frames[3], "AnimNext", makePalette("NotAFrame" + std::to_string(chainNumber)));
        // The count and rates are set on the head alone, which is also the texture passed to
        // animationFrameOf.
        set<uint8_t>(frames[0], "PrimeCount", item.primeCount);
        set<float>(frames[0], "MaxFrameRate", item.maxRate);
        set<float>(frames[0], "MinFrameRate", item.minRate);
        for (const Step& step : item.steps) {
            cache.beginFrame(step.time);
            EXPECT_EQ(cache.animationFrameOf(frames[0]), frames[size_t(step.frame)]) << step.time;
        }
    }
    GLTextureCache cache;
    UTexture* still = rgbaTexture("Still", {{1, 1}});
    cache.beginFrame(1.0);
    EXPECT_EQ(cache.animationFrameOf(still), still);
    EXPECT_EQ(cache.animationFrameOf(nullptr), nullptr);
}

TEST_F(TextureCacheGLTest, ReplacementImagesUploadWithGeneratedMips) {
    GLTextureCache cache;
    UTexture* sign = rgbaTexture("Sign", {{128, 64}});
    set<uint32_t>(sign, "bMasked", 1u);
    cache.replacements.source = [sign](UTexture* texture, DecodedImage& image) {
        if (texture != sign) return false;
        image.width = 512, image.height = 256;
        image.pixels.assign(size_t(512) * 256 * 4, 90);
        // The first texel is transparent with a colour.
        image.pixels[3] = 0;
        return true;
    };
    const GLTextureRecord* record = cache.textureFor(sign);
    ASSERT_NE(record, nullptr);
    // The record keeps the texture's own 128 x 64 although GL holds 512 x 256, so a larger
    // replacement does not change the size that users of the record see.
    EXPECT_EQ(record->width, 128u);
    EXPECT_EQ(record->height, 64u);
    // A full chain from 512 down to 1 has ten levels: 512, 256, 128, 64, 32, 16, 8, 4, 2, 1. The
    // game texture itself has a single mip.
    EXPECT_EQ(record->mipCount, 10);
    EXPECT_EQ(levelParameter(record->glTexture, 0, GL_TEXTURE_WIDTH), 512);
    EXPECT_EQ(levelParameter(record->glTexture, 9, GL_TEXTURE_WIDTH), 1) << "mips generated";
    EXPECT_EQ(parameter(record->glTexture, GL_TEXTURE_MAX_LEVEL), 9);
    auto image = texels(record->glTexture);
    // The source gave this texel colour 90 with alpha 0. Because the sign is masked, the colour is
    // cleared too, while texel 1 with alpha 90 passes through unchanged.
    EXPECT_EQ(texel(image, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(texel(image, 1), (Rgba{90, 90, 90, 90}));
}

// Sizes beyond the context's limit are refused before the driver sees them.
TEST_F(TextureCacheGLTest, ImagesLargerThanTheContextAllowsAreNotUploaded) {
    GLTextureCache cache;
    const uint32_t tooWide = uint32_t(cache.maxTextureSize) + 1;
    UTexture* sign = rgbaTexture("Sign", {{4, 2}}, {1, 2, 3, 255});
    cache.replacements.source = [tooWide](UTexture*, DecodedImage& image) {
        image.width = int32_t(tooWide), image.height = 1;
        // The buffer matches the stated size exactly, so the width is the only reason to refuse
        // this image.
        image.pixels.assign(size_t(tooWide) * 4, 200);
        return true;
    };
    const GLTextureRecord* record = cache.textureFor(sign);
    ASSERT_NE(record, nullptr) << "the texture's own mips upload instead";
    EXPECT_EQ(levelParameter(record->glTexture, 0, GL_TEXTURE_WIDTH), 4);
    EXPECT_EQ(texel(texels(record->glTexture), 0), (Rgba{1, 2, 3, 255}));

    // With the source removed, the banner's own mip is the oversized one. No smaller image is left
    // to fall back on, so the lookup fails and leaves a record with GL name 0.
    cache.replacements.source = nullptr;
    UTexture* banner = rgbaTexture("Banner", {{tooWide, 1}});
    EXPECT_EQ(cache.textureFor(banner), nullptr);
    EXPECT_EQ(cache.textures.at(banner).glTexture, 0u);
}

TEST_F(TextureCacheGLTest, ErasedTexturesLeaveEveryLiveCache) {
    GLTextureCache cache;
    std::vector<UTexture*> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(rgbaTexture("Frame" + std::to_string(i), {{1, 1}}));
    set<UObject*>(frames[0], "AnimNext", frames[1]);
    set<UObject*>(frames[1], "AnimNext", frames[2]);
    UTexture* fire = makeTexture("Fire.FireTexture", "Flame");
    ProceduralDouble source;
    source.install(cache);
    cache.beginFrame(1.0);
    // One new time moves the chain to its second frame, so the animation state now points at a
    // texture that is about to be erased.
    ASSERT_EQ(cache.animationFrameOf(frames[0]), frames[1]);
    const GLTextureRecord* record = cache.textureFor(frames[1]);
    ASSERT_NE(record, nullptr);
    // The GL name is copied because the record disappears with its map entry, and glIsTexture
    // needs the name afterwards.
    const uint32_t name = record->glTexture;
    UTexture* grate = p8Texture("Grate", {{2, 2}});
    ASSERT_NE(cache.maskedTextureFor(grate), nullptr);
    ASSERT_NE(cache.textureFor(fire), nullptr);
    {
        // A cache that is gone hears of nothing.
        GLTextureCache other;
        // The second cache holds a record for the same texture and is destroyed before the
        // erasure, which must then reach only caches that still exist.
        other.textureFor(frames[1]);
    }

    // The three objects cover different state: an uploaded animation frame, a masked variant and a
    // procedural image.
    objects::eraseObjects({frames[1], grate, fire});
    EXPECT_FALSE(cache.textures.contains(frames[1]));
    EXPECT_FALSE(glIsTexture(name)) << "its GL texture deleted";
    EXPECT_TRUE(cache.maskedTextures.empty());
    EXPECT_FALSE(cache.textures.contains(fire));
    EXPECT_FALSE(cache.proceduralFrames.contains(fire));
    ASSERT_TRUE(cache.animations.contains(frames[0]));
    // The entry is keyed by the head, which is still alive, so it stays and only its pointer to
    // the erased frame is cleared. A null `current` stands for the head itself.
    EXPECT_EQ(cache.animations.at(frames[0]).current, nullptr) << "back at the head";
    EXPECT_EQ(cache.animationFrameOf(frames[0]), frames[0]);

    objects::eraseObjects({frames[0]});
    EXPECT_FALSE(cache.animations.contains(frames[0]));
}

} // namespace
} // namespace vc::test
