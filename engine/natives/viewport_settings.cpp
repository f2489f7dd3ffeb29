/*
 * Reads and writes settings as text in one section of the game ini. The section name is looked up
 * on every access, so a changed ViewportManager entry counts from the next call. Reads pass
 * through parseViewportValue and fall back to the caller's default; the UI scale and display mode
 * are also clamped, so a hand-edited number stays in range.
 */
#include "engine/natives/viewport_settings.h"

#include "engine/core/config_store.h"
#include "engine/core/name.h"

#include <algorithm>

namespace vc {

namespace {

constexpr const char* kFallbackSection = "WinDrv.WindowsClient";
// Screen lines per step of the automatic UI scale.
constexpr int32_t kLinesPerScale = 540;

} // namespace

std::string viewportManagerSection() {
    std::optional<std::string> named = config::gameIni().get("Engine.Engine", "ViewportManager");
    return named ? *named : std::string(kFallbackSection);
}

std::optional<int32_t> parseViewportValue(std::string_view text) {
    // The words must be the whole text: "True " with a trailing blank holds no digit and yields
    // nothing, while " -12abc" yields -12.
    if (equalsIgnoreCase(text, "True")) return 1;
    if (equalsIgnoreCase(text, "False")) return 0;
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    // Counted past the 32-bit range only far enough to know it was left.
    constexpr int64_t kLimit = int64_t(INT32_MAX) + 1;
    int64_t magnitude = 0;
    size_t digits = 0;
    // The cap of 2147483649 keeps long digit strings from overflowing, yet is out of range with
    // either sign, while -2147483648 still passes.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
        magnitude = std::min(magnitude * 10 + (text[at] - '0'), kLimit + 1);
    if (digits == 0) return std::nullopt;
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return int32_t(value);
}

int32_t readViewportSetting(std::string_view key, int32_t defaultValue) {
    std::optional<std::string> stored = config::gameIni().get(viewportManagerSection(), key);
    if (!stored) return defaultValue;
    return parseViewportValue(*stored).value_or(defaultValue);
}

int32_t uiScaleSetting(int32_t screenHeight) {
    int32_t scale = readViewportSetting("UIScale", 0);
    // Whole division: 1440 lines give 2, and 400 give 0, which the clamp raises to 1.
    if (scale == 0) scale = screenHeight / kLinesPerScale;
    return std::clamp(scale, 1, 4);
}

DisplayMode displayModeSetting() {
    return DisplayMode(std::clamp(readViewportSetting("DisplayMode", 0), 0, 2));
}

bool writeViewportSetting(std::string_view key, std::string_view value) {
    ConfigFile& ini = config::gameIni();
    ini.set(viewportManagerSection(), key, value);
    return ini.save();
}

} // namespace vc
