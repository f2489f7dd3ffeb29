/*
 * Turns engine textures into GL textures on demand and keeps a record for each, with a second map
 * for textures that are drawn masked without being marked so. Static textures are uploaded once
 * and then answered from their record, while scripted and procedural ones are refreshed as their
 * content changes. beginFrame sets the frame number and time that pace procedural updates and
 * animation, so it has to run before a frame's requests. One process-wide erase listener removes
 * destroyed objects from every live cache. Uploads put back the 2D texture binding they found.
 */
#include "engine/render/gl/gl_texture_cache.h"

#include "engine/core/class.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/render/texture_levels.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace vc {

namespace {

// Every cache alive, so that one erase listener reaches them all.
std::vector<GLTextureCache*>& liveCaches() {
    // Built on first use, so the constructors and the erase listener share one list whatever the
    // order of static initialization.
    static std::vector<GLTextureCache*> caches;
    return caches;
}

void forgetInLiveCaches(const std::unordered_set<UObject*>& gone) {
    for (GLTextureCache* cache : liveCaches()) cache->forgetErased(gone);
}

bool erased(const std::unordered_set<UObject*>& gone, const UTexture* texture) {
    // Only the address is looked up; the cast is there because the set holds non-const pointers.
    return gone.contains(const_cast<UTexture*>(texture));
}

// A script property's first element, only when the class declares it with
// this type (a damaged package may declare anything).
const uint8_t* typedProperty(const UTexture& texture, const Name& name, PropertyType type) {
    if (!texture.objectClass || !texture.values) return nullptr;
    const UProperty* property = texture.objectClass->findProperty(name);
    if (!property || property->propertyType != type || property->arrayDim < 1) return nullptr;
    return texture.values + property->offset;
}

template <typename T> T readProperty(const UTexture& texture, const Name& name, PropertyType type) {
    // A property that is missing or of another type reads as zero, so a missing rate is 0 and a
    // missing AnimNext is null.
    T value{};
    if (const uint8_t* at = typedProperty(texture, name, type)) std::memcpy(&value, at, sizeof value);
    return value;
}

const Name& animNextName() {
    static const Name name("AnimNext");
    return name;
}

// The texture AnimNext names, loaded; null when it names none.
UTexture* nextFrame(UTexture* texture) {
    auto* next = readProperty<UObject*>(*texture, animNextName(), PropertyType::ObjectProperty);
    if (!next) return nullptr;
    // The frame has to be loaded here, since its own AnimNext is read when the animation moves on.
    objects::ensureLoaded(next);
    return dynamic_cast<UTexture*>(next);
}

bool noSmooth(const UTexture& texture) {
    static const Name name("bNoSmooth");
    return readProperty<uint32_t>(texture, name, PropertyType::BoolProperty) != 0;
}

// The seconds per frame of a rate, kept between 0.01 and 100.
float periodOf(float rate) {
    // A rate of 20 gives 0.05 seconds; 0 gives 100 and 500 gives 0.01, so there is no division by
    // zero.
    return rate < 0.01f ? 100.0f : rate > 100.0f ? 0.01f : 1.0f / rate;
}

GLuint boundTexture() {
    // This is the binding of the active texture unit, which uploads save and restore so that the
    // caller's binding survives.
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    return GLuint(name);
}

void deleteTextures(std::unordered_map<const UTexture*, GLTextureRecord>& records) {
    for (auto& [texture, record] : records)
        if (record.glTexture != 0) glDeleteTextures(1, &record.glTexture);
    records.clear();
}

} // namespace

GLTextureCache::GLTextureCache() {
    // The static runs the lambda once per process, so a second cache does not register the
    // listener again.
    static const bool listening = [] {
        objects::addEraseListener(forgetInLiveCaches);
        return true;
    }();
    static_cast<void>(listening);

    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // Kept at 1 or more so that a failed query cannot become a huge unsigned limit.
    maxTextureSize = size_t(std::max(maxSize, 1));
    anisotropic = epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic") ||
                  epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic");
    if (anisotropic) {
        GLfloat most = 1.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
        maxAnisotropy = std::max(most, 1.0f);
    }

    GLuint previous = boundTexture();
    glGenTextures(1, &white);
    glBindTexture(GL_TEXTURE_2D, white);
    const uint8_t texel[4] = {255, 255, 255, 255};
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    // One level and a filter without mipmaps make the texture complete; with GL's default minify
    // filter it would not be.
    applySampling(GLTextureRecord{.filtered = false, .mipCount = 1});
    glBindTexture(GL_TEXTURE_2D, previous);
    liveCaches().push_back(this);
}

