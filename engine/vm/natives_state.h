#pragma once

#include "engine/core/frame.h"

// The natives of the base class Object that change and query self's state and
// switch its probe events on and off.
namespace vc {

void nativeGotoState(UObject* object, Frame& frame, void* result);
void nativeIsInState(UObject* object, Frame& frame, void* result);
void nativeGetStateName(UObject* object, Frame& frame, void* result);
void nativeEnableProbe(UObject* object, Frame& frame, void* result);
void nativeDisableProbe(UObject* object, Frame& frame, void* result);

} // namespace vc
