// What every windowed frame reads from the configuration: the render
// settings with the brightness, and the frame-rate limit, from a viewport
// section filled as the video options page leaves it (target: 20 us).

#include "engine/core/config_store.h"
#include "engine/natives/viewport_settings.h"
#include "game/frame_settings.h"

#include <benchmark/benchmark.h>

namespace {

void BM_FrameSettingsFromConfiguration(benchmark::State& state) {
    vc::ConfigFile& ini = vc::config::gameIni();
    ini.set("Engine.Engine", "ViewportManager", "WinDrv.WindowsClient");
    const std::string section = vc::viewportManagerSection();
    // A realistic section: the keys read every frame among the others the page writes.
    const char* keys[][2] = {{"Anisotropy", "3"},      {"UseTrilinear", "True"}, {"Multisampling", "2"},
                             {"FXAA", "False"},        {"SmoothLightmaps", "1"}, {"UseS3TC", "True"},
                             {"DetailDistance", "1"},  {"AmbientOcclusion", "2"}, {"SoftParticles", "True"},
                             {"Brightness", "0.6"},    {"FrameRateLimit", "4"},  {"WindowedViewportX", "1280"},
                             {"WindowedViewportY", "720"}, {"UIScale", "0"},    {"VSync", "1"},
                             {"RawMouseInput", "0"},   {"FieldOfViewIndex", "3"}, {"TrueTypeFonts", "1"}};
    for (const auto& [key, value] : keys)
        ini.set(section, key, value);
    for (auto _ : state) {
        benchmark::DoNotOptimize(frameRenderSettings());
        benchmark::DoNotOptimize(frameRateLimitSetting());
    }
}
BENCHMARK(BM_FrameSettingsFromConfiguration);

} // namespace
