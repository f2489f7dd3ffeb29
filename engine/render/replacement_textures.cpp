// Replacement textures: PNG files under hd/textures of the user data and
// game-data directories that the texture cache uploads in place of a
// texture's own mips. Nothing here throws or reports: anything missing or
// unreadable simply means no replacement.

#include "engine/core/directories.h"
#include "engine/core/name.h"
#include "engine/core/registry.h"
#include "engine/core/whole_file.h"
#include "engine/render/gl/gl_texture_cache.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

namespace {

// The largest block the decoder may ask for in the running decode. The
// decoder sizes some blocks from lengths in the file before reading them
// (image data chunks, the inflated stream), so a file of a few bytes could
// otherwise make it allocate gigabytes.
thread_local size_t decoderAllocationLimit = SIZE_MAX;

void* limitedMalloc(size_t size) {
    return size <= decoderAllocationLimit ? std::malloc(size) : nullptr;
}

void* limitedRealloc(void* block, size_t size) {
    return size <= decoderAllocationLimit ? std::realloc(block, size) : nullptr;
}

} // namespace

// Only PNG is ever asked of the decoder, and its functions stay private to
// this file.
#define STBI_MALLOC(size) limitedMalloc(size)
#define STBI_REALLOC(block, size) limitedRealloc(block, size)
#define STBI_FREE(block) std::free(block)
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

namespace vc {

namespace {

// The decoder takes a 32-bit length.
constexpr uint64_t MaxImageBytes = uint64_t(1) << 31;

// The listing's type when it knows one that is not a link, else the type
// behind links; errors count as neither.
bool isDirectoryEntry(const std::filesystem::directory_entry& entry) {
    std::error_code error;
    return entry.is_directory(error) && !error;
}

bool isRegularEntry(const std::filesystem::directory_entry& entry) {
    std::error_code error;
    return entry.is_regular_file(error) && !error;
}

// The extension (as the file system library splits a name) lowers to ".png".
bool hasPngExtension(const std::filesystem::path& path) {
    const std::string& text = path.native();
    const size_t slash = text.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // ".png" alone is a hidden file's name without an extension.
    if (text.size() < nameStart + 5) return false;
    std::string extension = text.substr(text.size() - 4);
    extension = toLower(extension);
    return extension == ".png";
}

std::filesystem::path defaultUserRoot() {
    try {
        return userDataDirectory();
    } catch (const std::exception&) {
        // A temporary-directory fallback that is not ours holds no replacements.
        return {};
    }
}

// Every PNG below the textures folder into the map; the first file met keeps
// a key. Returns whether any PNG was met.
bool indexTexturesFolder(const std::filesystem::path& textures,
                         std::unordered_map<std::string, std::filesystem::path>& map) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator it(textures, fs::directory_options::none, error);
    if (error) return false;
    // Entries are the folder's path joined with names, so the key is what
    // follows that prefix, up to the extension.
    const size_t prefix = textures.native().size() + 1;
    bool found = false;
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::directory_entry& entry = *it;
        const std::string& path = entry.path().native();
        if (!hasPngExtension(entry.path()) || !isRegularEntry(entry) || path.size() < prefix + 4) continue;
        std::string key = path.substr(prefix, path.size() - prefix - 4);
        key = toLower(key);
        map.try_emplace(std::move(key), entry.path());
        found = true;
    }
    return found;
}

uint32_t bigEndian32(const uint8_t* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// The decoder copies an empty image data chunk that comes first from a null
// buffer; such chunks hold nothing, so a copy of the file without them is
// decoded instead. False (no copy) when the file has none.
bool dropEmptyDataChunks(std::span<const uint8_t> bytes, std::vector<uint8_t>& copy) {
    constexpr size_t Signature = 8, Frame = 12;
    if (bytes.size() < Signature) return false;
    std::vector<std::pair<size_t, size_t>> kept; // chunk ranges
    bool dropped = false;
    size_t at = Signature;
    // The decoder reads a chunk's length and type first: an empty image data
    // chunk is copied even when the file ends within its checksum.
    while (bytes.size() - at >= 8) {
        const uint64_t size = Frame + uint64_t(bigEndian32(&bytes[at]));
        const uint64_t left = bytes.size() - at;
        if (size == Frame && std::memcmp(&bytes[at + 4], "IDAT", 4) == 0) {
            dropped = true;
            at += size_t(std::min(size, left));
            continue;
        }
        // A chunk running past the end is the decoder's to refuse.
        if (size > left) break;
        kept.emplace_back(at, size_t(size));
        at += size_t(size);
    }
    if (!dropped) return false;
    copy.assign(bytes.begin(), bytes.begin() + Signature);
    for (auto [from, size] : kept) copy.insert(copy.end(), bytes.begin() + from, bytes.begin() + from + size);
    copy.insert(copy.end(), bytes.begin() + at, bytes.end());
    return true;
}

} // namespace

GLTextureCache::ReplacementIndex::ReplacementIndex() = default;

