/*
 * Encodes icon code points as UTF-8 so that they can stand inside ordinary label strings.
 */
#include "editor/app/icon_font.h"

namespace vc::editor {

std::string iconText(unsigned codepoint) {
    std::string text;
    if (codepoint < 0x80) {
        text += char(codepoint);
    } else if (codepoint < 0x800) {
        text += char(0xC0 | (codepoint >> 6));
        text += char(0x80 | (codepoint & 0x3F));
    } else {
        // Three bytes of 4, 6 and 6 bits: 0xEA27 becomes EE A8 A7. Bits above the sixteenth are
        // dropped.
        text += char(0xE0 | ((codepoint >> 12) & 0x0F));
        text += char(0x80 | ((codepoint >> 6) & 0x3F));
        text += char(0x80 | (codepoint & 0x3F));
    }
    return text;
}

std::string iconLabel(unsigned codepoint, const std::string& label) {
    return iconText(codepoint) + "  " + label;
}

} // namespace vc::editor
