#pragma once

#include "engine/render/gl_texture_record.h"
#include "engine/resources/procedural/procedural.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vc {

class UObject;
class UTexture;

// An RGBA8 image: width x height texels of red, green, blue, alpha, rows
// from the top.
struct DecodedImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Decodes PNG bytes to RGBA8 rows from the top. False, with the image
// untouched, for no bytes, 2^31 bytes or more, an image wider or higher than
// maxSide (read from the header before decoding) and anything that does not
// decode. The image's storage is reused.
bool decodeImage(std::span<const uint8_t> bytes, DecodedImage& image, size_t maxSide = SIZE_MAX);

// Turns texture objects into GL textures on first use and keeps them:
// static textures upload once with their mip levels (or a replacement
// image), procedural and scripted ones are refreshed at most once per
// texture frame, animated ones advance along their AnimNext chains. Needs a
// current GL context for its whole life. Records keep their addresses until
// the cache is cleared or their texture object is erased.
class GLTextureCache {
public:
    // Where the chain of a head texture stands.
    struct AnimationState {
        // Null: the head.
        UTexture* current = nullptr;
        double lastTime = 0.0;
        float accumulated = 0.0f;
        int32_t primed = 0;
    };

    // Where replacement images (PNG files under hd/textures of a root) are
    // found: one map per root from the lower-case key (path below the
    // textures folder without extension, "/"-joined) to the file.
    struct ReplacementIndex {
        // The user data directory, then the game-data directory, resolved again at every build.
        ReplacementIndex();
        explicit ReplacementIndex(std::vector<std::filesystem::path> givenRoots);
        std::vector<std::filesystem::path> roots;
        bool useDefaultRoots = true;
        bool built = false;
        bool noReplacements = true;
        std::vector<std::unordered_map<std::string, std::filesystem::path>> maps;
        // Directory listings the builds opened (read by tests).
        uint64_t listings = 0;
    };

    // Creates the white texture and reads the context's limits.
    GLTextureCache();
    ~GLTextureCache();
    GLTextureCache(const GLTextureCache&) = delete;
    GLTextureCache& operator=(const GLTextureCache&) = delete;

    // Deletes every record's GL texture and forgets every state; every
    // texture uploads again on its next use.
    void clear();
    // Restarts the texture's procedural simulation (after it was edited).
    void resetProceduralState(UTexture* texture);
    // 1 x 1 opaque white.
    uint32_t whiteTexture() const { return white; }
    void beginFrame(double seconds);
    // The frame of the texture's animation chain to show now.
    UTexture* animationFrameOf(UTexture* texture);
    // The record with a GL texture, or null when the texture cannot be used.
    const GLTextureRecord* textureFor(UTexture* texture);
    // The variant of a palette texture with black, transparent index 0; the
    // ordinary record for textures that need none.
    const GLTextureRecord* maskedTextureFor(UTexture* texture);
    // A changed value clears the cache.
    void setUseS3TC(bool use);
    // Also the fallback update rate of procedural textures.
    void setAnimationRate(float rate);
    // Anisotropy is clamped to [1, maxAnisotropy]; a change re-samples every record.
    void setFiltering(bool trilinearFiltering, float anisotropyLevel);

    static void invalidateReplacementIndex(ReplacementIndex& index);
    static void buildReplacementIndex(ReplacementIndex& index);
    // The sub-folder of dir whose lowered name is `name`; empty when none.
    static std::filesystem::path findChildCaseInsensitive(const std::filesystem::path& dir, std::string_view name);
    // False for null, procedural textures and pages of fonts.
    static bool isReplaceable(const UObject* texture);
    // Builds the index when needed; empty when the texture has no replacement.
    static std::filesystem::path replacementPathFor(ReplacementIndex& index, UTexture* texture);
    // True when the texture's replacement file was read and decoded into the
    // image, no wider or higher than maxSide (checked before decoding).
    static bool loadReplacement(ReplacementIndex& index, UTexture* texture, DecodedImage& image, size_t maxSide);

    // Drops everything keyed by the erased objects; every live cache hears of
    // each erasure.
    void forgetErased(const std::unordered_set<UObject*>& gone);

    std::unordered_map<const UTexture*, GLTextureRecord> textures;
    std::unordered_map<const UTexture*, GLTextureRecord> maskedTextures;
    std::unordered_map<const UTexture*, AnimationState> animations;
    std::unordered_map<const UTexture*, int64_t> proceduralFrames;
    ProceduralTextures procedural;
    std::vector<uint8_t> pixels;
    ReplacementIndex replacements;
    uint32_t white = 0;
    double time = 0.0;
    int64_t frame = 0;
    float anisotropy = 1.0f;
    float maxAnisotropy = 1.0f;
    bool trilinear = false;
    float animationRate = 0.0f;
    bool useS3TC = false;
    // Whether the context has anisotropic filtering (ARB or EXT).
    bool anisotropic = false;
    // GL_MAX_TEXTURE_SIZE, read once.
    size_t maxTextureSize = 0;
    // Test seam: when set, produces the images of procedural textures in
    // place of `procedural` (same contract as ProceduralTextures::update).
    std::function<bool(UTexture* texture, std::vector<uint8_t>& rgba, int32_t& width, int32_t& height,
                       double seconds)>
        proceduralSource;

private:
    const GLTextureRecord* dynamicTextureFor(UTexture* texture);
    // Fills the record from the texture's replacement or its own mips; false
    // when nothing could be uploaded (glTexture stays 0).
    bool uploadStatic(UTexture* texture, GLTextureRecord& record, bool masked);
    void uploadDynamic(UTexture* texture, const uint8_t* rgba, int32_t width, int32_t height);
    void applySampling(const GLTextureRecord& record) const;
};

} // namespace vc
