#pragma once

// An editor on the new map "T" holding one subtracted room of 1024 x 1024 x
// 512 with its floor at z 0, rebuilt; and Textures/Test.vtx holding the
// 64 x 64 texture Grid, written on demand.

#include "tests/editor/editor_kit.h"

#include <array>
#include <cstdint>

namespace vc {
class UModel;
struct Poly;
} // namespace vc

namespace vc::test {

using Xyz = std::array<float, 3>;
inline Xyz xyz(const Vector& v) {
    return {v.X, v.Y, v.Z};
}

class SurfaceRoomFixture : public EditorFixture {
protected:
    void SetUp() override;
    UModel* model() const;
    // The first surface whose normal points along `normal`, or -1.
    int32_t surfaceFacing(const Vector& normal) const;
    // The room brush's polygon that the surface came from.
    const Poly& polyOf(int32_t surface) const;
    // Writes the texture package and makes it known by name.
    void writeGridTexture();

    std::filesystem::path gameData;
    UObject* room = nullptr;
};

} // namespace vc::test
