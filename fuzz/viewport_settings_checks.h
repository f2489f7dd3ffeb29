#pragma once

#include "engine/core/config_store.h"
#include "engine/core/name.h"
#include "engine/natives/viewport_settings.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What every viewport-manager reader must give for the game ini as it is:
// each key read as the reference reading below (or the default), the UI
// scale within 1..4 and the display mode within 0..2, whatever the bytes.
namespace vc::fuzzing {

// The reading the setting readers promise, written apart from them.
inline std::optional<int32_t> referenceValue(std::string_view text) {
    if (equalsIgnoreCase(text, "true")) return 1;
    if (equalsIgnoreCase(text, "false")) return 0;
    size_t at = text.find_first_not_of(" \t");
    if (at == std::string_view::npos) return std::nullopt;
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    if (end == at) return std::nullopt;
    std::string digits = (negative ? "-" : "") + std::string(text.substr(at, end - at));
    int32_t value = 0;
    auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || last != digits.data() + digits.size()) return std::nullopt;
    return value;
}

inline void checkViewportReaders() {
    const char* const keys[] = {"DisplayMode",   "Multisampling", "Anisotropy",    "UIScale",
                                "RawMouseInput", "UseS3TC",       "SoftParticles", "TrueTypeFonts"};
    const std::string section = viewportManagerSection();
    const std::optional<std::string> named = config::gameIni().get("Engine.Engine", "ViewportManager");
    if (section != (named ? *named : std::string("WinDrv.WindowsClient"))) __builtin_trap();
    for (const char* key : keys) {
        const std::optional<std::string> stored = config::gameIni().get(section, key);
        const int32_t expected = stored ? referenceValue(*stored).value_or(-12345) : -12345;
        if (readViewportSetting(key, -12345) != expected) __builtin_trap();
        if (stored && parseViewportValue(*stored) != referenceValue(*stored)) __builtin_trap();
    }
    for (int32_t height : {INT32_MIN, -1, 0, 539, 540, 1080, 2159, 4320, INT32_MAX}) {
        const int32_t scale = uiScaleSetting(height);
        if (scale < 1 || scale > 4) __builtin_trap();
    }
    const auto mode = int32_t(displayModeSetting());
    if (mode < 0 || mode > 2) __builtin_trap();
}

} // namespace vc::fuzzing
