#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vc {

// The render options a host applies to the scene renderer; the defaults are
// the renderer's own (the editor never applies settings).
struct RenderSettings {
    // Anisotropic filtering level.
    float anisotropy = 1.0f;
    bool trilinear = false;
    // Multisample count of the frame targets; 0: no multisampling.
    int32_t samples = 0;
    bool fxaa = false;
    // Bicubic lightmap filtering.
    bool smoothLightmaps = false;
    // Use of compressed texture mips.
    bool useS3TC = false;
    // Distance over which detail textures fade.
    float detailDistance = 380.0f;
    // Limit of texture animation and procedural update rates; 0: none.
    float textureAnimationRate = 0.0f;
    // 0..3
    uint8_t ambientOcclusion = 0;
    bool softParticles = false;

    bool operator==(const RenderSettings&) const = default;
};

// How the game reads its viewport-manager ini section: an integer key with
// its default (vc::readViewportSetting), and a key's text (nullopt when the
// key is missing).
struct ViewportSettingReader {
    std::function<int32_t(std::string_view key, int32_t defaultValue)> integer;
    std::function<std::optional<std::string>(std::string_view key)> text;
};

// What the game applies every frame: the settings and the brightness.
struct ViewportRenderSettings {
    RenderSettings settings;
    float brightness = 0.5f;
};

// Fills the settings from the integer keys of the section and converts its
// Brightness text (default "0.5").
ViewportRenderSettings readViewportRenderSettings(const ViewportSettingReader& reader);

// The number a Brightness text starts with (leading blanks and a sign
// allowed, trailing text ignored, "nan" and "inf" read as such); 0.5 when
// the text holds no number or one beyond the float range.
float parseBrightness(std::string_view text);

} // namespace vc
