/*
 * Turns ini values fetched through the caller's reader into renderer settings, clamping the
 * numbers used as shift counts or table index so that out-of-range keys fall back to the nearest
 * choice.
 */
#include "engine/render/render_settings.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace vc {

namespace {

constexpr float DefaultBrightness = 0.5f;

} // namespace

ViewportRenderSettings readViewportRenderSettings(const ViewportSettingReader& reader) {
    auto key = [&](const char* name, int32_t defaultValue) { return reader.integer(name, defaultValue); };
    ViewportRenderSettings out;
    RenderSettings& s = out.settings;
    // The key is an exponent: 0 to 4 give 1, 2, 4, 8 and 16.
    s.anisotropy = float(1 << std::clamp(key("Anisotropy", 0), 0, 4));
    s.trilinear = key("UseTrilinear", 0) != 0;
    int32_t multisampling = key("Multisampling", 0);
    // Keys 1, 2 and 3 give 2, 4 and 8; zero and below are split off first, as they would make the
    // shift count negative.
    s.samples = multisampling <= 0 ? 0 : 2 << (std::min(multisampling, 3) - 1);
    s.fxaa = key("FXAA", 0) != 0;
    s.smoothLightmaps = key("SmoothLightmaps", 0) != 0;
    s.useS3TC = key("UseS3TC", 0) != 0;
    static constexpr float DetailDistances[] = {380.0f, 1024.0f, 2048.0f};
    s.detailDistance = DetailDistances[std::clamp(key("DetailDistance", 0), 0, 2)];
    // A missing key counts as 1, so the limit is then 60, unlike the struct's own 0.
    s.textureAnimationRate = key("LimitTextureAnimation", 1) != 0 ? 60.0f : 0.0f;
    s.ambientOcclusion = uint8_t(std::clamp(key("AmbientOcclusion", 0), 0, 3));
    s.softParticles = key("SoftParticles", 0) != 0;
    std::optional<std::string> brightness = reader.text("Brightness");
    out.brightness = brightness ? parseBrightness(*brightness) : DefaultBrightness;
    return out;
}

float parseBrightness(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    // from_chars takes a minus sign but no plus sign.
    if (at < text.size() && text[at] == '+' && (at + 1 == text.size() || text[at + 1] != '-')) ++at;
    float value = 0.0f;
    auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    // "+-1" ends here because its plus was kept, and so does "1e99", which overflows a float.
    if (error != std::errc()) return DefaultBrightness;
    return value;
}

} // namespace vc
