#pragma once

#include "engine/core/frame.h"

#include <random>

// The random-number natives of the base class Object. They share one
// generator for the life of the process, so the sequence of values depends
// only on the sequence of draws since the process started.
namespace vc {

namespace vm {
// The process-wide generator: MT19937 seeded with 12345, created at the first
// draw and never reseeded.
std::mt19937& randomGenerator();
} // namespace vm

void nativeRandomInt(UObject* object, Frame& frame, void* result);
void nativeRandomFloat(UObject* object, Frame& frame, void* result);
void nativeRandomRange(UObject* object, Frame& frame, void* result);
void nativeRandomVector(UObject* object, Frame& frame, void* result);
void nativeRandomRotator(UObject* object, Frame& frame, void* result);

} // namespace vc
