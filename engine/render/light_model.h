#pragma once

// The light model every lighting path of the renderer shares: a light's
// colour at a moment (by LightType), its falloff and spatial modulation at a
// point (by LightEffect), the per-frame flicker tables, zone ambient colour,
// volumetric fog density and the time functions of surface texture motion.
// Everything runs on the engine thread; the only state is the one
// vc::LightModelState instance (engine/render/light_model_state.h).

#include "engine/core/math_types.h"

#include <cstddef>
#include <cstdint>

namespace vc {

class UObject;

// A linear RGB colour, each channel normally in 0..1.
struct LightRgb {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};

// A light placed for per-point evaluation; built once per light so that the
// per-texel and per-vertex work touches only this record.
struct SpatialLight {
    Vector location;
    // (LightRadius + 1) x 25 and its square.
    float radius = 0.0f;
    float radiusSquared = 0.0f;
    uint8_t effect = 0;
    uint8_t period = 0;
    uint8_t phase = 0;
    // Spot lights (effects 8 and 12) only: the direction from the light's
    // target back to the light, and 1 - LightCone/256.
    Vector spotDirection;
    float spotCone = 0.0f;
};

// One volumetric light as seen from the eye.
struct FogVolume {
    // Light position minus eye position.
    Vector location;
    float radius = 0.0f;
    float radiusSquared = 0.0f;
    float inverseRadius = 0.0f;
    float inverseRadiusSquared = 0.0f;
    // location . location
    float distanceSquared = 0.0f;
    float densityScale = 0.0f;
    bool eyeInside = false;
};

// sin and cos of an angle in units of 65536 per turn, from a 16384-entry table.
float sinLookup(int32_t angle);
float cosLookup(int32_t angle);
// The square root of x (x >= 0) with the mantissa cut to its top 10 bits;
// relative error below 5e-4.
float fastSqrt(float x);

// The colour of a hue, saturation and brightness (bytes).
LightRgb lightColor(uint8_t hue, uint8_t saturation, uint8_t brightness);
// The light's colour at time t scaled by its effective brightness and its
// level's Brightness; `effectiveBrightness`, when given, receives the
// brightness before the level factor (0..1).
LightRgb lightBrightness(const UObject* light, float t, float* effectiveBrightness = nullptr);
// Replaces brightness and colour by palette entry `index` of the light's Skin
// when that is a texture with a full 256-colour palette; otherwise leaves both.
void texturePaletteLightColor(const UObject* light, uint8_t index, float& brightness, LightRgb& colour);
// (LightRadius + 1) x 25.
float lightRadius(const UObject* light);
// The ambient colour of a ZoneInfo (or subclass); black for anything else.
LightRgb zoneAmbientColor(const UObject* actor);

SpatialLight makeSpatialLight(const UObject* light, const Vector& location);
// Attenuation times the effect's modulation of the light at point p with unit
// normal n at time t; never negative.
float lightSpatialEffect(const SpatialLight& light, const Vector& p, const Vector& n, float t);
float lightSpatialEffect(const UObject* light, const Vector& location, const Vector& p, const Vector& n,
                         float t);
// lightSpatialEffect scaled by `scale` (0..255) and rounded to a byte.
uint8_t quantizedSpatialEffect(const SpatialLight& light, const Vector& p, const Vector& n, float scale,
                               float t);
// The smooth falloff of a squared distance ratio d^2/r^2, in 4096 steps.
float lightFalloff(float q);

// Redraws the flicker tables for time t; once per frame.
void refreshFlickerTables(float t);
// The raw and the smooth flicker table at slot mod 256 (0..1).
float flickerValue(uint32_t slot);
float smoothFlickerValue(uint32_t slot);

FogVolume makeFogVolume(const Vector& relativeLocation, uint8_t volumeRadius, uint8_t volumeBrightness,
                        float brightness);
// The fog density (0..1) the volume adds along the ray from the eye to eye + ray.
float fogVolumeDensity(const FogVolume& volume, const Vector& ray);
// fogVolumeDensity of the rays from origin to each of the points, in order, into out.
void fogVolumeDensities(const FogVolume& volume, const Vector& origin, const Vector* points, size_t count,
                        float* out);
// Accumulates fog bytes: 0..127 stay in 0..127.
int32_t combineFog(int32_t a, int32_t b);

// Automatic texture panning: the offset in [0, 1024) at time t.
float panOffset(float t, float speed);
// The offsets of wavy surfaces at time t.
float wavyOffsetU(float t);
float wavyOffsetV(float t);

bool isActiveLight(const UObject* actor);
bool isLightmapLight(const UObject* actor);
bool isMovableLight(const UObject* actor);
bool isBakeableLight(const UObject* actor);
bool isTimeVaryingEffect(uint8_t effect);
bool isTexelFlickerEffect(uint8_t effect);

} // namespace vc
