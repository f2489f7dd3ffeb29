#pragma once

#include "editor/geometry/native_builders.h"

#include <string>

namespace vc {

class UObject;

// A sphere, or a hollow spherical shell, of latitude and longitude stripes, in group "DOME".
bool buildSphere(const NativeBuilder& builder, UObject* brush, std::string* error);
// A prism of n sides about the vertical axis, solid or hollow, in group "TUBE".
bool buildTube(const NativeBuilder& builder, UObject* brush, std::string* error);
// Vertical two-sided, non-solid sheets crossing at the axis, in group "Volumetric".
bool buildVolumetric(const NativeBuilder& builder, UObject* brush, std::string* error);

} // namespace vc
