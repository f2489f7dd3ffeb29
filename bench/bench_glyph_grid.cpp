#include "editor/assets/glyph_grid.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int Side = 1024;
constexpr int Cell = 66;

// A 1,024 × 1,024 glyph grid of 224 cells of 66 × 66 in bands of 15, each
// inked with a checkerboard in its left half; 38 of the cells are used by no
// character code, so the export has runs of missing cells to place.
struct GridScene {
    vc::compiler::PalettedImage framed;
    vc::compiler::PalettedImage page;
    std::vector<vc::Glyph> glyphs;

    GridScene() {
        framed.width = framed.height = Side;
        framed.pixels.assign(size_t(Side) * Side, 0);
        const auto set = [&](int x, int y, uint8_t v) { framed.pixels[size_t(y) * Side + size_t(x)] = v; };
        for (int n = 0; n < 224; ++n) {
            const int x = (n % 15) * (Cell + 1), y = (n / 15) * (Cell + 1);
            for (int i = 0; i <= Cell + 1; ++i) {
                set(x + i, y, 255);
                set(x + i, y + Cell + 1, 255);
                set(x, y + i, 255);
                set(x + Cell + 1, y + i, 255);
            }
            for (int j = 1; j <= Cell; ++j)
                for (int i = 1; i <= Cell / 2; ++i)
                    if ((i + j) % 2 == 0) set(x + i, y + j, uint8_t(1 + n));
        }
        const std::array<vc::Glyph, 256> scanned = vc::compiler::parseGlyphGrid(framed);
        glyphs.assign(scanned.begin(), scanned.end());
        page = framed;
        std::replace(page.pixels.begin(), page.pixels.end(), uint8_t(255), uint8_t(0));
    }
    static GridScene& get() {
        static GridScene scene;
        return scene;
    }
};

void BM_ParseGlyphGrid(benchmark::State& state) {
    const GridScene& scene = GridScene::get();
    for (auto _ : state)
        benchmark::DoNotOptimize(vc::compiler::parseGlyphGrid(scene.framed));
}
BENCHMARK(BM_ParseGlyphGrid)->Unit(benchmark::kMillisecond);

// What the font export does after its checks: frames rebuilt, drawn into a
// copy of the page, and the framed copy scanned again.
void BM_ReconstructDrawRescan(benchmark::State& state) {
    const GridScene& scene = GridScene::get();
    vc::compiler::PalettedImage image;
    std::vector<vc::compiler::GlyphFrame> frames;
    for (auto _ : state) {
        image = scene.page;
        frames.clear();
        if (!vc::compiler::reconstructGlyphGrid(image, scene.glyphs, frames)) state.SkipWithError("not rebuilt");
        vc::compiler::drawGlyphFrames(image, frames);
        const std::array<vc::Glyph, 256> rescanned = vc::compiler::parseGlyphGrid(image);
        if (!std::equal(rescanned.begin(), rescanned.end(), scene.glyphs.begin(), [](const auto& a, const auto& b) {
                return a.X == b.X && a.Y == b.Y && a.width == b.width && a.height == b.height;
            }))
            state.SkipWithError("rescan differs");
    }
}
BENCHMARK(BM_ReconstructDrawRescan)->Unit(benchmark::kMillisecond);

// Reference: one pass of memchr over every row of the framed image, the
// least a scan that looks at each row can cost.
void BM_MemchrEveryRow(benchmark::State& state) {
    const GridScene& scene = GridScene::get();
    for (auto _ : state)
        for (int y = 0; y < Side; ++y)
            benchmark::DoNotOptimize(std::memchr(scene.framed.pixels.data() + size_t(y) * Side, 254, Side));
}
BENCHMARK(BM_MemchrEveryRow)->Unit(benchmark::kMillisecond);

} // namespace
