/*
 * Expands one line of text describing an input action into timed events appended to the caller's
 * list. The first word picks the gesture and its arguments are read from the same stream. Clicks
 * and drags are spread over successive frames, so that press, movement and release arrive
 * separately. Typed text is first repaired to well-formed UTF-8. An unknown key name is reported
 * yet still counts as handled; an unrecognised first word gives false.
 */
#include "editor/app/input_events.h"

#include "editor/app/keys.h"

#include <cstdio>
#include <limits>
#include <sstream>
#include <string_view>

namespace vc::editor {
namespace {

// The length of the well-formed UTF-8 sequence at `at`, 0 when none starts there.
std::size_t wholeSequenceAt(std::string_view text, std::size_t at) {
    // Reads past the end yield 0, which fails every continuation test below, so a cut sequence is
    // rejected without separate length checks.
    const auto byte = [&](std::size_t i) { return at + i < text.size() ? std::uint8_t(text[at + i]) : 0u; };
    const unsigned lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF; // the second byte's range
    // C0 and C1 are left out because they could only start overlong forms. The narrowed
    // second-byte ranges reject overlong forms after E0 and F0, surrogates after ED, and values
    // above U+10FFFF after F4.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

// The GUI decodes typed text up to its terminator by the lead byte's length
// alone, so a sequence cut at the end would be read past it: each byte that
// starts no whole sequence becomes the replacement character.
std::string wholeUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t length = wholeSequenceAt(text, at)) {
            out.append(text.substr(at, length));
            at += length;
        } else {
            out += "\xEF\xBF\xBD";
            // Steps one byte, not a whole sequence, so a trailing E2 82 becomes two replacement
            // characters.
            ++at;
        }
    }
    return out;
}

} // namespace

bool expandInputAction(std::int32_t frame, const std::string& action, std::vector<InputEvent>& events) {
    std::istringstream in(action.substr(0, action.find('\n')));
    std::string word, viewName;
    in >> word;
    if (word == "clickview" || word == "dragview") {
        in >> viewName;
        // Only the word is reduced; viewName stays set and add copies it into each event, empty
        // for the plain forms.
        word = word == "clickview" ? "click" : "drag";
    }
    const auto add = [&](std::int32_t offset, InputEventKind kind, float x, float y, std::int32_t button = 0,
                         bool pressed = false, std::int32_t key = 0, std::string text = {}) {
        // The sum is taken in 64 bits so it cannot overflow; an event past the last 32-bit frame
        // is dropped.
        const std::int64_t at = std::int64_t(frame) + offset;
        if (at > std::numeric_limits<std::int32_t>::max()) return;
        events.push_back({std::int32_t(at), kind, {x, y}, button, pressed, key, viewName, std::move(text)});
    };

    if (word == "click" || word == "rclick") {
        // Coordinates missing from the line stay 0.
        float x = 0, y = 0;
        in >> x >> y;
        const std::int32_t button = word == "rclick" ? 1 : 0;
        add(0, InputEventKind::MousePos, x, y);
        add(1, InputEventKind::MouseButton, x, y, button, true);
        add(2, InputEventKind::MouseButton, x, y, button, false);
    } else if (word == "drag" || word == "rdrag") {
        float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        in >> x1 >> y1 >> x2 >> y2;
        const std::int32_t button = word == "rdrag" ? 1 : 0;
        add(0, InputEventKind::MousePos, x1, y1);
        add(1, InputEventKind::MouseButton, x1, y1, button, true);
        // Eight equal steps on frames +2 to +9, the last at t = 1, so the pointer has arrived
        // before the release on +10. From 0 to 80 it visits 10, 20, up to 80.
        for (int i = 1; i <= 8; ++i) {
            const float t = float(i) * 0.125f;
            add(1 + i, InputEventKind::MousePos, x1 + (x2 - x1) * t, y1 + (y2 - y1) * t);
        }
        add(10, InputEventKind::MouseButton, x2, y2, button, false);
    } else if (word == "wheel") {
        float x = 0, y = 0, amount = 0;
        in >> x >> y >> amount;
        add(0, InputEventKind::MousePos, x, y);
        // The amount travels in the y field, so the position has to be sent beforehand.
        add(1, InputEventKind::MouseWheel, 0, amount);
    } else if (word == "type") {
        // Everything after the one blank that follows the word.
        std::string text;
        std::getline(in, text);
        add(0, InputEventKind::Text, 0, 0, 0, false, 0, wholeUtf8(text.empty() ? text : text.substr(1)));
    } else if (word == "key" || word == "keydown" || word == "keyup") {
        std::string name;
        in >> name;
        const int code = keyCode(name);
        if (code < 0) {
            std::fprintf(stderr, "unknown key %s\n", name.c_str());
            return true;
        }
        // "key" presses now and releases one frame later; "keydown" and "keyup" each send their
        // single half on the given frame.
        if (word != "keyup") add(0, InputEventKind::Key, 0, 0, 0, true, code);
        if (word != "keydown") add(word == "key" ? 1 : 0, InputEventKind::Key, 0, 0, 0, false, code);
    } else {
        return false;
    }
    return true;
}

} // namespace vc::editor
