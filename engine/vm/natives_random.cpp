/*
 * Turns raw 32-bit draws from one shared generator into ints, floats, vectors and rotators. Each
 * native here reads its arguments and closes the argument list before it draws, so draws made
 * while arguments are evaluated come first. The number of draws per call varies: an int takes one
 * or none, a vector three per attempt, a rotator two or three. Adding or dropping a draw therefore
 * shifts the values that later calls get.
 */
#include "engine/vm/natives_random.h"

#include "engine/core/math_types.h"
#include "engine/vm/native_args.h"
#include "engine/vm/natives_registration.h"
#include "engine/vm/natives_vector.h"
#include "engine/vm/registry.h"

#include <cstdint>
#include <utility>

namespace vc {
namespace vm {
namespace {

constexpr uint32_t kSeed = 12345;
// The largest float below 1.
constexpr float kBelowOne = 0x1.fffffep-1f;

uint32_t draw() {
    return uint32_t(randomGenerator()());
}

// One draw mapped to [0, 1).
float randomUnitFloat() {
    // Draws near 2^32 round up to 1.0 in single precision; keep them below.
    const float u = float(draw()) * 0x1p-32f;
    return u == 1.0f ? kBelowOne : u;
}

} // namespace

std::mt19937& randomGenerator() {
    static std::mt19937 generator(kSeed);
    return generator;
}

} // namespace vm

using vm::readArg;
using vm::writeResult;

void nativeRandomInt(UObject*, Frame& frame, void* result) {
    const int32_t max = readArg<int32_t>(frame);
    frame.endParms();
    // A limit of 0 or less gives 0 without a draw, which also keeps zero out of the modulo; a
    // limit of 10 gives 0 to 9.
    writeResult(result, max <= 0 ? 0 : int32_t(vm::draw() % uint32_t(max)));
}

void nativeRandomFloat(UObject*, Frame& frame, void* result) {
    frame.endParms();
    writeResult(result, vm::randomUnitFloat());
}

void nativeRandomRange(UObject*, Frame& frame, void* result) {
    const float min = readArg<float>(frame);
    const float max = readArg<float>(frame);
    frame.endParms();
    const float range = max - min;
    writeResult(result, vm::randomUnitFloat() * range + min);
}

void nativeRandomVector(UObject*, Frame& frame, void* result) {
    frame.endParms();
    // Candidates inside the unit ball, not too near its centre.
    for (;;) {
        const float x = 2.0f * vm::randomUnitFloat() - 1.0f;
        const float y = 2.0f * vm::randomUnitFloat() - 1.0f;
        const float z = 2.0f * vm::randomUnitFloat() - 1.0f;
        const float s = (x * x + y * y) + z * z;
        // The point (0.9, 0.9, 0) has s = 1.62 and is rejected; three fresh draws follow.
        if (s > 1.0f || s < 0.0001f) continue;
        writeResult(result, unitVector({x, y, z}));
        return;
    }
}

void nativeRandomRotator(UObject*, Frame& frame, void* result) {
    const bool withRoll = frame.readOptionalBool(false);
    frame.endParms();
    Rotator r;
    // 65536 divides 2^32 evenly, so the modulo favours no angle.
    r.Pitch = int32_t(vm::draw() % 65536u);
    r.Yaw = int32_t(vm::draw() % 65536u);
    // Asking for roll costs a third draw.
    if (withRoll) r.Roll = int32_t(vm::draw() % 65536u);
    writeResult(result, r);
}

void vm::registerRandomNatives() {
    static constexpr std::pair<int, Native> kNatives[] = {
        {167, nativeRandomInt},    {195, nativeRandomFloat},   {1033, nativeRandomRange},
        {252, nativeRandomVector}, {320, nativeRandomRotator},
    };
    for (const auto& [number, native] : kNatives)
        registerNative(number, native);
}

} // namespace vc
