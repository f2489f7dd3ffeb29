#pragma once

#include "engine/natives/host_hooks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The display, render and UI-scale settings of the game ini's viewport-manager
// section: what the video settings page writes and the game program and the
// renderer read every frame.
namespace vc {

// The section named by [Engine.Engine] ViewportManager in the game ini, or
// "WinDrv.WindowsClient" when that key is missing.
std::string viewportManagerSection();

// A stored setting's number: "True" and "False" in any case are 1 and 0;
// anything else is a base-10 integer after optional blanks and a sign, with
// trailing text ignored. Nothing when no digit was read or the number leaves
// the signed 32-bit range.
std::optional<int32_t> parseViewportValue(std::string_view text);

// The key of the viewport-manager section read as above; the default when it
// is missing or reads as nothing.
int32_t readViewportSetting(std::string_view key, int32_t defaultValue);

// The UI scale factor for a screen of that height: UIScale, where 0 (Auto)
// means height / 540, clamped to 1..4.
int32_t uiScaleSetting(int32_t screenHeight);

// DisplayMode, default 0, clamped to 0..2.
DisplayMode displayModeSetting();

// Sets the key in the viewport-manager section and saves the game ini;
// false when the save failed (the value stays set in memory).
bool writeViewportSetting(std::string_view key, std::string_view value);

} // namespace vc
