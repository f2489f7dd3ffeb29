#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/package_writer.h"
#include "engine/natives/canvas_natives.h"
#include "engine/resources/canvas_2d.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/truetype_fonts.h"
#include "tests/support/type_builder.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// One bitmap font of an interface-font package, as a package may hold it
// (glyph rectangles of any values, a page of any format, size and data),
// measured and drawn with the TrueType replacement on, at a canvas scale
// from the input, and laid out as canvas text. Nothing may read outside the
// page or the glyph tables, throw, or build an atlas beyond the bound.
//
// Input: flags (bits 0-1 package: UWindowFonts, LadderFonts, other; bit 2 a
// bold name; bits 3-5 style; bit 6 masked; bit 7 a palette), scale byte,
// spacing byte, page format, page width and height (16 bits each), glyphs per
// page, glyph count, then per glyph its code and X, Y, width, height (32 bits
// each), then the text length and text, and the page's texel data last.

namespace {

class NullCanvas : public vc::Canvas2D {
public:
    void setClip(float, float, float, float) override {}
    void clearClip() override {}
    void drawRect(uint8_t, float, float, float, float, const vc::CanvasColor&) override {}
    void drawLine(float, float, float, float, const vc::CanvasColor&) override {}
    float width() const override { return 640.0f; }
    float height() const override { return 480.0f; }
    void drawTile(vc::UTexture* texture, uint8_t, bool, float, float, float width, float height, float u, float v,
                  float ul, float vl, const vc::CanvasColor&) override {
        // Atlas tiles must lie inside their atlas.
        if (texture && texture->objectFlags == 0x4000 && !texture->mips.empty()) {
            const vc::Mip& mip = texture->mips[0];
            if (u < 0 || v < 0 || u + ul > float(mip.USize) || v + vl > float(mip.VSize) || !(width >= 0) ||
                !(height >= 0))
                std::abort();
            if (mip.USize > uint32_t(vc::kMaxTrueTypeAtlasWidth)) std::abort();
        }
    }
    float scale() const override { return scaleFactor; }
    float scaleFactor = 1.0f;
};

struct Setup {
    vc::test::TypeBuilder types{"FuzzTypes"};
    vc::UClass* textureClass = nullptr;

    Setup() {
        // A Core and an Engine with a bare Texture class, so that atlases are made as textures.
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "fuzz_font_text";
        std::filesystem::create_directories(dir);
        for (const char* package : {"Core", "Engine"}) {
            vc::UClass cls;
            cls.name = vc::Name(std::string_view(package) == "Core" ? "Object" : "Texture");
            vc::PackageWriter writer{vc::Name(package)};
            writer.addExport(&cls, nullptr);
            const std::filesystem::path path = dir / (std::string(package) + ".v");
            if (!writer.save(path)) std::abort();
            vc::objects::setPackagePath(vc::Name(package), path);
        }
        vc::objects::bootCore();
        vc::registerEngineResources();
        using PT = vc::PropertyType;
        textureClass = types.cls("Texture")
                           .prop(PT::ByteProperty, "Format")
                           .prop(PT::ObjectProperty, "Palette")
                           .prop(PT::BoolProperty, "bMasked")
                           .link();
    }
};

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t u16() { return uint32_t(byte()) | uint32_t(byte()) << 8; }
    int32_t i32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= uint32_t(byte()) << (8 * k);
        return int32_t(v);
    }
};

float scaleOf(uint8_t b) {
    if (b == 255) return std::numeric_limits<float>::quiet_NaN();
    if (b == 254) return std::numeric_limits<float>::infinity();
    if (b == 253) return -1.0f;
    // Up to 4: larger scales only reach the atlas bound sooner, at a far
    // higher cost per input.
    return float(b % 32) / 8.0f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    Reader in{data, size};
    const uint8_t flags = in.byte();
    const float scale = scaleOf(in.byte());
    const float spacing = (float(in.byte()) - 128.0f) / 16.0f;
    const uint8_t format = in.byte();
    const uint32_t width = in.u16();
    const uint32_t height = in.u16();
    const uint8_t perPage = in.byte();
    const uint8_t glyphCount = in.byte();

    static const char* const packages[] = {"UWindowFonts", "LadderFonts", "Other", "uwindowfonts"};
    vc::UObject package;
    package.name = vc::Name(packages[flags & 3]);
    vc::UPalette palette;
    palette.colors.assign(256, 0xFF000000u);
    for (size_t k = 0; k < 256; k += 3)
        palette.colors[k] = 0xFFFFFFFFu;
    vc::UTexture page;
    page.name = vc::Name("Page");
    page.objectClass = setup.textureClass;
    page.values = vc::allocateValueBlock(setup.textureClass->size);
    setup.textureClass->initializeValues(page.values);
    auto put = [&](const char* name, auto value) {
        if (uint8_t* at = page.propertyValue(vc::Name(name), 0)) std::memcpy(at, &value, sizeof value);
    };
    put("Format", format);
    put("bMasked", uint32_t(flags >> 6 & 1));
    if (flags & 0x80) put("Palette", static_cast<vc::UObject*>(&palette));

    vc::UFont font;
    font.name = vc::Name(flags & 4 ? "TahomaB12" : "Tahoma10");
    font.outer = &package;
    font.charsPerPage = perPage;
    font.pages.resize(perPage ? (256 + perPage - 1) / perPage : 1);
    for (vc::FontPage& p : font.pages) {
        p.texture = &page;
        p.glyphs.resize(perPage ? perPage : 256);
    }
    for (int g = 0; g < glyphCount; ++g) {
        const uint8_t code = in.byte();
        const vc::Glyph glyph{in.i32(), in.i32(), in.i32(), in.i32()};
        if (perPage == 0) continue;
        vc::FontPage& p = font.pages[code / perPage];
        if (code % perPage < p.glyphs.size()) p.glyphs[code % perPage] = glyph;
    }
    const size_t textLength = in.byte();
    std::string text;
    while (text.size() < textLength && in.at < in.size)
        text.push_back(char(in.byte()));
    page.mips.push_back({.USize = width, .VSize = height, .data = std::vector<uint8_t>(data + in.at, data + size)});

    vc::setTrueTypeFonts(true);
    NullCanvas canvas;
    canvas.scaleFactor = scale;
    const uint8_t style = uint8_t(flags >> 3 & 7);
    canvas.drawText(&font, text.size(), text.data(), style, 3.5f, -2.0f, {}, spacing);
    // A second draw reuses what the first measured and built.
    canvas.drawText(&font, text.size(), text.data(), style, 0.0f, 0.0f, {}, spacing);
    (void)vc::UFont::textWidth(&font, text.size(), text.data(), spacing);
    (void)vc::UFont::lineHeight(&font);
    std::vector<std::string_view> lines;
    float widest = 0.0f;
    (void)vc::layoutCanvasText(&font, text, &lines, widest, float(width) / 4.0f, spacing);

    // The font lives on this stack frame: its measurement goes with it. The
    // atlases stay for later inputs of the same size, a few at most.
    vc::TrueTypeFontCache& cache = vc::trueTypeFontCache();
    cache.fontInfo.clear();
    if (cache.atlases.size() > 8) {
        std::unordered_set<vc::UObject*> atlases;
        for (const auto& [key, atlas] : cache.atlases)
            if (atlas->texture) atlases.insert(atlas->texture);
        vc::resetTrueTypeFontCache();
        if (!atlases.empty()) vc::objects::eraseObjects(atlases);
    }
    return 0;
}
