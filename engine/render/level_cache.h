#pragma once

// Small helpers of the level render cache that meshes, sprites and movers
// use as well.

#include "engine/core/math_types.h"

#include <cstdint>
#include <vector>

namespace vc {

class UObject;
class UTexture;

// Poly flag bits the level cache reads.
namespace polyflags {
constexpr uint32_t Invisible = 0x1;
constexpr uint32_t Masked = 0x2;
constexpr uint32_t Translucent = 0x4;
constexpr uint32_t Modulated = 0x40;
constexpr uint32_t FakeBackdrop = 0x80;
constexpr uint32_t TwoSided = 0x100;
constexpr uint32_t Unlit = 0x400000;
constexpr uint32_t ZonePortal = 0x4000000;
constexpr uint32_t Mirrored = 0x8000000;
// Unlit or Modulated: drawn without lightmap or ambient colour.
constexpr uint32_t SelfLit = Unlit | Modulated;
} // namespace polyflags

// The flags a texture implies through bMasked, bTransparent, bModulate,
// bTwoSided and bUnlit; 0 for null or a texture without property block.
uint32_t texturePolyFlags(const UTexture* texture);
// The object loaded on first use as a texture; null for null or no texture.
UTexture* loadedTexture(UObject* object);
// Bit (zone mod 64) of a view's zone mask.
inline bool zoneInMask(uint64_t mask, uint32_t zone) {
    return (mask >> (zone % 64)) & 1u;
}
// The current world's local player's Sprite when the player is a live
// PlayerPawn and the Sprite a texture: it then replaces what is drawn.
UTexture* overrideTexture();
// The poly flags of an actor's render Style: masked (2), translucent (3),
// modulated (4), else none.
uint32_t styleFlagsOf(uint8_t style);
// (x, y, z) made unit length in double precision; zero when its squared
// length (summed in single precision) is below 1e-8.
Vector normalizedOrZero(float x, float y, float z);

struct BoundingSphere {
    Vector centre;
    float radius = 0.0f;
};
// Centre: the middle of the points' box; radius: the largest distance from
// it, plus 1. No points: centre 0, radius 0.
BoundingSphere boundingSphere(const std::vector<Vector>& points);

} // namespace vc
