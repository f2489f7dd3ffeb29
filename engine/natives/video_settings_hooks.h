#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Native hooks on the game's video options page (UMenuVideoClientWindow;
// registerVideoSettingsHooks, declared in engine/natives/actor_natives.h,
// registers them on exactly that class): eight rows more, four drop-downs
// and four check boxes, each stored in the viewport-manager section of the
// game ini (engine/natives/viewport_settings.h) as soon as it changes.
namespace vc {

class UObject;
struct Frame;

// A check box row: stored as "True" or "False".
struct VideoToggleSetting {
    std::string label;
    std::string key;
    std::string help;
};

// A drop-down row: stored as the chosen index plus the offset.
struct VideoChoiceSetting {
    std::string label;
    std::string key;
    int32_t offset = 0;
    std::vector<std::string> choices;
    std::string help;
};

// The rows in page order, built on first use.
const std::vector<VideoToggleSetting>& videoToggleSettings();
const std::vector<VideoChoiceSetting>& videoChoiceSettings();

// After the game's Created: the rows below the page's own controls.
void hookUMenuVideoClientWindowCreated(UObject* page, Frame& frame, void* result);
// After the game's BeforePaint(C, X, Y): the rows follow the page's own
// controls' left edge and width.
void hookUMenuVideoClientWindowBeforePaint(UObject* page, Frame& frame, void* result);
// After the game's Notify(C, E): a changed row is stored at once; a new
// display mode goes to the host instead.
void hookUMenuVideoClientWindowNotify(UObject* page, Frame& frame, void* result);

} // namespace vc
