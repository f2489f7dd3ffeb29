#pragma once

#include <cstdint>

namespace vc {

// Sets blending and the depth mask of a BlendMode value; a value above
// BlendMode::Premultiplied changes nothing and answers false.
bool applyBlendMode(uint8_t mode);

} // namespace vc
