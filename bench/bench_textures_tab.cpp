// The Textures tab's frame over a package of 1,000 textures of 64 x 64, each
// one already uploaded by the real GL texture cache. Target: <= 2 ms CPU a
// frame. No outside program does the same; the floor is the texture cache's
// look-up of every texture the tab makes each frame.
// Run under xvfb-run: the texture cache needs an OpenGL context.

#include "bench/bench_editor.h"
#include "bench/headless_gui.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/package_writer.h"
#include "engine/core/registry.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <stdlib.h>

namespace {

namespace fs = std::filesystem;

constexpr int TextureCount = 1000;
constexpr uint32_t Size = 64;
constexpr uint8_t SizeBits = 6;
constexpr uint8_t FormatRGBA8 = 5;

template <typename T> void setValue(vc::UObject* object, const char* property, T value) {
    uint8_t* at = object->propertyValue(vc::Name(property), 0);
    if (!at) std::abort();
    std::memcpy(at, &value, sizeof value);
}

// One mip of 64 x 64 RGBA8 texels, a pattern that differs per texture.
vc::UTexture* makeTexture(vc::UObject* outer, int index) {
    auto* texture = dynamic_cast<vc::UTexture*>(vc::objects::constructObject(
        vc::objects::findClass("Engine.Texture"), outer, vc::Name("Tex" + std::to_string(index)), 0x70004));
    if (!texture) std::abort();
    setValue(texture, "Format", FormatRGBA8);
    setValue(texture, "USize", int32_t(Size));
    setValue(texture, "VSize", int32_t(Size));
    setValue(texture, "UBits", SizeBits);
    setValue(texture, "VBits", SizeBits);
    std::vector<uint8_t> texels(size_t(Size) * Size * 4);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = uint8_t(i * 13 + size_t(index));
    texture->mips.push_back(
        {.USize = Size, .VSize = Size, .UBits = SizeBits, .VBits = SizeBits, .data = std::move(texels)});
    return texture;
}

// The editor with the tab on BenchTex, a package file of 1,000 textures in a
// scratch folder (made in another package, so that the tab loads the file).
vc::editor::Editor* tabEditor(benchmark::State& state) {
    static vc::editor::Editor* editor = [&]() -> vc::editor::Editor* {
        vc::editor::Editor* made = vc::bench::benchEditor(state);
        if (!made) return nullptr;
        std::string folder = (fs::temp_directory_path() / "kelvox-bench-textures-XXXXXX").string();
        if (!mkdtemp(folder.data())) std::abort();
        vc::UObject* scratch = vc::objects::findOrCreatePackage(vc::Name("BenchTexScratch"));
        vc::PackageWriter writer{vc::Name("BenchTex")};
        for (int i = 0; i < TextureCount; ++i)
            writer.addExport(makeTexture(scratch, i), nullptr);
        writer.setNativeWriter(vc::writeResourceNativeData);
        const fs::path file = fs::path(folder) / "BenchTex.vtx";
        if (!writer.save(file)) std::abort();
        vc::objects::setPackagePath(vc::Name("BenchTex"), file);
        made->textureList("BenchTex");
        if (made->browserTextures.size() != size_t(TextureCount)) std::abort();
        return made;
    }();
    if (!editor) state.SkipWithError("no OpenGL context");
    return editor;
}

// One GUI frame holding the browser window at its place in a 1280 x 1024
// editor with the Textures tab's contents, the first texture current.
void BM_TexturesTabFrame(benchmark::State& state) {
    vc::bench::HeadlessGui gui;
    vc::editor::Editor* editor = tabEditor(state);
    if (!editor) return;
    editor->currentTexture = dynamic_cast<vc::UTexture*>(editor->browserTextures.front());
    const auto frame = [editor] {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 20));
        ImGui::SetNextWindowSize(ImVec2(vc::editor::browserWidth(1280), 1004));
        ImGui::Begin("Browser");
        editor->drawTexturesTab();
        ImGui::End();
        editor->textureCache.beginFrame(ImGui::GetTime());
        ImGui::Render();
    };
    // The first frame uploads every texture.
    frame();
    if (editor->textureCache.textures.size() < size_t(TextureCount)) {
        state.SkipWithError("textures not uploaded");
        return;
    }
    for (auto _ : state) {
        frame();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    state.counters["textures"] = double(editor->browserTextures.size());
    state.counters["uploaded"] = double(editor->textureCache.textures.size());
}
BENCHMARK(BM_TexturesTabFrame)->Unit(benchmark::kMillisecond);

} // namespace
