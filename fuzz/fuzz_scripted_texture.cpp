#include "engine/natives/scripted_texture_natives.h"
#include "engine/natives/stat_log_natives.h"
#include "engine/resources/resource_classes.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// What a package and its scripts hand the ScriptedTexture natives: target
// and source mips of any size and data, a font of any glyph rectangles, any
// palettes, and any floats (NaN, infinities, huge values) for a tile and a
// text pen; and log names for the stat-log path rule. No draw may touch a
// byte outside its mips, a target may grow only to its bound, and a log path
// never leaves the user data directory.
//
// Input: flags (bit 0 masked, bit 1 coloured text, bit 2 one palette on both
// sides, bit 3 a large target), target width and height (8 bits each, 16 for
// a large target) and data length (16 bits),
// source width and height (8 bits each), the 8 tile floats, the text pen X and
// Y floats, the two palettes' colour counts (16 bits each, at most 300), the
// glyph count (8 bits) and per glyph its code (8 bits) and X, Y, width, height
// (16 bits each, signed), the text length and text, then the bytes that fill
// source data, page data and palette colours in that order.

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    template <typename T> T take() {
        T value{};
        const size_t n = std::min(sizeof value, size);
        std::memcpy(&value, data, n);
        data += n, size -= n;
        return value;
    }
    uint8_t byte() { return size ? (--size, *data++) : 0; }
};

std::filesystem::path& userData() {
    static std::filesystem::path path;
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "kelvox-fuzz-statlog";
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    userData() = (home / "kelvox").lexically_normal();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const uint8_t flags = in.byte();
    // Large targets cost a large allocation each run: only flag bit 3 asks for one.
    const bool large = flags & 8;
    const uint32_t targetW = large ? in.take<uint16_t>() : in.byte();
    const uint32_t targetH = large ? in.take<uint16_t>() : in.byte();
    const uint32_t targetLength = in.take<uint16_t>();
    const uint32_t sourceW = in.byte(), sourceH = in.byte();
    vc::ScriptedTile tile{};
    for (float* value : {&tile.X, &tile.Y, &tile.XL, &tile.YL, &tile.U, &tile.V, &tile.UL, &tile.VL})
        *value = in.take<float>();
    const float penX = in.take<float>(), penY = in.take<float>();
    const size_t sourceColours = std::min<size_t>(in.take<uint16_t>(), 300);
    const size_t targetColours = std::min<size_t>(in.take<uint16_t>(), 300);

    vc::UFont font;
    vc::UTexture page;
    page.mips.push_back({.USize = 64, .VSize = 16, .data = {}});
    font.charsPerPage = 1;
    font.pages.assign(256, vc::FontPage{});
    const uint8_t glyphs = in.byte();
    for (int i = 0; i < glyphs; ++i) {
        vc::FontPage& fontPage = font.pages[in.byte()];
        fontPage.texture = &page;
        const int32_t x = in.take<int16_t>(), y = in.take<int16_t>(), w = in.take<int16_t>(), h = in.take<int16_t>();
        fontPage.glyphs = {{x, y, w, h}};
    }
    const size_t textLength = std::min<size_t>(in.byte(), in.size);
    const std::string text(reinterpret_cast<const char*>(in.data), textLength);
    in.data += textLength, in.size -= textLength;

    vc::UTexture source;
    std::vector<uint8_t> sourceData(size_t(sourceW) * sourceH);
    for (uint8_t& b : sourceData) b = in.byte();
    source.mips.push_back({.USize = sourceW, .VSize = sourceH, .data = std::move(sourceData)});
    page.mips[0].data.resize(size_t(in.byte()) * 4);
    for (uint8_t& b : page.mips[0].data) b = in.byte();
    vc::UPalette sourcePalette, targetPalette;
    for (size_t i = 0; i < sourceColours; ++i) sourcePalette.colors.push_back(in.take<uint32_t>());
    for (size_t i = 0; i < targetColours; ++i) targetPalette.colors.push_back(in.take<uint32_t>());
    const vc::UPalette* destination = flags & 4 ? &sourcePalette : &targetPalette;

    const std::filesystem::path log = vc::statLogFileName(text);
    if (!log.empty()) {
        const std::filesystem::path inside = log.lexically_relative(userData());
        if (inside.empty() || *inside.begin() == "..") std::abort();
    }

    vc::UTexture target;
    target.mips.push_back({.USize = targetW, .VSize = targetH, .data = std::vector<uint8_t>(targetLength, 7)});
    vc::Mip* mip = vc::scriptedTarget(&target);
    const uint64_t texels = uint64_t(targetW) * targetH;
    if (texels > vc::kMaxScriptedTexels) {
        if (mip || target.mips[0].data.size() != targetLength) std::abort();
        return 0;
    }
    if (!mip || mip->data.size() != std::max<uint64_t>(texels, targetLength)) std::abort();
    const vc::PaletteRemap& remap = vc::paletteRemap(&sourcePalette, destination);
    if (remap[0] != 0) std::abort();
    // A tile may cover the whole target; over large ones only the growth is checked, or
    // runs would crawl. The clipping is the same for any size.
    const vc::Mip* from = vc::scriptedSource(&source);
    if (from && texels <= 65536) vc::drawScriptedTile(*mip, *from, remap, tile, flags & 1);
    const int32_t colour = flags & 2 ? vc::nearestPaletteIndex(destination, 1, 2, 3) : -1;
    vc::drawScriptedText(*mip, destination, font, text, penX, penY, colour);
    if (mip->data.size() != std::max<uint64_t>(texels, targetLength)) std::abort();
    return 0;
}