GLTextureCache::~GLTextureCache() {
    // Comes first, so an erase during teardown no longer reaches this cache.
    std::erase(liveCaches(), this);
    clear();
    procedural.clear();
    glDeleteTextures(1, &white);
}

void GLTextureCache::clear() {
    // This also drops the records of failed uploads, so those textures are tried again on their
    // next request. The white texture is in neither map and stays.
    deleteTextures(textures);
    deleteTextures(maskedTextures);
    animations.clear();
    proceduralFrames.clear();
    procedural.reset();
    invalidateReplacementIndex(replacements);
}

void GLTextureCache::resetProceduralState(UTexture* texture) {
    procedural.forget(texture);
}

void GLTextureCache::beginFrame(double seconds) {
    ++frame;
    time = seconds;
}

void GLTextureCache::forgetErased(const std::unordered_set<UObject*>& gone) {
    // A later object may get the address of an erased one, and a record left behind would then
    // show the wrong image for it.
    for (auto* records : {&textures, &maskedTextures}) {
        for (auto it = records->begin(); it != records->end();) {
            if (!erased(gone, it->first)) {
                ++it;
                continue;
            }
            if (it->second.glTexture != 0) glDeleteTextures(1, &it->second.glTexture);
            it = records->erase(it);
        }
    }
    for (auto it = animations.begin(); it != animations.end();) {
        if (erased(gone, it->first)) {
            it = animations.erase(it);
            continue;
        }
        // A frame that is gone would be followed next: show the head instead.
        if (it->second.current && erased(gone, it->second.current)) it->second.current = nullptr;
        ++it;
    }
    std::erase_if(proceduralFrames, [&gone](const auto& entry) { return erased(gone, entry.first); });
    procedural.forgetErased(gone);
}

UTexture* GLTextureCache::animationFrameOf(UTexture* texture) {
    if (!texture) return nullptr;
    objects::ensureLoaded(texture);
    // Textures without a next frame return here and never get an animation state.
    if (!nextFrame(texture)) return texture;
    AnimationState& state = animations[texture];
    auto shown = [&] { return state.current ? state.current : texture; };
    auto advance = [&] {
        UTexture* next = nextFrame(shown());
        // Null stands for the head, so a ring that comes back to it and a chain that simply ends
        // both restart there.
        state.current = next == texture ? nullptr : next;
    };
    // Time changes only in beginFrame, so repeated requests in one frame show the same image and
    // advance the animation once.
    if (time == state.lastTime) return shown();
    const double elapsed = time - state.lastTime;
    state.lastTime = time;
    static const Name primeName("PrimeCount");
    const int32_t primeCount = readProperty<uint8_t>(*texture, primeName, PropertyType::ByteProperty);
    // Runs once in the life of the state: a PrimeCount of 3 moves three frames on at the first
    // timed request, and later requests skip the loop.
    while (state.primed < primeCount) {
        ++state.primed;
        advance();
    }
    static const Name maxName("MaxFrameRate"), minName("MinFrameRate");
    float maxRate = readProperty<float>(*texture, maxName, PropertyType::FloatProperty);
    float minRate = readProperty<float>(*texture, minName, PropertyType::FloatProperty);
    if (maxRate == 0.0f) {
        // With no rate from the texture or the cache, the animation moves one frame each time the
        // clock changes. The negated test also catches NaN.
        if (!(animationRate > 0.0f)) {
            advance();
            return shown();
        }
        maxRate = minRate = animationRate;
    }
    const float minPeriod = periodOf(maxRate);
    const float maxPeriod = periodOf(minRate);
    state.accumulated += float(elapsed);
    if (!(state.accumulated >= minPeriod)) return shown();
    advance();
    // Each call advances one frame at most. With rates 20 and 10 the periods are 0.05 and 0.1
    // seconds: 0.07 accumulated leaves 0, 0.13 leaves 0.03, and 0.35 leaves 0.1, the cap, so a
    // long stall cannot pile up a run of frames.
    state.accumulated =
        state.accumulated < maxPeriod ? 0.0f : std::min(maxPeriod, state.accumulated - maxPeriod);
    return shown();
}

