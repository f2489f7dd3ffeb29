/*
 * Implements the script operators on int, byte, float, bool, name and object values, and binds
 * them to their numbers. Most natives hand a small lambda to the shared helpers unary, binary or
 * assign, or to the local change and logical; the rest read their operands themselves. Those read
 * the operands in the order the script wrote them, call endParms, then compute and write the
 * result. The plain int and float arithmetic and comparisons come from natives_operators.h and
 * appear here just in the registration table.
 */
#include "engine/vm/natives_scalar.h"

#include "engine/vm/conversions.h"
#include "engine/vm/native_args.h"
#include "engine/vm/natives_registration.h"
#include "engine/vm/out_params.h"
#include "engine/vm/registry.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace vc {
namespace {

using vm::assign;
using vm::binary;
using vm::readArg;
using vm::unary;
using vm::writeResult;

// Int arithmetic wraps modulo 2^32: done on unsigned values, whose conversion
// back to int is modular.
int32_t wrap(uint32_t value) {
    // Uses the same conversion as the inline int operators, so both sets wrap alike.
    return vm::wrapInt(value);
}

// Increments and decrements: `step` gives the new value; the result is the
// new value (before use) or the old one (after use).
template <typename T, typename Step> void change(Frame& frame, void* result, bool returnOld, Step step) {
    // Bound by reference, because the new value is written back through it.
    T& var = readOutParam<T>(frame);
    frame.endParms();
    // Copied before the write, since var would show the new value afterwards. Incrementing 5
    // leaves 6 in the variable; the result is 5 with returnOld and 6 without.
    const T old = var;
    var = step(old);
    writeResult(result, returnOld ? old : var);
}

// Going through unsigned avoids signed overflow, which C++ leaves undefined: 2147483647 becomes
// -2147483648.
int32_t intIncrement(int32_t v) {
    return wrap(uint32_t(v) + 1u);
}
// Wraps the other way: -2147483648 becomes 2147483647.
int32_t intDecrement(int32_t v) {
    return wrap(uint32_t(v) - 1u);
}
// The sum is computed as int and cut back to eight bits, so 255 gives 256 and then 0.
uint8_t byteIncrement(uint8_t v) {
    return uint8_t(v + 1);
}
// 0 gives -1 as int, which the cast turns into 255.
uint8_t byteDecrement(uint8_t v) {
    return uint8_t(v - 1);
}

// And and or whose second operand may be written as a skippable block: when
// the first operand decides, the block is stepped over unevaluated together
// with the end of the argument list it contains.
void logical(Frame& frame, void* result, bool deciding) {
    // The deciding value is false for and, true for or: an operand equal to it settles the result
    // alone.
    const bool a = frame.readBool();
    // Has to be read between the operands, where the skip marker stands. A length of 0 means there
    // is no block to step over, so the second operand is evaluated even if the first decides.
    const uint16_t length = frame.readSkip();
    if (length != 0 && a == deciding) {
        // The skipped block includes the end of the argument list, so endParms must not be called
        // on this path.
        frame.skip(length);
        writeResult(result, deciding);
        return;
    }
    // Side effects of the second operand happen from here on, after the first operand failed to
    // decide or had no block to skip.
    const bool b = frame.readBool();
    frame.endParms();
    // With deciding true this is or, with false it is and.
    writeResult(result, deciding ? (a || b) : (a && b));
}

} // namespace

// ---- Int ----------------------------------------------------------------------

