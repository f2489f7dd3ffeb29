/*
 * Declares the scalar operators that have bodies of their own and, by including
 * natives_operators.h, also supplies the inline int and float arithmetic and comparisons. The
 * functions share the Native signature, so they fit one table: operands are read from the frame,
 * the outcome goes to result, and the object argument is unused by these operators. Assigning
 * forms take a variable as first operand and change it in place.
 */
#pragma once

#include "engine/core/frame.h"
#include "engine/vm/natives_operators.h"

// The operators of the base class Object on int, byte, float, bool, name and
// object values; each is a Native registered under its number.
namespace vc {

// Int operators.
void nativeIntComplement(UObject* object, Frame& frame, void* result);
// The lowest int has no positive counterpart and negates to itself.
void nativeIntNegate(UObject* object, Frame& frame, void* result);
// A divisor of zero yields 0 and a script warning.
void nativeIntDivide(UObject* object, Frame& frame, void* result);
// The three shifts use the count modulo 32.
void nativeIntShiftLeft(UObject* object, Frame& frame, void* result);
void nativeIntShiftRight(UObject* object, Frame& frame, void* result);
// Fills with zeros from the top, where nativeIntShiftRight keeps the sign.
void nativeIntShiftRightUnsigned(UObject* object, Frame& frame, void* result);
void nativeIntAnd(UObject* object, Frame& frame, void* result);
void nativeIntXor(UObject* object, Frame& frame, void* result);
void nativeIntOr(UObject* object, Frame& frame, void* result);
// The two float forms compute in single precision and convert back to int.
void nativeIntMultiplyAssignFloat(UObject* object, Frame& frame, void* result);
// Leaves the variable alone if the divisor is zero.
void nativeIntDivideAssignFloat(UObject* object, Frame& frame, void* result);
void nativeIntAddAssign(UObject* object, Frame& frame, void* result);
void nativeIntSubtractAssign(UObject* object, Frame& frame, void* result);
// The Pre forms return the changed value, the Post forms the value before the change.
void nativeIntPreIncrement(UObject* object, Frame& frame, void* result);
void nativeIntPreDecrement(UObject* object, Frame& frame, void* result);
void nativeIntPostIncrement(UObject* object, Frame& frame, void* result);
void nativeIntPostDecrement(UObject* object, Frame& frame, void* result);
void nativeIntMin(UObject* object, Frame& frame, void* result);
void nativeIntMax(UObject* object, Frame& frame, void* result);
// Operands are the value, the minimum and the maximum, in that order.
void nativeIntClamp(UObject* object, Frame& frame, void* result);

// Byte assignments, modulo 256.
void nativeByteMultiplyAssign(UObject* object, Frame& frame, void* result);
// A zero divisor leaves the variable unchanged.
void nativeByteDivideAssign(UObject* object, Frame& frame, void* result);
void nativeByteAddAssign(UObject* object, Frame& frame, void* result);
void nativeByteSubtractAssign(UObject* object, Frame& frame, void* result);
void nativeBytePreIncrement(UObject* object, Frame& frame, void* result);
void nativeBytePreDecrement(UObject* object, Frame& frame, void* result);
void nativeBytePostIncrement(UObject* object, Frame& frame, void* result);
void nativeBytePostDecrement(UObject* object, Frame& frame, void* result);

// Float operators, in single precision.
void nativeFloatNegate(UObject* object, Frame& frame, void* result);
void nativeFloatPower(UObject* object, Frame& frame, void* result);
// Yields 0 for a zero divisor; otherwise the sign follows the first operand.
void nativeFloatModulo(UObject* object, Frame& frame, void* result);
// True if the operands differ by less than 0.0001, whatever their size.
void nativeFloatNearlyEqual(UObject* object, Frame& frame, void* result);
void nativeFloatMultiplyAssign(UObject* object, Frame& frame, void* result);
void nativeFloatDivideAssign(UObject* object, Frame& frame, void* result);
void nativeFloatAddAssign(UObject* object, Frame& frame, void* result);
void nativeFloatSubtractAssign(UObject* object, Frame& frame, void* result);
void nativeFloatAbs(UObject* object, Frame& frame, void* result);
void nativeFloatSine(UObject* object, Frame& frame, void* result);
void nativeFloatCosine(UObject* object, Frame& frame, void* result);
void nativeFloatTangent(UObject* object, Frame& frame, void* result);
void nativeFloatArcTangent(UObject* object, Frame& frame, void* result);
void nativeFloatExp(UObject* object, Frame& frame, void* result);
void nativeFloatLog(UObject* object, Frame& frame, void* result);
// Gives 0 instead of NaN for negative input.
void nativeFloatSquareRoot(UObject* object, Frame& frame, void* result);
void nativeFloatSquare(UObject* object, Frame& frame, void* result);
void nativeFloatMin(UObject* object, Frame& frame, void* result);
void nativeFloatMax(UObject* object, Frame& frame, void* result);
void nativeFloatClamp(UObject* object, Frame& frame, void* result);
// Operands are the factor and then the two ends; factors outside 0..1 extrapolate.
void nativeFloatLerp(UObject* object, Frame& frame, void* result);
void nativeFloatSmoothStep(UObject* object, Frame& frame, void* result);

// Bool, name and object operators.
void nativeBoolNot(UObject* object, Frame& frame, void* result);
// And and Or can leave the second operand unevaluated.
void nativeBoolAnd(UObject* object, Frame& frame, void* result);
void nativeBoolXor(UObject* object, Frame& frame, void* result);
void nativeBoolOr(UObject* object, Frame& frame, void* result);
void nativeBoolEqual(UObject* object, Frame& frame, void* result);
void nativeBoolNotEqual(UObject* object, Frame& frame, void* result);
// Names compare by their 32-bit value.
void nativeNameEqual(UObject* object, Frame& frame, void* result);
void nativeNameNotEqual(UObject* object, Frame& frame, void* result);
// Objects compare by address.
void nativeObjectEqual(UObject* object, Frame& frame, void* result);
void nativeObjectNotEqual(UObject* object, Frame& frame, void* result);

} // namespace vc
