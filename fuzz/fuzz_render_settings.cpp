/*
 * Feeds arbitrary ini text through the viewport settings reader and into a scene renderer,
 * trapping when a result leaves its allowed set. The text becomes a key-value map, which two
 * callbacks expose to the reader as integers and as optional strings. The settings that come back
 * are checked first, then applied together with the brightness to a renderer on a recording
 * device.
 */
#include "engine/natives/viewport_settings.h"
#include "engine/render/render_settings.h"
#include "engine/render/scene_renderer.h"
#include "tests/render/recording_render_device.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The input is an ini section of "Key=Value" lines; integers are read as the
// game's viewport-manager reader reads them.
std::map<std::string, std::string> parseSection(std::string_view text) {
    std::map<std::string, std::string> keys;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // After the last line the rest must be emptied explicitly: npos + 1 wraps to 0, so substr
        // would return the same text and the loop would not end.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // Splits at the first equals sign, so "A=1=2" stores "1=2" under A; a repeated key keeps
        // its last value.
        keys[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
    }
    return keys;
}

bool oneOf(float value, std::initializer_list<float> allowed) {
    for (float a : allowed)
        if (value == a) return true;
    return false;
}

} // namespace

// Any section gives settings within their ranges, and the brightness it
// holds always gives a finite, positive gamma exponent.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto keys = parseSection(std::string_view(reinterpret_cast<const char*>(data), size));
    vc::ViewportSettingReader reader;
    reader.integer = [&keys](std::string_view key, int32_t defaultValue) {
        auto it = keys.find(std::string(key));
        // An absent key and a value that does not parse both fall back to the caller's default.
        return it == keys.end() ? defaultValue : vc::parseViewportValue(it->second).value_or(defaultValue);
    };
    reader.text = [&keys](std::string_view key) -> std::optional<std::string> {
        auto it = keys.find(std::string(key));
        if (it == keys.end()) return std::nullopt;
        return it->second;
    };
    const vc::ViewportRenderSettings read = vc::readViewportRenderSettings(reader);
    const vc::RenderSettings& s = read.settings;
    // NaN compares equal to nothing, so it traps here as well.
    if (!oneOf(s.anisotropy, {1, 2, 4, 8, 16})) __builtin_trap();
    if (s.samples != 0 && s.samples != 2 && s.samples != 4 && s.samples != 8) __builtin_trap();
    if (!oneOf(s.detailDistance, {380, 1024, 2048})) __builtin_trap();
    if (!oneOf(s.textureAnimationRate, {0, 60})) __builtin_trap();
    if (s.ambientOcclusion > 3) __builtin_trap();

    vc::SceneRenderer renderer(std::make_unique<vc::test::RecordingRenderDevice>());
    renderer.applySettings(s);
    renderer.applyBrightness(read.brightness);
    if (!std::isfinite(renderer.gammaExponent) || renderer.gammaExponent < 0.0f) __builtin_trap();
    return 0;
}
