/*
 * Times the import of a texture from an image file and the writing of its native data, each beside
 * a simpler reference. One shared scene, built on first use, starts the engine, writes a noise
 * image to a scratch folder and makes the target package. The import benchmark runs the full asset
 * command on that file, while the decoding reference works from the same bytes in memory. Both
 * payload benchmarks import first, then look the texture up by name, so each can run alone.
 */
#include "bench/bench_engine.h"
#include "editor/assets/asset_handlers.h"
#include "editor/assets/image_files.h"
#include "editor/assets/texture_payload.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/package_writer.h"
#include "engine/core/writer.h"
#include "engine/resources/resource_classes.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t Side = 1024;

// A 1,024 × 1,024 image of 256 distinct colours in no order, as a BMP file in a scratch folder.
struct ImportScene {
    fs::path directory;
    vc::UObject* package = nullptr;
    std::vector<uint8_t> bmp;

    ImportScene() {
        startBenchEngine();
        std::string pattern = (fs::temp_directory_path() / "kelvox-bench-texture-XXXXXX").string();
        // mkdtemp replaces the trailing X characters in place, so the string itself holds the real
        // folder name afterwards.
        if (!mkdtemp(pattern.data())) std::abort();
        directory = fs::path(pattern) / "Textures";
        fs::create_directories(directory);
        vc::compiler::PalettedImage image;
        image.width = image.height = Side;
        uint32_t state = 12345;
        for (size_t i = 0; i < size_t(Side) * Side; ++i) {
            // A fixed seed gives the same noise on each run. The top byte is used because the low
            // bits of such a generator repeat after short periods.
            state = state * 1664525u + 1013904223u;
            image.pixels.push_back(uint8_t(state >> 24));
        }
        for (size_t i = 0; i < 256; ++i)
            image.palette[i] = {uint8_t(i * 7), uint8_t(i * 13 + 5), uint8_t(255 - i), 255};
        bmp = vc::compiler::writeBmp(image);
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // an import opens the file.
        std::ofstream(directory / "Noise.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
        package = vc::objects::findOrCreatePackage(vc::Name("BenchTextures"));
    }
    static ImportScene& get() {
        static ImportScene scene;
        return scene;
    }
    // Aborts on failure, so a failed command is never timed as a fast one. The log is collected
    // and dropped.
    void import() {
        std::vector<std::string> log;
        if (!vc::compiler::runAssetCommand(package, directory, "TEXTURE IMPORT FILE=Noise.bmp", log)) std::abort();
    }
    // Null when the name is not found or is no texture, so import() has to come first.
    vc::UTexture* texture() {
        return dynamic_cast<vc::UTexture*>(vc::objects::findObject("BenchTextures.Noise", nullptr));
    }
};

// The whole command: file read and decoded, palette made or shared, eleven
// mips requantised; the target is under 400 ms.
void BM_ImportTexture1024(benchmark::State& state) {
    ImportScene& scene = ImportScene::get();
    // Each round imports under the same name, so from the second on the package already holds the
    // texture.
    for (auto _ : state)
        scene.import();
    state.SetLabel("target < 400 ms");
}
// At the 400 ms target, two seconds allow about five rounds.
BENCHMARK(BM_ImportTexture1024)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Reference: decoding the same BMP alone.
void BM_DecodeBmp1024(benchmark::State& state) {
    ImportScene& scene = ImportScene::get();
    for (auto _ : state) {
        vc::compiler::PalettedImage image;
        benchmark::DoNotOptimize(vc::compiler::decodeImageFile(scene.bmp, image));
    }
}
BENCHMARK(BM_DecodeBmp1024)->Unit(benchmark::kMillisecond);

// The texture's native data into a fresh export buffer; the target is under 5 ms.
void BM_TexturePayload1024(benchmark::State& state) {
    ImportScene& scene = ImportScene::get();
    scene.import();
    vc::UTexture* texture = scene.texture();
    // Halving 1024 down to 1 gives 11 levels; another count would mean a different amount of data.
    if (!texture || texture->mips.size() != 11) std::abort();
    size_t bytes = 0;
    for (auto _ : state) {
        // Writer and buffer are new each round, so the buffer's growth is part of the time and
        // nothing piles up.
        vc::PackageWriter writer{vc::Name("BenchSaved")};
        vc::Writer out;
        if (!vc::compiler::writeTexturePayload(writer, texture, out)) std::abort();
        bytes = out.bytes().size();
        benchmark::DoNotOptimize(out.bytes().data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.SetLabel("target < 5 ms");
}
BENCHMARK(BM_TexturePayload1024)->Unit(benchmark::kMillisecond);

// Peer: memcpy of the same bytes into a fresh buffer.
void BM_MemcpyPayloadBytes(benchmark::State& state) {
    ImportScene& scene = ImportScene::get();
    scene.import();
    vc::UTexture* texture = scene.texture();
    size_t total = 0;
    for (const vc::Mip& mip : texture->mips)
        total += mip.data.size();
    for (auto _ : state) {
        // Allocating and zeroing the buffer is timed along with the copy.
        std::vector<uint8_t> out(total);
        size_t at = 0;
        for (const vc::Mip& mip : texture->mips) {
            // The mips are packed end to end, largest index last, with no headers between them.
            std::memcpy(out.data() + at, mip.data.data(), mip.data.size());
            at += mip.data.size();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}
BENCHMARK(BM_MemcpyPayloadBytes)->Unit(benchmark::kMillisecond);

} // namespace
