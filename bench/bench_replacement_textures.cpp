/*
 * Times the building of the texture cache's index of replacement PNGs, and lookups in it that hit,
 * miss or have nothing to find. The benchmarks share one directory tree, made on first use and
 * removed at normal program exit. Each makes its own index over that tree or its empty folder, and
 * asks for the path of a texture whose name comes from its chain of outer objects. Only static
 * functions of the cache are called, so no cache object is needed.
 */
#include "engine/render/gl/gl_texture_cache.h"
#include "engine/resources/resource_classes.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using vc::GLTextureCache;

// 5,000 PNG names (empty files: the index never reads them) in 100 folders
// below hd/textures, in memory-backed storage where there is one.
struct ReplacementTree {
    fs::path root;
    ReplacementTree() {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        // The process id keeps two runs at the same time from sharing, and deleting, one tree.
        root = base / ("kelvox-bench-replacements-" + std::to_string(::getpid()));
        for (int folder = 0; folder < 100; ++folder) {
            const fs::path dir = root / "hd" / "textures" / ("Package" + std::to_string(folder));
            fs::create_directories(dir);
            // The temporary stream creates the file and closes it at once.
            for (int file = 0; file < 50; ++file) std::ofstream(dir / ("Texture" + std::to_string(file) + ".png"));
        }
        fs::create_directories(root / "empty");
    }
    ~ReplacementTree() {
        // The overload with an error code reports a failed removal without throwing, since an
        // exception leaving a destructor would end the program.
        std::error_code error;
        fs::remove_all(root, error);
    }
};

const ReplacementTree& tree() {
    static const ReplacementTree made;
    return made;
}

// A texture Package<p>.Group.Texture<t>: three names, so both keys are tried.
struct ChainedTexture {
    vc::UObject package, group;
    vc::UTexture texture;
    // The outer pointers lead to members of this same object, so a copy would still point into the
    // original.
    ChainedTexture(const std::string& packageName, const std::string& textureName) {
        package.name = vc::Name(packageName.c_str());
        group.name = vc::Name("Group");
        group.outer = &package;
        texture.name = vc::Name(textureName.c_str());
        texture.outer = &group;
    }
};

void BM_BuildIndex(benchmark::State& state) {
    GLTextureCache::ReplacementIndex index({tree().root});
    for (auto _ : state) {
        // Without this, later passes would start from the index the first pass had already built.
        GLTextureCache::invalidateReplacementIndex(index);
        GLTextureCache::buildReplacementIndex(index);
        benchmark::DoNotOptimize(index.maps);
    }
    state.counters["keys"] = double(index.maps.at(0).size());
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);

// A hit on the short key (package and texture) after a miss on the full one.
void BM_LookupHit(benchmark::State& state) {
    GLTextureCache::ReplacementIndex index({tree().root});
    ChainedTexture chained("Package42", "Texture17");
    // Checked before the loop, so any work the first lookup causes is not timed. After
    // SkipWithError the loop body does not run.
    if (GLTextureCache::replacementPathFor(index, &chained.texture).empty()) state.SkipWithError("no hit");
    for (auto _ : state) benchmark::DoNotOptimize(GLTextureCache::replacementPathFor(index, &chained.texture));
}
BENCHMARK(BM_LookupHit);

void BM_LookupMiss(benchmark::State& state) {
    GLTextureCache::ReplacementIndex index({tree().root});
    ChainedTexture chained("Package42", "Missing");
    // The folder exists but its files are Texture0 to Texture49, so only the texture name fails to
    // match.
    if (!GLTextureCache::replacementPathFor(index, &chained.texture).empty()) state.SkipWithError("a hit");
    for (auto _ : state) benchmark::DoNotOptimize(GLTextureCache::replacementPathFor(index, &chained.texture));
}
BENCHMARK(BM_LookupMiss);

// No PNG anywhere: every lookup is answered by the flag.
void BM_LookupNoReplacements(benchmark::State& state) {
    GLTextureCache::ReplacementIndex index({tree().root / "empty"});
    ChainedTexture chained("Package42", "Texture17");
    for (auto _ : state) benchmark::DoNotOptimize(GLTextureCache::replacementPathFor(index, &chained.texture));
}
BENCHMARK(BM_LookupNoReplacements);

} // namespace