const GLTextureRecord* GLTextureCache::textureFor(UTexture* texture) {
    if (!texture) return nullptr;
    objects::ensureLoaded(texture);
    auto found = textures.find(texture);
    // A static record without a GL texture is a remembered failure: it returns null without
    // decoding again until clear.
    if (found != textures.end() && !found->second.dynamic)
        return found->second.glTexture != 0 ? &found->second : nullptr;
    if (isScriptedTexture(texture)) {
        const bool updated = scriptedTextureUpdate() && scriptedTextureUpdate()(texture);
        if (textureHasData(*texture)) {
            const Mip& first = texture->mips[0];
            // Like every other upload, a size the context cannot hold never reaches the driver.
            const bool fits = first.USize <= maxTextureSize && first.VSize <= maxTextureSize;
            // Uploads the first time, then only when the update callback reports a change. If
            // decoding throws, the image uploaded before stays in use.
            if (fits && (found == textures.end() || updated)) {
                try {
                    std::vector<uint8_t> rgba = decodeMip(*texture, 0);
                    uploadDynamic(texture, rgba.data(), int32_t(texture->mips[0].USize),
                                  int32_t(texture->mips[0].VSize));
                } catch (const std::exception&) {
                }
            }
            // Looked up again because the upload may have added the record, which can invalidate
            // the iterator.
            found = textures.find(texture);
            return found != textures.end() && found->second.glTexture != 0 ? &found->second : nullptr;
        }
        if (found != textures.end()) return dynamicTextureFor(texture);
    } else if (isProceduralTexture(texture) || found != textures.end()) {
        // A record found at this point is dynamic, since static ones returned above, so it stays
        // on this path.
        return dynamicTextureFor(texture);
    }
    // Added before the data check, so a texture without data is remembered too and not examined at
    // each draw.
    GLTextureRecord& record = textures[texture];
    if (!textureHasData(*texture)) return nullptr;
    return uploadStatic(texture, record, textureMasked(*texture)) ? &record : nullptr;
}

const GLTextureRecord* GLTextureCache::dynamicTextureFor(UTexture* texture) {
    auto record = [&]() -> const GLTextureRecord* {
        auto found = textures.find(texture);
        return found != textures.end() && found->second.glTexture != 0 ? &found->second : nullptr;
    };
    auto [last, added] = proceduralFrames.try_emplace(texture, frame);
    if (!added) {
        // The first request in a frame does the update, and later ones in that frame reuse its
        // result.
        if (last->second == frame) return record();
        last->second = frame;
    }
    pixels.clear();
    int32_t width = 0, height = 0;
    const bool fresh = proceduralSource ? proceduralSource(texture, pixels, width, height, time)
                                        : procedural.update(texture, pixels, width, height, time);
    const GLTextureRecord* existing = record();
    // An unchanged image is still uploaded when there is no GL texture yet, as long as pixels were
    // delivered.
    if ((!fresh && existing) || pixels.empty()) return existing;
    // An image that does not match its size, or that the context cannot hold, is not used.
    if (width <= 0 || height <= 0 || size_t(width) > maxTextureSize || size_t(height) > maxTextureSize ||
        pixels.size() < size_t(width) * size_t(height) * 4)
        return existing;
    uploadDynamic(texture, pixels.data(), width, height);
    return record();
}

