#pragma once

// Small pieces the dispatcher's own verbs share: where maps are saved, how a
// verb's numbers are read, and the name matching of presets.

#include <array>
#include <cstddef>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

namespace vc::editor {

// The Maps folder of the user data directory; nothing makes it until a map is
// saved there.
std::filesystem::path userMapsDir();

// Whether the preset name equals the text, ASCII letters compared without case.
bool matchesPresetName(std::string_view preset, std::string_view text);

// Numbers read in order by stream extraction: a missing one keeps its
// default, a word that is no number reads as 0 and ends the reading.
template <typename T, size_t N>
std::array<T, N> readNumbers(const std::string& text, std::array<T, N> values) {
    std::istringstream in(text);
    for (T& value : values)
        if (!(in >> value)) break;
    return values;
}

// The angle's units as radians, its low 16 bits read unsigned.
double rotatorRadians(int32_t angle);

} // namespace vc::editor
