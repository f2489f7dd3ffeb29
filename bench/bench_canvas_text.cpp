// Canvas text: the layout of a long line, a TrueType text draw with its
// atlas built, and building one atlas. ScriptedTexture text: 40 characters
// drawn into a palette texture whose palette is not the font page's, and one
// palette remap table built from scratch (what each character would cost
// without the table cache).

#include "bench/allocation_counter.h"
#include "bench/bench_engine.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/natives/canvas_natives.h"
#include "engine/natives/scripted_texture_natives.h"
#include "engine/resources/texture.h"
#include "engine/resources/truetype_fonts.h"
#include "tests/fixtures/bitmap_fonts.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Every override that would put something on screen is empty, so a timed draw measures the text
// code and not a renderer. The only trace a draw leaves is the tile count.
class CountingCanvas : public vc::Canvas2D {
public:
    void setClip(float, float, float, float) override {}
    void clearClip() override {}
    void drawRect(uint8_t, float, float, float, float, const vc::CanvasColor&) override {}
    void drawLine(float, float, float, float, const vc::CanvasColor&) override {}
    float width() const override { return 640.0f; }
    float height() const override { return 480.0f; }
    void drawTile(vc::UTexture*, uint8_t, bool, float, float, float, float, float, float, float, float,
                  const vc::CanvasColor&) override {
        ++tiles;
    }
    float scale() const override { return 2.0f; }
    // Counts over the whole life of the canvas and is never reset, so a draw made before the timed
    // loop is counted too.
    uint64_t tiles = 0;
};

// The engine is started before the font is made, because the font is an engine object. The static
// makes one font for the whole program: whatever a benchmark writes into its page or its cached
// font data is still there for the next one.
vc::UFont* benchFont() {
    startBenchEngine();
    static vc::UFont* font = vc::test::makeBitmapFont("UWindowFonts", "Tahoma10", vc::test::asciiGlyphs(6));
    return font;
}

// 400 words of four letters, each followed by a space.
std::string longLine() {
    // Comes to 400 x 5 = 2,000 characters, the letter moving on from a to z and round again with
    // each word.
    std::string text;
    for (int word = 0; word < 400; ++word)
        text += std::string(4, char('a' + word % 26)) + ' ';
    return text;
}

void BM_LayoutCanvasText(benchmark::State& state) {
    const vc::UFont* font = benchFont();
    const std::string text = longLine();
    std::vector<std::string_view> lines;
    for (auto _ : state) {
        // Clearing keeps the vector's capacity, so later iterations need not grow it again. The
        // views it holds are only as good as the text they point into, which outlives the loop.
        lines.clear();
        float widest = 0;
        benchmark::DoNotOptimize(vc::layoutCanvasText(font, text, &lines, widest, 400.0f, 0.0f));
    }
    state.counters["lines"] = double(lines.size());
}
BENCHMARK(BM_LayoutCanvasText);

