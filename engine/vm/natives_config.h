#pragma once

#include "engine/core/frame.h"

// The natives of the base class Object that save and reload configuration.
namespace vc {

void nativeSaveConfig(UObject* object, Frame& frame, void* result);
void nativeStaticSaveConfig(UObject* object, Frame& frame, void* result);
void nativeResetConfig(UObject* object, Frame& frame, void* result);

} // namespace vc