void nativeIntComplement(UObject*, Frame& frame, void* result) {
    unary<int32_t>(frame, result, [](int32_t a) { return ~a; });
}
// Subtracting from unsigned 0 negates without overflow: 5 gives -5, and -2147483648 gives itself.
void nativeIntNegate(UObject*, Frame& frame, void* result) {
    unary<int32_t>(frame, result, [](int32_t a) { return wrap(0u - uint32_t(a)); });
}
// Truncates toward zero, so -7 / 2 gives -3. A zero divisor warns and yields 0, and the script
// goes on.
void nativeIntDivide(UObject*, Frame& frame, void* result) {
    const int32_t a = readArg<int32_t>(frame);
    const int32_t b = readArg<int32_t>(frame);
    // The argument list is closed before the divisor is tested, so the warning path leaves the
    // frame at the same place as the others.
    frame.endParms();
    int32_t quotient = 0;
    if (b == 0)
        frame.scriptWarning("divide by zero");
    else if (b == -1)
        // The one quotient without representation, -2147483648 / -1, wraps.
        quotient = wrap(0u - uint32_t(a));
    else
        quotient = a / b;
    writeResult(result, quotient);
}
// The count uses its low five bits, since C++ leaves shifts by 32 or more undefined: 33 shifts by
// 1 and -1 by 31. The shift is done unsigned, so bits pushed out at the top are dropped.
void nativeIntShiftLeft(UObject*, Frame& frame, void* result) {
    binary<int32_t>(frame, result, [](int32_t a, int32_t b) { return wrap(uint32_t(a) << (b & 31)); });
}
// Shifts the signed value, which keeps the sign: -8 by 1 gives -4.
void nativeIntShiftRight(UObject*, Frame& frame, void* result) {
    binary<int32_t>(frame, result, [](int32_t a, int32_t b) { return a >> (b & 31); });
}
// Shifts in zeros instead of the sign: -8 by 1 gives 2147483644.
void nativeIntShiftRightUnsigned(UObject*, Frame& frame, void* result) {
    binary<int32_t>(frame, result, [](int32_t a, int32_t b) { return wrap(uint32_t(a) >> (b & 31)); });
}
void nativeIntAnd(UObject*, Frame& frame, void* result) {
    binary<int32_t>(frame, result, [](int32_t a, int32_t b) { return a & b; });
}
void nativeIntXor(UObject*, Frame& frame, void* result) {
    binary<int32_t>(frame, result, [](int32_t a, int32_t b) { return a ^ b; });
}
void nativeIntOr(UObject*, Frame& frame, void* result) {
    binary<int32_t>(frame, result, [](int32_t a, int32_t b) { return a | b; });
}
// The product is formed in single precision, so ints beyond 2^24 can lose low bits: 16777217 times
// 1.0 stores 16777216. The way back to int is left to vm::floatToInt.
void nativeIntMultiplyAssignFloat(UObject*, Frame& frame, void* result) {
    assign<int32_t, float>(frame, result,
                           [](int32_t var, float f) { return vm::floatToInt(float(var) * f); });
}
// A zero divisor leaves the variable as it was, without the warning that nativeIntDivide gives.
void nativeIntDivideAssignFloat(UObject*, Frame& frame, void* result) {
    assign<int32_t, float>(
        frame, result, [](int32_t var, float f) { return f == 0.0f ? var : vm::floatToInt(float(var) / f); });
}
// Wraps as nativeIntAdd does: 2147483647 plus 1 stores -2147483648.
void nativeIntAddAssign(UObject*, Frame& frame, void* result) {
    assign<int32_t, int32_t>(frame, result,
                             [](int32_t var, int32_t b) { return wrap(uint32_t(var) + uint32_t(b)); });
}
void nativeIntSubtractAssign(UObject*, Frame& frame, void* result) {
    assign<int32_t, int32_t>(frame, result,
                             [](int32_t var, int32_t b) { return wrap(uint32_t(var) - uint32_t(b)); });
}
// The false passed for returnOld makes the result the value after the step.
void nativeIntPreIncrement(UObject*, Frame& frame, void* result) {
    change<int32_t>(frame, result, false, intIncrement);
}
void nativeIntPreDecrement(UObject*, Frame& frame, void* result) {
    change<int32_t>(frame, result, false, intDecrement);
}
// The true passed for returnOld makes the result the value before the step, while the variable
// already holds the new one.
void nativeIntPostIncrement(UObject*, Frame& frame, void* result) {
    change<int32_t>(frame, result, true, intIncrement);
}
void nativeIntPostDecrement(UObject*, Frame& frame, void* result) {
    change<int32_t>(frame, result, true, intDecrement);
}
void nativeIntMin(UObject*, Frame& frame, void* result) {
    binary<int32_t>(frame, result, [](int32_t a, int32_t b) { return b < a ? b : a; });
}
void nativeIntMax(UObject*, Frame& frame, void* result) {
    binary<int32_t>(frame, result, [](int32_t a, int32_t b) { return b > a ? b : a; });
}
// Expects the value first, then the lower and upper bounds. With bounds 10 and 5, the value 7
// gives 10 and 12 gives 5.
void nativeIntClamp(UObject*, Frame& frame, void* result) {
    const int32_t v = readArg<int32_t>(frame);
    const int32_t min = readArg<int32_t>(frame);
    const int32_t max = readArg<int32_t>(frame);
    frame.endParms();
    // Min is tested first, so an empty range gives Min for low values.
    writeResult(result, v < min ? min : (v > max ? max : v));
}

