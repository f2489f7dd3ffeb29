#include "editor/app/input_events.h"
#include "editor/app/keys.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The first four bytes are the frame, the rest one `--at` action text. Input
// actions expand into events at most ten frames on, in frame order, with keys
// of the table; every other text is left to the stored actions.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    std::int32_t frame = 0;
    std::memcpy(&frame, data, 4);
    const std::string action(reinterpret_cast<const char*>(data) + 4, size - 4);
    std::vector<vc::editor::InputEvent> events;
    const bool input = vc::editor::expandInputAction(frame, action, events);
    if (!input && !events.empty()) std::abort();
    std::int32_t last = frame;
    for (const vc::editor::InputEvent& event : events) {
        if (event.frame < last || std::int64_t(event.frame) > std::int64_t(frame) + 10) std::abort();
        last = event.frame;
        if (event.kind == vc::editor::InputEventKind::Key && !vc::editor::keyEntry(event.key)) std::abort();
        if (event.kind == vc::editor::InputEventKind::Text && event.text.find('\n') != std::string::npos)
            std::abort();
    }
    return 0;
}
