#pragma once

#include <array>
#include <string>

namespace vc::editor {

// The line the Brush Scale window's "Apply" issues for its three fields.
std::string brushScaleLine(const std::array<float, 3>& values);

} // namespace vc::editor
