#pragma once

#include "editor/geometry/native_builders.h"

#include <string>

namespace vc {

class UObject;

// A straight flight of solid steps climbing towards +Y, in group "GROUP".
bool buildLinearStair(const NativeBuilder& builder, UObject* brush, std::string* error);
// A flight turning about the vertical axis through at most a full turn, in group None.
bool buildCurvedStair(const NativeBuilder& builder, UObject* brush, std::string* error);

} // namespace vc
