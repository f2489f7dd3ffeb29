#pragma once

#include "engine/core/frame.h"

// The string, logging and localisation natives of the base class Object.
// Script strings are byte strings: one byte per character, no encoding, and a
// zero byte is an ordinary byte.
namespace vc {

// Strings.
void nativeStringConcat(UObject* object, Frame& frame, void* result);
void nativeStringConcatSpaced(UObject* object, Frame& frame, void* result);
void nativeStringLess(UObject* object, Frame& frame, void* result);
void nativeStringGreater(UObject* object, Frame& frame, void* result);
void nativeStringLessEqual(UObject* object, Frame& frame, void* result);
void nativeStringGreaterEqual(UObject* object, Frame& frame, void* result);
void nativeStringEqual(UObject* object, Frame& frame, void* result);
void nativeStringNotEqual(UObject* object, Frame& frame, void* result);
void nativeStringEqualIgnoreCase(UObject* object, Frame& frame, void* result);
void nativeStringLength(UObject* object, Frame& frame, void* result);
void nativeStringFind(UObject* object, Frame& frame, void* result);
void nativeStringMid(UObject* object, Frame& frame, void* result);
void nativeStringLeft(UObject* object, Frame& frame, void* result);
void nativeStringRight(UObject* object, Frame& frame, void* result);
void nativeStringUpper(UObject* object, Frame& frame, void* result);
void nativeCharFromCode(UObject* object, Frame& frame, void* result);
void nativeCodeOfChar(UObject* object, Frame& frame, void* result);

// Log, script warning and localised text.
void nativeLog(UObject* object, Frame& frame, void* result);
void nativeWarn(UObject* object, Frame& frame, void* result);
void nativeLocalize(UObject* object, Frame& frame, void* result);

} // namespace vc
