/*
 * Declares the native functions for vector and rotator arithmetic, plus two plain C++ helpers that
 * need no frame. The helpers turn a rotator into its three axes and a vector into a unit vector,
 * and the natives build on them. All natives share one signature, so that they fit the
 * registration tables; they take their operands from the frame and put a value, if they have one,
 * into result.
 */
#pragma once

#include "engine/core/frame.h"
#include "engine/core/math_types.h"

// The vector and rotator natives of the base class Object, registered under
// their numbers, and Normalize and OrthoRotation by name.
namespace vc {

// The three axes of a rotator (its forward, right and up directions).
struct RotatorAxes {
    // As rotatorAxes fills them, the rows of a rotation matrix: unit length and at right angles,
    // apart from rounding.
    Vector X, Y, Z;
};
// Only the low 16 bits of each component matter, so whole turns of 65536 make no difference.
RotatorAxes rotatorAxes(const Rotator& rotation);
// The unit vector of v; (0, 0, 0) when v is shorter than 1e-4.
Vector unitVector(const Vector& v);

// Vectors.
void nativeVectorNegate(UObject* object, Frame& frame, void* result);
void nativeVectorTimesFloat(UObject* object, Frame& frame, void* result);
void nativeFloatTimesVector(UObject* object, Frame& frame, void* result);
void nativeVectorTimesVector(UObject* object, Frame& frame, void* result);
// Divides by f without a check for zero.
void nativeVectorDivideFloat(UObject* object, Frame& frame, void* result);
void nativeVectorAdd(UObject* object, Frame& frame, void* result);
void nativeVectorSubtract(UObject* object, Frame& frame, void* result);
void nativeVectorEqual(UObject* object, Frame& frame, void* result);
void nativeVectorNotEqual(UObject* object, Frame& frame, void* result);
void nativeVectorDot(UObject* object, Frame& frame, void* result);
void nativeVectorCross(UObject* object, Frame& frame, void* result);
void nativeVectorMultiplyAssignFloat(UObject* object, Frame& frame, void* result);
void nativeVectorMultiplyAssignVector(UObject* object, Frame& frame, void* result);
void nativeVectorDivideAssignFloat(UObject* object, Frame& frame, void* result);
void nativeVectorAddAssign(UObject* object, Frame& frame, void* result);
void nativeVectorSubtractAssign(UObject* object, Frame& frame, void* result);
void nativeVectorLength(UObject* object, Frame& frame, void* result);
void nativeVectorNormal(UObject* object, Frame& frame, void* result);
// Changes the three vector variables passed by the script and leaves result untouched.
void nativeTransposeAxes(UObject* object, Frame& frame, void* result);
// Undoes nativeVectorRotate for the same rotator, apart from rounding.
void nativeVectorUnrotate(UObject* object, Frame& frame, void* result);
void nativeVectorRotate(UObject* object, Frame& frame, void* result);
// Reflects the first vector at the plane through the origin that the second is normal to.
void nativeVectorMirror(UObject* object, Frame& frame, void* result);

// Rotators.
void nativeRotatorEqual(UObject* object, Frame& frame, void* result);
// Compares stored integers, so rotators a whole turn apart count as different.
void nativeRotatorNotEqual(UObject* object, Frame& frame, void* result);
void nativeRotatorAdd(UObject* object, Frame& frame, void* result);
void nativeRotatorSubtract(UObject* object, Frame& frame, void* result);
void nativeRotatorAddAssign(UObject* object, Frame& frame, void* result);
void nativeRotatorSubtractAssign(UObject* object, Frame& frame, void* result);
void nativeRotatorTimesFloat(UObject* object, Frame& frame, void* result);
void nativeFloatTimesRotator(UObject* object, Frame& frame, void* result);
void nativeRotatorDivideFloat(UObject* object, Frame& frame, void* result);
void nativeRotatorMultiplyAssignFloat(UObject* object, Frame& frame, void* result);
void nativeRotatorDivideAssignFloat(UObject* object, Frame& frame, void* result);
void nativeRotatorAxes(UObject* object, Frame& frame, void* result);
// Gives the transposed axes of nativeRotatorAxes.
void nativeRotatorInverseAxes(UObject* object, Frame& frame, void* result);
void nativeNormalize(UObject* object, Frame& frame, void* result);
// Expects the axes at right angles to each other; the roll depends on it.
void nativeOrthoRotation(UObject* object, Frame& frame, void* result);

} // namespace vc
