#include "editor/app/input_events.h"
#include "editor/app/keys.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Whether every sequence is whole and well formed, as the GUI's decoder,
// which reads by the lead byte's length, needs.
bool wholeUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80   ? 1
                                   : lead < 0xC2 ? 0
                                   : lead < 0xE0 ? 2
                                   : lead < 0xF0 ? 3
                                   : lead < 0xF5 ? 4
                                                 : 0;
        if (length == 0 || at + length > text.size()) return false;
        for (std::size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
        at += length;
    }
    return true;
}

} // namespace

// The first four bytes are the frame, the rest one `--at` action text. Input
// actions expand into events at most ten frames on, in frame order, with keys
// of the table and typed text that is whole UTF-8; every other text is left
// to the stored actions.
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
        if (event.kind == vc::editor::InputEventKind::Text &&
            (event.text.find('\n') != std::string::npos || !wholeUtf8(event.text)))
            std::abort();
    }
    return 0;
}