void GLTextureCache::uploadDynamic(UTexture* texture, const uint8_t* rgba, int32_t width, int32_t height) {
    GLTextureRecord& record = textures[texture];
    const GLuint previous = boundTexture();
    // Storage is allocated again only for a new size or a first dynamic upload; otherwise the
    // texels are replaced in place.
    bool respecify = record.width != uint32_t(width) || record.height != uint32_t(height) || !record.dynamic;
    if (record.glTexture == 0) {
        glGenTextures(1, &record.glTexture);
        respecify = true;
    }
    record.dynamic = true;
    glBindTexture(GL_TEXTURE_2D, record.glTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (respecify) {
        record.width = uint32_t(width);
        record.height = uint32_t(height);
        record.masked = textureMasked(*texture);
        record.filtered = true;
        record.mipCount = 1;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        applySampling(record);
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    }
    glBindTexture(GL_TEXTURE_2D, previous);
}

bool GLTextureCache::uploadStatic(UTexture* texture, GLTextureRecord& record, bool masked) {
    // The record keeps the texture's own size even when a replacement image of other dimensions is
    // uploaded below.
    record.width = textureWidth(*texture);
    record.height = textureHeight(*texture);
    record.masked = masked;
    const GLuint previous = boundTexture();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    DecodedImage image;
    if (loadReplacement(replacements, texture, image, maxTextureSize)) {
        if (masked) blackenTransparent(image.pixels);
        glGenTextures(1, &record.glTexture);
        glBindTexture(GL_TEXTURE_2D, record.glTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     image.pixels.data());
        glGenerateMipmap(GL_TEXTURE_2D);
        record.filtered = !noSmooth(*texture);
        // Matches the chain glGenerateMipmap builds down to 1x1: 1024 by 512 gives log2 10, so 11
        // levels.
        record.mipCount = int32_t(std::floor(std::log2(double(std::max(image.width, image.height))))) + 1;
        applySampling(record);
        glBindTexture(GL_TEXTURE_2D, previous);
        return true;
    }
    const bool compressed = useS3TC && textureHasCompressedMips(*texture);
    GLuint name = 0;
    const int32_t levels = forEachTextureLevel(
        *texture, masked, compressed, maxTextureSize,
        [&name](int32_t level, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
            // The name is created with the first delivered level, so a texture that delivers none
            // leaves no GL object behind.
            if (name == 0) {
                glGenTextures(1, &name);
                glBindTexture(GL_TEXTURE_2D, name);
            }
            glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, rgba.data());
        });
    if (levels > 0) {
        record.glTexture = name;
        record.filtered = !noSmooth(*texture);
        record.mipCount = levels;
        applySampling(record);
    }
    glBindTexture(GL_TEXTURE_2D, previous);
    return levels > 0;
}

const GLTextureRecord* GLTextureCache::maskedTextureFor(UTexture* texture) {
    if (!texture) return nullptr;
    objects::ensureLoaded(texture);
    // Only static P8 textures with data that are not already masked need a second copy; the others
    // share the ordinary record.
    if (textureMasked(*texture) || textureFormat(*texture) != uint8_t(TextureFormat::P8) ||
        isProceduralTexture(texture) || isScriptedTexture(texture) || !textureHasData(*texture))
        return textureFor(texture);
    auto [found, added] = maskedTextures.try_emplace(texture);
    GLTextureRecord& record = found->second;
    // An existing entry without a GL texture is an earlier failure and is not tried again.
    if (!added) return record.glTexture != 0 ? &record : nullptr;
    return uploadStatic(texture, record, true) ? &record : nullptr;
}

void GLTextureCache::applySampling(const GLTextureRecord& record) const {
    const bool mipmapped = record.mipCount > 1;
    GLint minify = GL_NEAREST, magnify = GL_NEAREST;
    float level = 1.0f;
    if (!record.filtered) {
        minify = mipmapped ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST;
    } else {
        magnify = GL_LINEAR;
        minify = !mipmapped ? GL_LINEAR : trilinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
        // Without mipmaps or filtering the level stays 1, which also resets a texture that had a
        // higher one.
        if (mipmapped) level = anisotropy;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Limits sampling to the levels that were uploaded; a chain that stops before 1x1 would
    // otherwise be incomplete under a mipmap filter.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, std::max(record.mipCount - 1, 0));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minify);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magnify);
    if (anisotropic) glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, level);
}

void GLTextureCache::setUseS3TC(bool use) {
    if (use == useS3TC) return;
    useS3TC = use;
    // Textures already uploaded were decoded under the other setting, so all are dropped and built
    // again on request.
    clear();
}

void GLTextureCache::setAnimationRate(float rate) {
    animationRate = rate;
    procedural.setUpdateRate(rate);
}

void GLTextureCache::setFiltering(bool trilinearFiltering, float anisotropyLevel) {
    // NaN becomes 1.
    const float level = anisotropyLevel >= 1.0f ? std::min(anisotropyLevel, maxAnisotropy) : 1.0f;
    if (trilinearFiltering == trilinear && level == anisotropy) return;
    trilinear = trilinearFiltering;
    anisotropy = level;
    const GLuint previous = boundTexture();
    // Sampling state belongs to each texture object, so existing textures must be updated one by
    // one; new ones pick up the values at upload.
    for (auto* records : {&textures, &maskedTextures})
        for (const auto& [texture, record] : *records) {
            if (record.glTexture == 0) continue;
            glBindTexture(GL_TEXTURE_2D, record.glTexture);
            applySampling(record);
        }
    glBindTexture(GL_TEXTURE_2D, previous);
}

} // namespace vc