// The layout as first written down, measuring each candidate line from its
// start: the figure the one-pass layout is compared with.
void BM_LayoutRemeasuringLines(benchmark::State& state) {
    const vc::UFont* font = benchFont();
    const std::string text = longLine();
    for (auto _ : state) {
        float total = 0;
        size_t start = 0;
        while (start < text.size()) {
            // The line under construction begins at start; cursor is the end of the longest
            // candidate that has fitted so far, and equals start until one word is accepted.
            size_t cursor = start, end;
            for (;;) {
                size_t next = text.find(' ', cursor);
                if (next == std::string::npos) next = text.size();
                // Trailing spaces belong to the candidate and count in its width. For "aaaa bbbb "
                // the first candidate is 5 characters and the second 10, both measured from start.
                while (next < text.size() && text[next] == ' ')
                    ++next;
                const float w = vc::UFont::textWidth(font, next - start, text.data() + start, 0.0f);
                // Breaks before the word that overflowed. The cursor > start test matters for a
                // first word wider than the limit: without it the line would end where it began
                // and the outer loop would never advance. Such a word falls through and gets a
                // line of its own.
                if (cursor > start && w > 400.0f) {
                    end = cursor;
                    break;
                }
                // Goes on only while text remains; a last word that fits drops through, so the
                // line ends at the end of the text.
                if (w <= 400.0f && next < text.size()) {
                    cursor = next;
                    continue;
                }
                end = next;
                break;
            }
            total += 12.0f;
            start = end;
            while (start < text.size() && text[start] == ' ')
                ++start;
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_LayoutRemeasuringLines);

void BM_DrawTrueTypeText80(benchmark::State& state) {
    vc::UFont* font = benchFont();
    // Drops what earlier benchmarks left in the shared cache, such as the pixel height that
    // BM_BuildAtlas40px forces on this same font.
    vc::resetTrueTypeFontCache();
    vc::setTrueTypeFonts(true);
    const std::string text = "The quick brown fox jumps over the lazy dog, then walks home at 8 in the evening.";
    CountingCanvas canvas;
    // This untimed draw builds the atlas, so the loop below finds it ready. After SkipWithError
    // the loop runs no iterations.
    if (!canvas.drawTrueTypeText(font, text.size(), text.data(), 1, 0, 0, {}, 0)) state.SkipWithError("not drawn");
    const uint64_t before = bench::allocations();
    for (auto _ : state)
        benchmark::DoNotOptimize(canvas.drawTrueTypeText(font, text.size(), text.data(), 1, 0, 0, {}, 0));
    // A total over all iterations, unlike the tiles counter, which is divided by their number.
    state.counters["allocations"] = double(bench::allocations() - before);
    state.counters["tiles"] = benchmark::Counter(double(canvas.tiles), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DrawTrueTypeText80);

void BM_BuildAtlas40px(benchmark::State& state) {
    vc::UFont* font = benchFont();
    CountingCanvas canvas;
    for (auto _ : state) {
        // Only the second draw is timed; the reset, the forced height and the removal of the
        // textures happen with the clock stopped.
        state.PauseTiming();
        vc::resetTrueTypeFontCache();
        vc::setTrueTypeFonts(true);
        // Measured first, then 20 canvas units at scale 2: 40 pixels.
        canvas.drawTrueTypeText(font, 0, "", 1, 0, 0, {}, 0);
        // The draw above must have entered the font in fontInfo, since at() throws for a missing
        // key.
        vc::trueTypeFontCache().fontInfo.at(font).pixelHeight = {20.0f, 20.0f};
        // Only the atlases go, while fontInfo stays with its forced height, so the timed draw has
        // to build at that height.
        vc::trueTypeFontCache().atlases.clear();
        state.ResumeTiming();
        canvas.drawTrueTypeText(font, 0, "", 1, 0, 0, {}, 0);
        state.PauseTiming();
        // The textures are engine objects that would otherwise pile up with each iteration. The
        // cached atlases still point at them after the erase, so nothing may draw until the reset
        // that starts the next iteration.
        std::unordered_set<vc::UObject*> made;
        for (const auto& [key, atlas] : vc::trueTypeFontCache().atlases)
            if (atlas->texture) made.insert(atlas->texture);
        vc::objects::eraseObjects(made);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildAtlas40px)->Unit(benchmark::kMillisecond);

// A 256 x 64 palette target whose palette is a grey ramp; the font page's
// palette is black, white and grey.
struct ScriptedTarget {
    vc::UPalette* palette = nullptr;
    // The bit counts are the base-two logarithms of the sizes, 2^8 = 256 and 2^6 = 64, and data
    // holds one palette index per pixel.
    vc::Mip mip{.USize = 256, .VSize = 64, .UBits = 8, .VBits = 6, .data = std::vector<uint8_t>(256 * 64)};
};

ScriptedTarget& scriptedTarget() {
    static ScriptedTarget target = [] {
        ScriptedTarget made;
        made.palette = dynamic_cast<vc::UPalette*>(vc::objects::constructObject(
            vc::objects::findClass("Engine.Palette"), vc::objects::findOrCreatePackage(vc::Name("BenchScripted")),
            vc::Name("Ramp"), 0));
        // Multiplying by 0x010101 copies the index into the three low bytes under a top byte of
        // 0xFF: entry 16 becomes 0xFF101010.
        for (uint32_t i = 0; i < 256; ++i) made.palette->colors.push_back(0xFF000000u | i * 0x010101u);
        return made;
    }();
    return target;
}

void BM_ScriptedDrawText40(benchmark::State& state) {
    vc::UFont* font = benchFont();
    ScriptedTarget& target = scriptedTarget();
    // Every glyph inked, so each character copies its whole rectangle.
    std::vector<uint8_t>& page = vc::test::fontPage(*font)->mips[0].data;
    for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i % 3);
    const std::string text = "The quick brown fox jumps over a lazy dog";
    // The sentence has 41 characters; the cut drops the last one, so the count matches the 40
    // items reported per iteration.
    const std::string forty = text.substr(0, 40);
    for (auto _ : state) {
        vc::drawScriptedText(target.mip, target.palette, *font, forty, 3.0f, 20.0f, -1);
        benchmark::DoNotOptimize(target.mip.data.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 40);
}
BENCHMARK(BM_ScriptedDrawText40)->Unit(benchmark::kMicrosecond);

void BM_PaletteRemapBuild(benchmark::State& state) {
    vc::UFont* font = benchFont();
    ScriptedTarget& target = scriptedTarget();
    vc::UPalette* pagePalette = vc::texturePalette(*vc::test::fontPage(*font));
    // Neighbouring iterations always write different colours, even where the mask wraps: shade 255
    // gives 0xFFFFFFFF and 256 gives 0xFF000000. The last colour written stays in the shared
    // target.
    uint32_t shade = 0;
    for (auto _ : state) {
        // A changed colour makes the cached table stale: it is built again.
        target.palette->colors[255] = 0xFF000000u | (++shade & 0xFF) * 0x010101u;
        benchmark::DoNotOptimize(vc::paletteRemap(pagePalette, target.palette)[1]);
    }
}
BENCHMARK(BM_PaletteRemapBuild)->Unit(benchmark::kMicrosecond);

} // namespace