GLTextureCache::ReplacementIndex::ReplacementIndex(std::vector<std::filesystem::path> givenRoots)
    : roots(std::move(givenRoots)), useDefaultRoots(false) {}

void GLTextureCache::invalidateReplacementIndex(ReplacementIndex& index) {
    index.built = false;
}

std::filesystem::path GLTextureCache::findChildCaseInsensitive(const std::filesystem::path& dir,
                                                               std::string_view name) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(dir, error) || error) return {};
    fs::directory_iterator it(dir, error);
    if (error) return {};
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return {};
        if (toLower(it->path().filename().native()) == name && isDirectoryEntry(*it)) return it->path();
    }
    return {};
}

void GLTextureCache::buildReplacementIndex(ReplacementIndex& index) {
    index.built = true;
    if (index.useDefaultRoots) index.roots = {defaultUserRoot(), objects::registry2().gameDataDirectory};
    index.maps.assign(index.roots.size(), {});
    index.noReplacements = true;
    for (size_t i = 0; i < index.roots.size(); ++i) {
        ++index.listings;
        const std::filesystem::path hd = findChildCaseInsensitive(index.roots[i], "hd");
        if (hd.empty()) continue;
        ++index.listings;
        const std::filesystem::path textures = findChildCaseInsensitive(hd, "textures");
        if (textures.empty()) continue;
        ++index.listings;
        if (indexTexturesFolder(textures, index.maps[i])) index.noReplacements = false;
    }
}

bool GLTextureCache::isReplaceable(const UObject* texture) {
    if (!texture || isProceduralTexture(texture)) return false;
    for (const UObject* outer = texture->outer; outer; outer = outer->outer)
        if (dynamic_cast<const UFont*>(outer)) return false;
    return true;
}

std::filesystem::path GLTextureCache::replacementPathFor(ReplacementIndex& index, UTexture* texture) {
    if (!index.built) buildReplacementIndex(index);
    if (index.noReplacements || !isReplaceable(texture)) return {};
    // Reused between lookups: forming the keys allocates nothing once warm.
    thread_local std::string full, shortKey;
    full.clear();
    shortKey.clear();
    size_t count = 0;
    for (const UObject* object = texture; object; object = object->outer) {
        const std::string& name = object->name.toString();
        full.insert(0, name);
        if (object->outer) full.insert(0, 1, '/');
        if (count++ == 0) shortKey = name;
        if (!object->outer && count >= 3) shortKey.insert(0, 1, '/').insert(0, name);
    }
    full = toLower(full);
    if (count < 3) shortKey.clear();
    shortKey = toLower(shortKey);
    for (const auto& map : index.maps) {
        if (auto hit = map.find(full); hit != map.end()) return hit->second;
        if (shortKey.empty()) continue;
        if (auto hit = map.find(shortKey); hit != map.end()) return hit->second;
    }
    return {};
}

bool GLTextureCache::loadReplacement(ReplacementIndex& index, UTexture* texture, DecodedImage& image,
                                     size_t maxSide) {
    const std::filesystem::path path = replacementPathFor(index, texture);
    if (path.empty()) return false;
    std::vector<uint8_t> bytes;
    if (!vc::readWholeFile(path, bytes, MaxImageBytes)) return false;
    return decodeImage(bytes, image, maxSide);
}

bool decodeImage(std::span<const uint8_t> bytes, DecodedImage& image, size_t maxSide) {
    if (bytes.empty() || bytes.size() >= MaxImageBytes) return false;
    std::vector<uint8_t> withoutEmpty;
    if (dropEmptyDataChunks(bytes, withoutEmpty)) bytes = withoutEmpty;
    const int length = int(bytes.size());
    int width = 0, height = 0, components = 0;
    // The header first: a few bytes may declare an image of gigabytes.
    if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &components)) return false;
    if (width <= 0 || height <= 0 || uint64_t(width) > maxSide || uint64_t(height) > maxSide) return false;
    // No block the decoder needs is larger than the data of the declared
    // image at 16 bits per channel with a filter byte per row (interlaced
    // rows included), than twice the file (the compressed data, gathered in
    // doubling steps) or than its first step for that data.
    const uint64_t largest = std::max({(uint64_t(width) * 8 + 8) * (uint64_t(height) + 8), uint64_t(length) * 2,
                                       uint64_t(1) << 16});
    if (largest > SIZE_MAX) return false;
    decoderAllocationLimit = size_t(largest);
    stbi_uc* decoded = stbi_load_from_memory(bytes.data(), length, &width, &height, &components, 4);
    decoderAllocationLimit = SIZE_MAX;
    if (!decoded) return false;
    // The decoder reads the header again; it must agree with what was checked.
    if (width <= 0 || height <= 0 || uint64_t(width) > maxSide || uint64_t(height) > maxSide) {
        stbi_image_free(decoded);
        return false;
    }
    image.width = width;
    image.height = height;
    image.pixels.assign(decoded, decoded + uint64_t(width) * uint64_t(height) * 4);
    stbi_image_free(decoded);
    return true;
}

} // namespace vc
