// The floor lofter building its largest grid (128 × 128 cells of random
// heights, writing into the builder brush included), and the height-map
// reader on a 2,048 × 2,048 8-bit BMP, from its file and from memory, beside
// a plain copy of the same bytes.

#include "bench/bench_brush.h"
#include "editor/geometry/floor_lofter.h"
#include "tests/geometry/height_map_images.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// The grid is filled once and built into the same brush every round; the fixed seed gives each run
// the same heights and flags.
void BM_BuildFloorBrush(benchmark::State& state) {
    const BenchBrush b = benchBrush();
    vc::FloorGrid grid;
    grid.columns = 128;
    grid.rows = 128;
    grid.resize();
    std::mt19937 random(1);
    // Heights run from 0 to 256 in steps of a sixteenth: a remainder of 4,096 gives 256, one of
    // 100 gives 6.25.
    for (double& h : grid.heights)
        h = double(random() % 4097) / 16;
    for (uint8_t& flag : grid.reversed)
        flag = uint8_t(random() % 2);
    for (auto _ : state)
        if (!vc::buildFloorBrush(grid, b.brush, nullptr)) state.SkipWithError("the floor did not build");
    state.counters["polygons"] = double(b.model->polys->polys.size());
}
BENCHMARK(BM_BuildFloorBrush)->Unit(benchmark::kMillisecond);

const std::vector<uint8_t>& bigBmp() {
    static const std::vector<uint8_t> made = [] {
        // One byte a pixel, 4,194,304 in all. The width is a multiple of four, so the rows need
        // none of the padding BMP asks for.
        std::vector<uint8_t> rows(size_t(2048) * 2048);
        std::mt19937 random(2);
        for (uint8_t& byte : rows)
            byte = uint8_t(random());
        return vc::test::greyBmp(2048, 2048, std::move(rows)).build();
    }();
    return made;
}

const std::string& bigBmpFile() {
    static const std::string path = [] {
        std::string name = (std::filesystem::temp_directory_path() / "kelvox-heightmap-XXXXXX").string();
        // mkstemp writes the chosen letters over the X's in place, so from here on name is the
        // path of the file it created.
        const int fd = mkstemp(name.data());
        if (fd < 0) std::abort();
        const std::vector<uint8_t>& bytes = bigBmp();
        // A short write counts as a failure too: a cut file would no longer match the size the
        // throughput is reckoned from.
        if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
        close(fd);
        std::atexit([] { std::remove(bigBmpFile().c_str()); });
        return name;
    }();
    return path;
}

void BM_ReadHeightMapBmpFile(benchmark::State& state) {
    // Fetched ahead of the loop, so that making and writing the file stays out of the timing.
    const std::string& path = bigBmpFile();
    vc::HeightMapImage image;
    for (auto _ : state)
        if (!vc::readHeightMap(path, image, nullptr)) state.SkipWithError("the file did not read");
    // Counts the whole file, headers included, as the decode and copy benchmarks below do, so the
    // three rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bigBmp().size()));
}
BENCHMARK(BM_ReadHeightMapBmpFile)->Unit(benchmark::kMillisecond);

void BM_DecodeHeightMapBmp(benchmark::State& state) {
    vc::HeightMapImage image;
    for (auto _ : state)
        if (!vc::decodeHeightMap(bigBmp(), image, nullptr)) state.SkipWithError("the image did not decode");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bigBmp().size()));
}
BENCHMARK(BM_DecodeHeightMapBmp)->Unit(benchmark::kMillisecond);

// The peer: copying the file's bytes into a fresh buffer, the least a reader does.
void BM_CopyBmpBytes(benchmark::State& state) {
    for (auto _ : state) {
        // Made inside the loop, so each round pays for the allocation and the vector's zero fill
        // as well as the copy.
        std::vector<uint8_t> copy(bigBmp().size());
        std::memcpy(copy.data(), bigBmp().data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bigBmp().size()));
}
BENCHMARK(BM_CopyBmpBytes)->Unit(benchmark::kMillisecond);

} // namespace