// ---- Byte ---------------------------------------------------------------------

void nativeByteMultiplyAssign(UObject*, Frame& frame, void* result) {
    // The operands widen to int, and the cast keeps the low eight bits: 20 * 20 = 400 stores 144.
    assign<uint8_t, uint8_t>(frame, result, [](uint8_t var, uint8_t b) { return uint8_t(var * b); });
}
// Dividing by zero leaves the variable unchanged and gives no warning.
void nativeByteDivideAssign(UObject*, Frame& frame, void* result) {
    assign<uint8_t, uint8_t>(frame, result,
                             [](uint8_t var, uint8_t b) { return b ? uint8_t(var / b) : var; });
}
// 200 + 100 = 300 stores 44.
void nativeByteAddAssign(UObject*, Frame& frame, void* result) {
    assign<uint8_t, uint8_t>(frame, result, [](uint8_t var, uint8_t b) { return uint8_t(var + b); });
}
// 3 - 5 = -2 stores 254.
void nativeByteSubtractAssign(UObject*, Frame& frame, void* result) {
    assign<uint8_t, uint8_t>(frame, result, [](uint8_t var, uint8_t b) { return uint8_t(var - b); });
}
void nativeBytePreIncrement(UObject*, Frame& frame, void* result) {
    change<uint8_t>(frame, result, false, byteIncrement);
}
void nativeBytePreDecrement(UObject*, Frame& frame, void* result) {
    change<uint8_t>(frame, result, false, byteDecrement);
}
// At 255 the result is 255 while the variable becomes 0.
void nativeBytePostIncrement(UObject*, Frame& frame, void* result) {
    change<uint8_t>(frame, result, true, byteIncrement);
}
void nativeBytePostDecrement(UObject*, Frame& frame, void* result) {
    change<uint8_t>(frame, result, true, byteDecrement);
}

// ---- Float --------------------------------------------------------------------

