#pragma once

#include "engine/core/frame.h"

// The natives of the base class Object that find and load objects, ask about
// objects, classes and properties, and the entry of a commandlet.
namespace vc {

void nativeIsA(UObject* object, Frame& frame, void* result);
void nativeClassIsChildOf(UObject* object, Frame& frame, void* result);
void nativeDynamicLoadObject(UObject* object, Frame& frame, void* result);
void nativeGetEnum(UObject* object, Frame& frame, void* result);
void nativeGetPropertyText(UObject* object, Frame& frame, void* result);
void nativeSetPropertyText(UObject* object, Frame& frame, void* result);
void nativeCommandletMain(UObject* object, Frame& frame, void* result);

} // namespace vc
