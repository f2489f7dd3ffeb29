/*
 * Implements the script operators and functions on vectors and rotators. Two-operand natives pass
 * a small lambda to vm::binary or vm::assign, and the others read their arguments, call endParms
 * and write the result themselves. The arithmetic sits in file-local helpers, so an operator and
 * its assigning form compute the same value. Everything that turns a rotator into directions goes
 * through rotatorAxes, and both normalising and mirroring go through unitVector. Rotator
 * components are integers with 65536 units to a full turn, so float results are truncated when
 * stored back.
 */
#include "engine/vm/natives_vector.h"

#include "engine/vm/conversions.h"
#include "engine/vm/native_args.h"
#include "engine/vm/natives_registration.h"
#include "engine/vm/out_params.h"
#include "engine/vm/registry.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

namespace vc {
namespace {

using vm::assign;
using vm::binary;
using vm::readArg;
using vm::writeResult;

// Radians per rotator unit: 2π / 65536 in single precision.
constexpr float kRadiansPerUnit = float(2.0 * std::numbers::pi / 65536.0);
// Rotator units from radians: times 32768, then divided by this.
constexpr float kPi = 3.1415927f;

Vector operator+(const Vector& a, const Vector& b) {
    return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}
Vector operator-(const Vector& a, const Vector& b) {
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
Vector operator*(const Vector& a, const Vector& b) {
    return {a.X * b.X, a.Y * b.Y, a.Z * b.Z};
}
Vector operator*(const Vector& v, float f) {
    return {v.X * f, v.Y * f, v.Z * f};
}
// Divides each component directly, unlike the rotator division below. A zero f is not caught and
// gives infinities, or NaN for a zero component.
Vector operator/(const Vector& v, float f) {
    return {v.X / f, v.Y / f, v.Z / f};
}
float dot(const Vector& a, const Vector& b) {
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}

// Adds as unsigned so that overflow wraps instead of being undefined for signed integers:
// 2147483647 + 1 gives -2147483648. Wrapping by 2^32 keeps the low 16 bits right, and those are
// what sineCosine uses as the angle.
Rotator operator+(const Rotator& a, const Rotator& b) {
    return {int32_t(uint32_t(a.Pitch) + uint32_t(b.Pitch)), int32_t(uint32_t(a.Yaw) + uint32_t(b.Yaw)),
            int32_t(uint32_t(a.Roll) + uint32_t(b.Roll))};
}
Rotator operator-(const Rotator& a, const Rotator& b) {
    return {int32_t(uint32_t(a.Pitch) - uint32_t(b.Pitch)), int32_t(uint32_t(a.Yaw) - uint32_t(b.Yaw)),
            int32_t(uint32_t(a.Roll) - uint32_t(b.Roll))};
}
// Each component scaled in single precision and truncated back, out-of-range
// and NaN products giving the smallest int.
Rotator scaled(const Rotator& r, float f) {
    return {vm::floatToInt(float(r.Pitch) * f), vm::floatToInt(float(r.Yaw) * f),
            vm::floatToInt(float(r.Roll) * f)};
}
// Multiplies by a rounded reciprocal, which can truncate to a different integer than a direct
// division would. With f zero the reciprocal is infinite, so every product is out of range or NaN
// and each component becomes the smallest int.
Rotator divided(const Rotator& r, float f) {
    return scaled(r, 1.0f / f);
}

// The angle of a component: its low 16 bits, so -1 and 65535 agree.
void sineCosine(int32_t component, float& sine, float& cosine) {
    // 16384 units make a quarter turn, 16384 * 2π / 65536 = π/2. -16384 is read as 49152, three
    // quarters of a turn, which points the same way.
    sincosf(float(uint16_t(component)) * kRadiansPerUnit, &sine, &cosine);
}

// Radians to rotator units, truncated toward zero.
int32_t toUnits(float radians) {
    // The inverse scale of kRadiansPerUnit: π/2 gives 16384 and -π/2 gives -16384. The sign is
    // kept, so results from atan2f lie between -32768 and 32768.
    return vm::floatToInt(radians * 32768.0f / kPi);
}

// Exact float comparison without tolerance: 0 equals -0, and a vector with a NaN component is not
// equal even to itself.
bool equal(const Vector& a, const Vector& b) {
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}
// Compares the raw integers, not the angles, so a yaw of 0 and a yaw of 65536 are unequal although
// they point the same way.
bool equal(const Rotator& a, const Rotator& b) {
    return a.Pitch == b.Pitch && a.Yaw == b.Yaw && a.Roll == b.Roll;
}


// The axes natives: R, then three vector variables receiving the axes.
void writeAxes(Frame& frame, bool transposed) {
    // The rotator comes first and the three variables follow in X, Y, Z order. All four are read
    // before endParms, and the variables are written only after it.
    const Rotator r = readArg<Rotator>(frame);
    Vector& x = readOutParam<Vector>(frame);
    Vector& y = readOutParam<Vector>(frame);
    Vector& z = readOutParam<Vector>(frame);
    frame.endParms();
    const RotatorAxes a = rotatorAxes(r);
    if (transposed) {
        // Takes the first components of all three axes, then the second and the third, which is
        // the inverse of a rotation matrix. For a yaw of 16384, X is about (0, 1, 0) and Y about
        // (-1, 0, 0), so x receives about (0, -1, 0).
        x = {a.X.X, a.Y.X, a.Z.X};
        y = {a.X.Y, a.Y.Y, a.Z.Y};
        z = {a.X.Z, a.Y.Z, a.Z.Z};
    } else {
        x = a.X;
        y = a.Y;
        z = a.Z;
    }
}

} // namespace

// Builds the three rows of the rotation matrix from the sines and cosines of pitch, yaw and roll.
// The rows have unit length and stand at right angles to each other, apart from rounding; the
// rotate and unrotate natives rely on this to undo each other. With all angles zero they are (1,
// 0, 0), (0, 1, 0) and (0, 0, 1). A pitch of 16384 alone turns X to about (0, 0, 1).
RotatorAxes rotatorAxes(const Rotator& rotation) {
    float sp, cp, sy, cy, sr, cr;
    sineCosine(rotation.Pitch, sp, cp);
    sineCosine(rotation.Yaw, sy, cy);
    sineCosine(rotation.Roll, sr, cr);
    return {
        {cp * cy, cp * sy, sp},
        {sp * sr * cy - sy * cr, sp * sr * sy + cy * cr, -sr * cp},
        {-(sp * cr * cy + sr * sy), cy * sr - sy * sp * cr, cp * cr},
    };
}

Vector unitVector(const Vector& v) {
    // The squares are summed in single precision and only the sum is widened. If a square
    // overflows to infinity, k becomes 0 and finite components all come out as 0.
    const double s = double((v.X * v.X + v.Y * v.Y) + v.Z * v.Z);
    // A NaN length is not below the limit and gives NaN components.
    if (s < 1e-8) return {};
    // For (3, 4, 0) s is 25 and k is 0.2, giving (0.6, 0.8, 0). Root and scaling are done in
    // double, with one rounding to float at the end.
    const double k = 1.0 / std::sqrt(s);
    return {float(double(v.X) * k), float(double(v.Y) * k), float(double(v.Z) * k)};
}

// ---- Vectors --------------------------------------------------------------------

void nativeVectorNegate(UObject*, Frame& frame, void* result) {
    const Vector v = readArg<Vector>(frame);
    frame.endParms();
    // Flips the sign of each component, so 0 becomes -0, which equal still treats as 0.
    writeResult(result, Vector{-v.X, -v.Y, -v.Z});
}
void nativeVectorTimesFloat(UObject*, Frame& frame, void* result) {
    binary<Vector, float>(frame, result, [](const Vector& v, float f) { return v * f; });
}
void nativeFloatTimesVector(UObject*, Frame& frame, void* result) {
    // The operands arrive in the other order, but the product is the same as for vector times
    // float.
    binary<float, Vector>(frame, result, [](float f, const Vector& v) { return v * f; });
}
void nativeVectorTimesVector(UObject*, Frame& frame, void* result) {
    binary<Vector, Vector>(frame, result, [](const Vector& a, const Vector& b) { return a * b; });
}
void nativeVectorDivideFloat(UObject*, Frame& frame, void* result) {
    binary<Vector, float>(frame, result, [](const Vector& v, float f) { return v / f; });
}
void nativeVectorAdd(UObject*, Frame& frame, void* result) {
    binary<Vector, Vector>(frame, result, [](const Vector& a, const Vector& b) { return a + b; });
}
void nativeVectorSubtract(UObject*, Frame& frame, void* result) {
    binary<Vector, Vector>(frame, result, [](const Vector& a, const Vector& b) { return a - b; });
}
void nativeVectorEqual(UObject*, Frame& frame, void* result) {
    binary<Vector, Vector>(frame, result, [](const Vector& a, const Vector& b) { return equal(a, b); });
}
void nativeVectorNotEqual(UObject*, Frame& frame, void* result) {
    binary<Vector, Vector>(frame, result, [](const Vector& a, const Vector& b) { return !equal(a, b); });
}
void nativeVectorDot(UObject*, Frame& frame, void* result) {
    binary<Vector, Vector>(frame, result, [](const Vector& a, const Vector& b) { return dot(a, b); });
}
// The order of the operands sets the sign: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapped
// it gives (0, 0, -1).
void nativeVectorCross(UObject*, Frame& frame, void* result) {
    binary<Vector, Vector>(frame, result, [](const Vector& a, const Vector& b) {
        return Vector{a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
    });
}
void nativeVectorMultiplyAssignFloat(UObject*, Frame& frame, void* result) {
    assign<Vector, float>(frame, result, [](const Vector& v, float f) { return v * f; });
}
void nativeVectorMultiplyAssignVector(UObject*, Frame& frame, void* result) {
    assign<Vector, Vector>(frame, result, [](const Vector& a, const Vector& b) { return a * b; });
}
void nativeVectorDivideAssignFloat(UObject*, Frame& frame, void* result) {
    assign<Vector, float>(frame, result, [](const Vector& v, float f) { return v / f; });
}
void nativeVectorAddAssign(UObject*, Frame& frame, void* result) {
    assign<Vector, Vector>(frame, result, [](const Vector& a, const Vector& b) { return a + b; });
}
void nativeVectorSubtractAssign(UObject*, Frame& frame, void* result) {
    assign<Vector, Vector>(frame, result, [](const Vector& a, const Vector& b) { return a - b; });
}
void nativeVectorLength(UObject*, Frame& frame, void* result) {
    const Vector v = readArg<Vector>(frame);
    frame.endParms();
    // Single precision throughout, with no lower limit as in unitVector: (3, 4, 0) gives 5, and
    // tiny vectors keep their small length.
    writeResult(result, sqrtf(v.X * v.X + v.Y * v.Y + v.Z * v.Z));
}
void nativeVectorNormal(UObject*, Frame& frame, void* result) {
    const Vector v = readArg<Vector>(frame);
    frame.endParms();
    writeResult(result, unitVector(v));
}
void nativeTransposeAxes(UObject*, Frame& frame, void*) {
    Vector& x = readOutParam<Vector>(frame);
    Vector& y = readOutParam<Vector>(frame);
    Vector& z = readOutParam<Vector>(frame);
    frame.endParms();
    // Transposes the matrix with rows x, y, z in place. Only the three pairs off the diagonal
    // trade places; x.X, y.Y and z.Z stay.
    std::swap(x.Y, y.X);
    std::swap(x.Z, z.X);
    std::swap(y.Z, z.Y);
}
// Measures v along each axis of r, which takes it into the rotator's own frame. With a yaw of
// 16384, (0, 1, 0) becomes about (1, 0, 0).
void nativeVectorUnrotate(UObject*, Frame& frame, void* result) {
    binary<Vector, Rotator>(frame, result, [](const Vector& v, const Rotator& r) {
        const RotatorAxes a = rotatorAxes(r);
        return Vector{dot(v, a.X), dot(v, a.Y), dot(v, a.Z)};
    });
}
// Sums the axes of r weighted by the components of v, the reverse of the unrotate native: with a
// yaw of 16384, (1, 0, 0) becomes about (0, 1, 0).
void nativeVectorRotate(UObject*, Frame& frame, void* result) {
    binary<Vector, Rotator>(frame, result, [](const Vector& v, const Rotator& r) {
        const RotatorAxes a = rotatorAxes(r);
        return Vector{v.X * a.X.X + v.Y * a.Y.X + v.Z * a.Z.X, v.X * a.X.Y + v.Y * a.Y.Y + v.Z * a.Z.Y,
                      v.X * a.X.Z + v.Y * a.Y.Z + v.Z * a.Z.Z};
    });
}
void nativeVectorMirror(UObject*, Frame& frame, void* result) {
    binary<Vector, Vector>(frame, result, [](const Vector& v, const Vector& normal) {
        // The normal may have any length, as it is normalised here. For v (1, 0, -1) and normal
        // (0, 0, 5), n is (0, 0, 1) and d is -1, so the result is (1, 0, 1). A normal below
        // unitVector's limit becomes zero and leaves a finite v as it was.
        const Vector n = unitVector(normal);
        const float d = dot(v, n);
        return v - n * (d + d);
    });
}

// ---- Rotators -------------------------------------------------------------------

void nativeRotatorEqual(UObject*, Frame& frame, void* result) {
    binary<Rotator, Rotator>(frame, result, [](const Rotator& a, const Rotator& b) { return equal(a, b); });
}
void nativeRotatorNotEqual(UObject*, Frame& frame, void* result) {
    binary<Rotator, Rotator>(frame, result, [](const Rotator& a, const Rotator& b) { return !equal(a, b); });
}
void nativeRotatorAdd(UObject*, Frame& frame, void* result) {
    binary<Rotator, Rotator>(frame, result, [](const Rotator& a, const Rotator& b) { return a + b; });
}
void nativeRotatorSubtract(UObject*, Frame& frame, void* result) {
    binary<Rotator, Rotator>(frame, result, [](const Rotator& a, const Rotator& b) { return a - b; });
}
void nativeRotatorAddAssign(UObject*, Frame& frame, void* result) {
    assign<Rotator, Rotator>(frame, result, [](const Rotator& a, const Rotator& b) { return a + b; });
}
void nativeRotatorSubtractAssign(UObject*, Frame& frame, void* result) {
    assign<Rotator, Rotator>(frame, result, [](const Rotator& a, const Rotator& b) { return a - b; });
}
// Truncation drops the fraction toward zero: a component of -3 times 0.5 is -1.5 and becomes -1.
void nativeRotatorTimesFloat(UObject*, Frame& frame, void* result) {
    binary<Rotator, float>(frame, result, [](const Rotator& r, float f) { return scaled(r, f); });
}
void nativeFloatTimesRotator(UObject*, Frame& frame, void* result) {
    binary<float, Rotator>(frame, result, [](float f, const Rotator& r) { return scaled(r, f); });
}
void nativeRotatorDivideFloat(UObject*, Frame& frame, void* result) {
    binary<Rotator, float>(frame, result, [](const Rotator& r, float f) { return divided(r, f); });
}
void nativeRotatorMultiplyAssignFloat(UObject*, Frame& frame, void* result) {
    assign<Rotator, float>(frame, result, [](const Rotator& r, float f) { return scaled(r, f); });
}
void nativeRotatorDivideAssignFloat(UObject*, Frame& frame, void* result) {
    assign<Rotator, float>(frame, result, [](const Rotator& r, float f) { return divided(r, f); });
}
void nativeRotatorAxes(UObject*, Frame& frame, void*) {
    writeAxes(frame, false);
}
void nativeRotatorInverseAxes(UObject*, Frame& frame, void*) {
    writeAxes(frame, true);
}
void nativeNormalize(UObject*, Frame& frame, void* result) {
    const Rotator r = readArg<Rotator>(frame);
    frame.endParms();
    // The low 16 bits read as a signed 16-bit value.
    auto fold = [](int32_t c) { return int32_t(int16_t(uint16_t(c))); };
    // Brings each component into -32768 to 32767 without changing its angle: 40000 becomes -25536,
    // 65536 becomes 0 and 32768 becomes -32768.
    writeResult(result, Rotator{fold(r.Pitch), fold(r.Yaw), fold(r.Roll)});
}
void nativeOrthoRotation(UObject*, Frame& frame, void* result) {
    const Vector x = readArg<Vector>(frame);
    const Vector y = readArg<Vector>(frame);
    const Vector z = readArg<Vector>(frame);
    frame.endParms();
    // Yaw and pitch come from x alone, which need not have unit length. An x of (0, 0, 1) gives
    // yaw 0 and pitch 16384. Yaw is not folded, so an x of (-1, 0, 0) gives 32768.
    const int32_t yaw = toUnits(atan2f(x.Y, x.X));
    const int32_t pitch = toUnits(atan2f(x.Z, sqrtf(x.X * x.X + x.Y * x.Y)));
    // The Y axis of (pitch, yaw, 0).
    float sy, cy;
    // Uses the truncated yaw, so roll is measured against the rotator that is actually returned.
    sineCosine(yaw, sy, cy);
    const Vector y0{-sy, cy, 0.0f};
    // For the axes of a rotator these two dot products are the sine and cosine of its roll,
    // whatever its pitch, so atan2f recovers the angle in the right quadrant.
    const int32_t roll = toUnits(atan2f(dot(z, y0), dot(y, y0)));
    writeResult(result, Rotator{pitch, yaw, roll});
}

// ---- Registration ---------------------------------------------------------------

void vm::registerVectorNatives() {
    static constexpr std::pair<int, Native> kNatives[] = {
        // Vectors.
        {211, nativeVectorNegate},
        {212, nativeVectorTimesFloat},
        {213, nativeFloatTimesVector},
        {296, nativeVectorTimesVector},
        {214, nativeVectorDivideFloat},
        {215, nativeVectorAdd},
        {216, nativeVectorSubtract},
        {217, nativeVectorEqual},
        {218, nativeVectorNotEqual},
        {219, nativeVectorDot},
        {220, nativeVectorCross},
        {221, nativeVectorMultiplyAssignFloat},
        {297, nativeVectorMultiplyAssignVector},
        {222, nativeVectorDivideAssignFloat},
        {223, nativeVectorAddAssign},
        {224, nativeVectorSubtractAssign},
        {225, nativeVectorLength},
        {226, nativeVectorNormal},
        {227, nativeTransposeAxes},
        {275, nativeVectorUnrotate},
        {276, nativeVectorRotate},
        {300, nativeVectorMirror},
        // Rotators.
        {142, nativeRotatorEqual},
        {203, nativeRotatorNotEqual},
        {316, nativeRotatorAdd},
        {317, nativeRotatorSubtract},
        {318, nativeRotatorAddAssign},
        {319, nativeRotatorSubtractAssign},
        {287, nativeRotatorTimesFloat},
        {288, nativeFloatTimesRotator},
        {289, nativeRotatorDivideFloat},
        {290, nativeRotatorMultiplyAssignFloat},
        {291, nativeRotatorDivideAssignFloat},
        {229, nativeRotatorAxes},
        {230, nativeRotatorInverseAxes},
    };
    for (const auto& [number, native] : kNatives)
        registerNative(number, native);
    // These two have no number; class, function name and signature text identify them, so the text
    // must match the arguments the native reads.
    static constexpr NamedNativeEntry natives[] = {
        {"Core.Object", "Normalize", "Rotator(Rotator)", nativeNormalize},
        {"Core.Object", "OrthoRotation", "Rotator(Vector, Vector, Vector)", nativeOrthoRotation},
    };
    registerNamedNatives(natives);
}

} // namespace vc