void nativeFloatNegate(UObject*, Frame& frame, void* result) {
    unary<float>(frame, result, [](float a) { return -a; });
}
// Follows powf in the special cases: a negative base with a fractional exponent gives NaN, and an
// exponent of 0 gives 1.
void nativeFloatPower(UObject*, Frame& frame, void* result) {
    binary<float>(frame, result, [](float a, float b) { return powf(a, b); });
}
// The result takes the sign of the first operand, so -7 modulo 3 gives -1. A zero divisor gives 0,
// where fmodf would give NaN.
void nativeFloatModulo(UObject*, Frame& frame, void* result) {
    binary<float>(frame, result, [](float a, float b) { return b == 0.0f ? 0.0f : fmodf(a, b); });
}
// The tolerance is absolute and not scaled to the operands: 1 and 1.00005 count as equal. Near
// 10000 neighbouring floats lie about 0.001 apart, so there the test amounts to exact equality.
// NaN on either side gives false.
void nativeFloatNearlyEqual(UObject*, Frame& frame, void* result) {
    binary<float>(frame, result, [](float a, float b) { return fabsf(a - b) < 1e-4f; });
}
void nativeFloatMultiplyAssign(UObject*, Frame& frame, void* result) {
    assign<float, float>(frame, result, [](float var, float b) { return var * b; });
}
// A zero divisor is left to float arithmetic: 1 becomes infinity and 0 becomes NaN.
void nativeFloatDivideAssign(UObject*, Frame& frame, void* result) {
    assign<float, float>(frame, result, [](float var, float b) { return var / b; });
}
void nativeFloatAddAssign(UObject*, Frame& frame, void* result) {
    assign<float, float>(frame, result, [](float var, float b) { return var + b; });
}
void nativeFloatSubtractAssign(UObject*, Frame& frame, void* result) {
    assign<float, float>(frame, result, [](float var, float b) { return var - b; });
}
void nativeFloatAbs(UObject*, Frame& frame, void* result) {
    unary<float>(frame, result, [](float a) { return fabsf(a); });
}
// The trigonometric natives work in radians, as the C library does, not in Rotator units.
void nativeFloatSine(UObject*, Frame& frame, void* result) {
    unary<float>(frame, result, [](float a) { return sinf(a); });
}
void nativeFloatCosine(UObject*, Frame& frame, void* result) {
    unary<float>(frame, result, [](float a) { return cosf(a); });
}
void nativeFloatTangent(UObject*, Frame& frame, void* result) {
    unary<float>(frame, result, [](float a) { return tanf(a); });
}
// The result lies between -pi/2 and pi/2, as a single ratio cannot tell opposite directions apart.
void nativeFloatArcTangent(UObject*, Frame& frame, void* result) {
    unary<float>(frame, result, [](float a) { return atanf(a); });
}
// Arguments above about 88.7 overflow single precision and give infinity.
void nativeFloatExp(UObject*, Frame& frame, void* result) {
    unary<float>(frame, result, [](float a) { return expf(a); });
}
// Natural logarithm. Zero gives minus infinity and negative values NaN; unlike the square root, it
// does not replace them with 0.
void nativeFloatLog(UObject*, Frame& frame, void* result) {
    unary<float>(frame, result, [](float a) { return logf(a); });
}
void nativeFloatSquareRoot(UObject*, Frame& frame, void* result) {
    // Zero, negative values and NaN all give 0.
    unary<float>(frame, result, [](float a) { return a > 0.0f ? sqrtf(a) : 0.0f; });
}
void nativeFloatSquare(UObject*, Frame& frame, void* result) {
    unary<float>(frame, result, [](float a) { return a * a; });
}
// A comparison with NaN is false, so the first operand is returned: a NaN in second place is
// ignored, one in first place is passed on.
void nativeFloatMin(UObject*, Frame& frame, void* result) {
    binary<float>(frame, result, [](float a, float b) { return b < a ? b : a; });
}
// Treats ties and NaN as nativeFloatMin does, returning the first operand.
void nativeFloatMax(UObject*, Frame& frame, void* result) {
    binary<float>(frame, result, [](float a, float b) { return b > a ? b : a; });
}
void nativeFloatClamp(UObject*, Frame& frame, void* result) {
    const float v = readArg<float>(frame);
    const float min = readArg<float>(frame);
    const float max = readArg<float>(frame);
    frame.endParms();
    // The lower bound is tested first and wins for low values if the bounds are reversed. A NaN
    // value fails both tests and comes back as NaN.
    writeResult(result, min > v ? min : (max < v ? max : v));
}
// The blend factor comes first, before the two ends, and is not limited to 0..1: ends 10 and 20
// give 12.5 at 0.25 and 30 at 2.
void nativeFloatLerp(UObject*, Frame& frame, void* result) {
    const float t = readArg<float>(frame);
    const float a = readArg<float>(frame);
    const float b = readArg<float>(frame);
    frame.endParms();
    writeResult(result, a + (b - a) * t);
}
// Takes its arguments in the order of nativeFloatLerp but bends the factor so that the curve is
// flat at both ends. The factor is not clamped; at 2 the weight s is already -4.
void nativeFloatSmoothStep(UObject*, Frame& frame, void* result) {
    const float t = readArg<float>(frame);
    const float a = readArg<float>(frame);
    const float b = readArg<float>(frame);
    frame.endParms();
    // 3t^2 - 2t^3, in this order of operations.
    const float s = 3.0f * t * t - t * ((t + t) * t);
    // For t = 0.25, s is 0.1875 - 0.03125 = 0.15625, so ends 0 and 10 give 1.5625.
    writeResult(result, a + (b - a) * s);
}

// ---- Bool, name, object ---------------------------------------------------------

void nativeBoolNot(UObject*, Frame& frame, void* result) {
    const bool a = frame.readBool();
    frame.endParms();
    writeResult(result, !a);
}
// A false first operand decides the result.
void nativeBoolAnd(UObject*, Frame& frame, void* result) {
    logical(frame, result, false);
}
// A true first operand decides the result.
void nativeBoolOr(UObject*, Frame& frame, void* result) {
    logical(frame, result, true);
}
// Neither operand can decide alone, so both are evaluated and no skip marker is read.
void nativeBoolXor(UObject*, Frame& frame, void* result) {
    const bool a = frame.readBool();
    const bool b = frame.readBool();
    frame.endParms();
    writeResult(result, a != b);
}
void nativeBoolEqual(UObject*, Frame& frame, void* result) {
    const bool a = frame.readBool();
    const bool b = frame.readBool();
    frame.endParms();
    writeResult(result, a == b);
}
void nativeBoolNotEqual(UObject*, Frame& frame, void* result) {
    const bool a = frame.readBool();
    const bool b = frame.readBool();
    frame.endParms();
    writeResult(result, a != b);
}
// Names are compared as 32-bit values; no text is looked at.
void nativeNameEqual(UObject*, Frame& frame, void* result) {
    binary<uint32_t>(frame, result, [](uint32_t a, uint32_t b) { return a == b; });
}
void nativeNameNotEqual(UObject*, Frame& frame, void* result) {
    binary<uint32_t>(frame, result, [](uint32_t a, uint32_t b) { return a != b; });
}
// Compares identity, not contents: two distinct objects with equal properties differ, and two null
// references are equal.
void nativeObjectEqual(UObject*, Frame& frame, void* result) {
    binary<UObject*>(frame, result, [](UObject* a, UObject* b) { return a == b; });
}
void nativeObjectNotEqual(UObject*, Frame& frame, void* result) {
    binary<UObject*>(frame, result, [](UObject* a, UObject* b) { return a != b; });
}

