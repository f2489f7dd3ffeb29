#pragma once

// Synthetic input of the automation: an input action of the command line
// (click, drag, wheel, key, type ...) becomes events spread over consecutive
// frames, which the frame loop feeds to the GUI in the frame they name.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace vc::editor {

enum class InputEventKind : std::int32_t { MousePos = 0, MouseButton = 1, Key = 2, MouseWheel = 3, Text = 4 };

struct EventPosition {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const EventPosition&) const = default;
};

struct InputEvent {
    std::int32_t frame = 0;
    InputEventKind kind = InputEventKind::MousePos;
    // Window pixels, or fractions of the pane `viewName`; for MouseWheel, y is the amount.
    EventPosition position;
    // 0 left, 1 right.
    std::int32_t button = 0;
    bool pressed = false;
    // A code of the key table (editor/app/keys.h).
    std::int32_t key = 0;
    std::string viewName;
    std::string text;
    bool operator==(const InputEvent&) const = default;
};

// The events of an input action at `frame`, appended to `events`. False when
// the action's first word names no input action (it is then left alone). A
// key name no key has is reported on standard error and queues nothing.
// Typed text is whole UTF-8: a byte that starts no whole sequence is typed as
// the replacement character.
// Events past the last frame a 32-bit count can reach are never fed, so they
// are not queued.
bool expandInputAction(std::int32_t frame, const std::string& action, std::vector<InputEvent>& events);

// Positions of entries by frame, each frame's in the order they were added.
class FrameIndex {
public:
    void add(std::int32_t frame, std::size_t position) { byFrame_[frame].push_back(position); }
    std::span<const std::size_t> at(std::int32_t frame) const {
        const auto found = byFrame_.find(frame);
        return found == byFrame_.end() ? std::span<const std::size_t>() : std::span<const std::size_t>(found->second);
    }

private:
    std::unordered_map<std::int32_t, std::vector<std::size_t>> byFrame_;
};

} // namespace vc::editor
