#pragma once

#include "editor/geometry/native_builders.h"

#include <string>

namespace vc {

class UObject;

// A stair of free-standing slabs winding about the vertical axis, with
// optional sloped undersides and treads, centre post and outer wall, in group
// "SPIRAL".
bool buildSpiralStair(const NativeBuilder& builder, UObject* brush, std::string* error);

} // namespace vc