// ---- Registration ---------------------------------------------------------------

void vm::registerScalarNatives() {
    // Rows are grouped by operand type, not sorted by number: 196 stands beside 149, and 210
    // follows 181. The number ties a native to script code, so it must stay with its operator; the
    // order of rows carries no meaning.
    static constexpr std::pair<int, Native> kNatives[] = {
        // Int.
        {141, nativeIntComplement},
        {143, nativeIntNegate},
        {144, nativeIntMultiply},
        {145, nativeIntDivide},
        {146, nativeIntAdd},
        {147, nativeIntSubtract},
        {148, nativeIntShiftLeft},
        {149, nativeIntShiftRight},
        {196, nativeIntShiftRightUnsigned},
        {150, nativeIntLess},
        {151, nativeIntGreater},
        {152, nativeIntLessEqual},
        {153, nativeIntGreaterEqual},
        {154, nativeIntEqual},
        {155, nativeIntNotEqual},
        {156, nativeIntAnd},
        {157, nativeIntXor},
        {158, nativeIntOr},
        {159, nativeIntMultiplyAssignFloat},
        {160, nativeIntDivideAssignFloat},
        {161, nativeIntAddAssign},
        {162, nativeIntSubtractAssign},
        {163, nativeIntPreIncrement},
        {164, nativeIntPreDecrement},
        {165, nativeIntPostIncrement},
        {166, nativeIntPostDecrement},
        {249, nativeIntMin},
        {250, nativeIntMax},
        {251, nativeIntClamp},
        // Byte.
        {133, nativeByteMultiplyAssign},
        {134, nativeByteDivideAssign},
        {135, nativeByteAddAssign},
        {136, nativeByteSubtractAssign},
        {137, nativeBytePreIncrement},
        {138, nativeBytePreDecrement},
        {139, nativeBytePostIncrement},
        {140, nativeBytePostDecrement},
        // Float.
        {169, nativeFloatNegate},
        {170, nativeFloatPower},
        {171, nativeFloatMultiply},
        {172, nativeFloatDivide},
        {173, nativeFloatModulo},
        {174, nativeFloatAdd},
        {175, nativeFloatSubtract},
        {176, nativeFloatLess},
        {177, nativeFloatGreater},
        {178, nativeFloatLessEqual},
        {179, nativeFloatGreaterEqual},
        {180, nativeFloatEqual},
        {181, nativeFloatNotEqual},
        {210, nativeFloatNearlyEqual},
        {182, nativeFloatMultiplyAssign},
        {183, nativeFloatDivideAssign},
        {184, nativeFloatAddAssign},
        {185, nativeFloatSubtractAssign},
        {186, nativeFloatAbs},
        {187, nativeFloatSine},
        {188, nativeFloatCosine},
        {189, nativeFloatTangent},
        {190, nativeFloatArcTangent},
        {191, nativeFloatExp},
        {192, nativeFloatLog},
        {193, nativeFloatSquareRoot},
        {194, nativeFloatSquare},
        {244, nativeFloatMin},
        {245, nativeFloatMax},
        {246, nativeFloatClamp},
        {247, nativeFloatLerp},
        {248, nativeFloatSmoothStep},
        // Bool, name and object.
        {129, nativeBoolNot},
        {130, nativeBoolAnd},
        {131, nativeBoolXor},
        {132, nativeBoolOr},
        {242, nativeBoolEqual},
        {243, nativeBoolNotEqual},
        {254, nativeNameEqual},
        {255, nativeNameNotEqual},
        {114, nativeObjectEqual},
        {119, nativeObjectNotEqual},
    };
    // Each row is handed to the registry separately, so a new operator needs just a row above.
    for (const auto& [number, native] : kNatives)
        registerNative(number, native);
}

} // namespace vc
