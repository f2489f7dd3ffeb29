#pragma once

#include <array>
#include <span>
#include <string>

namespace vc::editor {

// The code points of the editor's icon font, in the Private Use Area.
inline constexpr std::array<unsigned, 43> kIconCodepoints = {
    0xEA27, 0xEA4A, 0xEA77, 0xEA7A, 0xEA9A, 0xEAA4, 0xEAA7, 0xEABA, 0xEAEA, 0xEAF1, 0xEAFC,
    0xEB04, 0xEB0A, 0xEB0C, 0xEB1B, 0xEB1C, 0xEB40, 0xEB41, 0xEB4D, 0xEB51, 0xEB62, 0xEB77,
    0xEB78, 0xEBB5, 0xEBB8, 0xEBD3, 0xEBEF, 0xEC40, 0xEC8B, 0xED46, 0xEDBA, 0xEE9D, 0xEEBD,
    0xEF20, 0xEF23, 0xEF91, 0xEFD0, 0xF22F, 0xF291, 0xF51B, 0xFA97, 0xFAF7, 0xFAFA};

// The TrueType bytes of the icon font (data/icon_font.ttf, built in).
std::span<const unsigned char> iconFontData();

// UTF-8 of one code point of the Basic Multilingual Plane.
std::string iconText(unsigned codepoint);
// The icon, two blanks, then the label.
std::string iconLabel(unsigned codepoint, const std::string& label);

} // namespace vc::editor
