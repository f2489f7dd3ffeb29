#include "editor/assets/asset_handlers.h"
#include "editor/assets/image_files.h"
#include "fuzz/texture_import_checks.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A Name.txt and one page image in a scratch package folder, run through NEW
// TRUETYPEFONTFACTORY (what it makes is checked, saved and reloaded by the
// sandbox), then exported; an export that succeeded must build the same font
// again. The first byte picks the characters per page (its low bits, so 0 is
// there too) and whether the rest is taken raw (text up to the first NUL,
// then the image file) or made well formed: four numbers a glyph from the
// bytes, and a page of 2^k × 2^m pixels.
namespace {

using vc::fuzzing::TextureSandbox;

std::vector<uint8_t> wellFormedPage(const uint8_t* data, size_t size, size_t& at) {
    const auto next = [&] { return at < size ? data[at++] : uint8_t(0); };
    vc::compiler::PalettedImage image;
    image.width = 1u << (next() % 7);
    image.height = 1u << (next() % 7);
    for (size_t i = 0; i < size_t(image.width) * image.height; ++i)
        image.pixels.push_back(next());
    return vc::compiler::writePcx(image);
}

std::string wellFormedText(const uint8_t* data, size_t size, size_t& at) {
    std::string text;
    for (int glyph = 0; glyph < 40 && at + 4 <= size; ++glyph, at += 4)
        for (size_t i = 0; i < 4; ++i)
            text += std::to_string(int(int8_t(data[at + i]))) + (i == 3 ? "\n" : " ");
    return text;
}

vc::UFont* liveFont(TextureSandbox& sandbox) {
    for (vc::UObject* object : vc::objects::allObjects())
        if (auto* font = dynamic_cast<vc::UFont*>(object);
            font && !font->pendingKill && font->outer == sandbox.package && font->name == vc::Name("F"))
            return font;
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TextureSandbox sandbox;
    if (size == 0 || size > 65536) return 0;
    const int perPage = int(data[0] >> 1) - 4;
    std::string text;
    std::vector<uint8_t> page;
    size_t at = 1;
    if (data[0] & 1) {
        page = wellFormedPage(data, size, at);
        text = wellFormedText(data, size, at);
    } else {
        while (at < size && data[at] != 0)
            text += char(data[at++]);
        page.assign(data + std::min(at + 1, size), data + size);
    }
    const std::filesystem::path fonts = sandbox.directory / "Fonts";
    std::filesystem::remove_all(fonts);
    std::filesystem::create_directories(fonts);
    sandbox.write("Fonts/F.txt", std::vector<uint8_t>(text.begin(), text.end()));
    sandbox.write("Fonts/F_0.pcx", page);
    const std::string line = "NEW TRUETYPEFONTFACTORY NAME=F CharactersPerPage=" + std::to_string(perPage);
    sandbox.run({line});

    vc::UFont* made = liveFont(sandbox);
    if (!made) return 0;
    std::vector<std::string> log;
    const vc::compiler::AssetContext context{sandbox.package, sandbox.directory,
                                             [&](const std::string& message) { log.push_back(message); }};
    if (!vc::compiler::dispatchExportSources(context, line)) return 0;
    // Kept by value: the sandbox may erase what it made during the next run.
    std::vector<std::pair<std::vector<vc::Glyph>, std::vector<uint8_t>>> pages;
    for (const vc::FontPage& before : made->pages)
        pages.emplace_back(before.glyphs, before.texture->mips.at(0).data);
    sandbox.run({line});
    vc::UFont* again = liveFont(sandbox);
    if (!again) return 0;
    TextureSandbox::check(again->pages.size() == pages.size());
    for (size_t n = 0; n < pages.size(); ++n) {
        const vc::FontPage& after = again->pages[n];
        const auto& [glyphs, pixels] = pages[n];
        TextureSandbox::check(after.texture && after.texture->mips.at(0).data == pixels &&
                              after.glyphs.size() == glyphs.size());
        for (size_t g = 0; g < glyphs.size(); ++g)
            TextureSandbox::check(glyphs[g].X == after.glyphs[g].X && glyphs[g].Y == after.glyphs[g].Y &&
                                  glyphs[g].width == after.glyphs[g].width &&
                                  glyphs[g].height == after.glyphs[g].height);
    }
    return 0;
}
