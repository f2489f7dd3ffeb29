#include "engine/render/light_model.h"

#include "engine/core/class.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/render/light_model_state.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/physics.h"

#include <bit>
#include <cmath>

namespace vc {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// Radians to angle units (65536 per turn).
constexpr double kUnitsPerRadian = 65536.0 / kTwoPi;
// Seconds to angle units of a 35 Hz clock: 35 x 65536.
constexpr double kSecondsToUnits = 2293760.0;
// Rotator units to radians, as the float the axes rule uses.
constexpr float kRadiansPerUnit = 9.58738e-5f;

struct SineTable {
    float values[16384];
    SineTable() {
        for (int i = 0; i < 16384; ++i)
            values[i] = float(std::sin(kTwoPi * i / 16384.0));
    }
};

const SineTable& sineTable() {
    static const SineTable table;
    return table;
}

// Indexed by the lowest exponent bit and the top 10 mantissa bits; each entry
// is the root of the bucket's lowest value, less the halved exponent that
// fastSqrt adds back, so one table serves every exponent.
struct RootTable {
    uint32_t values[2048];
    RootTable() {
        for (uint32_t i = 0; i < 2048; ++i) {
            const uint32_t exponent = (i & 1024) ? 127 : 128;
            const uint32_t bits = exponent << 23 | (i & 1023) << 13;
            const float root = float(std::sqrt(double(std::bit_cast<float>(bits))));
            values[i] = std::bit_cast<uint32_t>(root) - ((bits >> 1) & 0x3F800000u);
        }
    }
};

const RootTable& rootTable() {
    static const RootTable table;
    return table;
}

// Truncates v toward zero; false for a value out of the range of a 64-bit
// conversion (|v| >= 9.2e18, or NaN), which each formula replaces by its fallback.
bool truncated(double v, int64_t& k) {
    if (!(std::fabs(v) < 9.2e18)) return false;
    k = int64_t(v);
    return true;
}

// The low 32 bits, which are all the sine table reads of an angle.
int32_t angle32(int64_t k) {
    return int32_t(uint32_t(uint64_t(k)));
}

// 0.5 + 0.5 cos(x) of a radian angle through the table; 1 when out of range.
float halfCosine(double radians) {
    int64_t k;
    if (!truncated(radians * kUnitsPerRadian, k)) return 1.0f;
    return 0.5f + 0.5f * cosLookup(angle32(k));
}

float clamp01(float v) {
    // NaN gives 0.
    if (!(v > 0.0f)) return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

// std::round for floats (halves away from zero, the sign of zero kept)
// without the library call, which these per-texel formulas pay for otherwise.
float roundHalfAway(float x) {
    // Also NaN and infinity; from 2^23 on every float is whole.
    if (!(std::fabs(x) < 8388608.0f)) return x;
    float whole = float(int32_t(x));
    if (std::fabs(x - whole) >= 0.5f) whole += std::copysign(1.0f, x);
    return std::copysign(whole, x);
}

uint8_t clampByte(float v) {
    if (!(v > 0.0f)) return 0;
    return v < 255.0f ? uint8_t(v) : uint8_t(255);
}

float dot(const Vector& a, const Vector& b) {
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}

float uniformDraw(LightModelState& state) {
    return physicsRandomFromBits(uint32_t(state.generator()));
}

uint8_t byteOf(const UObject* object, int64_t offset) {
    return readField<uint8_t>(object, offset);
}

} // namespace

LightModelState& lightModelState() {
    static LightModelState state;
    return state;
}

float sinLookup(int32_t angle) {
    return sineTable().values[(uint32_t(angle) >> 2) & 16383];
}

float cosLookup(int32_t angle) {
    return sineTable().values[((uint32_t(angle) + 16384u) >> 2) & 16383];
}

float fastSqrt(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    return std::bit_cast<float>(((bits >> 1) & 0x3F800000u) + rootTable().values[(bits >> 13) & 2047]);
}

// ---- Colour --------------------------------------------------------------------

LightRgb lightColor(uint8_t hue, uint8_t saturation, uint8_t brightness) {
    const float e = float(brightness) * 1.4f / 255.0f;
    const float g = clamp01(0.7f * e / (std::sqrt(e) + 0.01f));
    const float h = float(hue);
    float wr, wg, wb;
    if (hue <= 85) {
        wr = (85.0f - h) / 85.0f;
        wg = h / 85.0f;
        wb = 0.0f;
    } else if (hue <= 170) {
        wr = 0.0f;
        wg = (170.0f - h) / 85.0f;
        wb = (h - 85.0f) / 85.0f;
    } else {
        wr = (h - 170.0f) / 85.0f;
        wg = 0.0f;
        wb = (255.0f - h) / 84.0f;
    }
    const float l = float(saturation) / 255.0f;
    return {g * (wr + l * (1.0f - wr)), g * (wg + l * (1.0f - wg)), g * (wb + l * (1.0f - wb))};
}

void texturePaletteLightColor(const UObject* light, uint8_t index, float& brightness, LightRgb& colour) {
    UObject* skin = readField<UObject*>(light, offsets::Actor::Skin);
    if (!skin) return;
    objects::ensureLoaded(skin);
    const auto* texture = dynamic_cast<const UTexture*>(skin);
    if (!texture) return;
    const UPalette* palette = texturePalette(*texture);
    if (!palette || palette->colors.size() < 256) return;
    const uint32_t entry = palette->colors[index];
    const double r = entry & 0xFF, g = (entry >> 8) & 0xFF, b = (entry >> 16) & 0xFF;
    const double n2 = r * r + g * g + b * b;
    if (n2 < 1e-8) {
        colour = {};
    } else {
        const double n = std::sqrt(n2);
        colour = {float(r / n), float(g / n), float(b / n)};
    }
    brightness = float((2.0 * r + 3.0 * g + b) / 1536.0 * brightness * 2.8);
}

LightRgb lightBrightness(const UObject* light, float t, float* effectiveBrightness) {
    namespace A = offsets::Actor;
    const uint8_t type = byteOf(light, A::LightType);
    float b = float(byteOf(light, A::LightBrightness)) / 255.0f;
    LightRgb colour = lightColor(byteOf(light, A::LightHue), byteOf(light, A::LightSaturation), 255);
    const uint8_t periodByte = byteOf(light, A::LightPeriod);
    const double period = periodByte ? periodByte : 1.0;
    const double phase = byteOf(light, A::LightPhase);
    int64_t k;
    // base + amplitude x sin of the light's phase angle at t; base when out of range.
    auto pulse = [&](float base, float amplitude) {
        return truncated(double(t) * kSecondsToUnits / period + phase * 256.0, k)
                   ? base + amplitude * sinLookup(angle32(k))
                   : base;
    };
    switch (type) {
    case 0:
        b = 0.0f;
        break;
    case 2:
        b *= pulse(0.6f, 0.39f);
        break;
    case 3:
        // The divisor is LightPeriod + 1 here, not the period of the others.
        if (truncated(double(t) * kSecondsToUnits / (periodByte + 1.0) + phase * 256.0, k) && (k & 1))
            b = 0.0f;
        break;
    case 4: {
        const float f = flickerValue(light->index & 255);
        b = f < 0.5f ? 0.0f : b * f;
        break;
    }
    case 5: {
        // Shared by all such lights; t != last also holds when either is NaN.
        LightModelState& state = lightModelState();
        if (t != state.strobeLastTime) {
            state.strobeToggle = !state.strobeToggle;
            state.strobeLastTime = t;
        }
        if (state.strobeToggle) b = 0.0f;
        break;
    }
    case 7:
        b *= pulse(0.9f, 0.09f);
        break;
    case 8: {
        // Palette colour by remaining life.
        double lifeSpanDefault = 0.0;
        if (light->objectClass && light->objectClass->defaultObject)
            lifeSpanDefault = readField<float>(light->objectClass->defaultObject.get(), A::LifeSpan);
        const double ratio = 1.0 - double(readField<float>(light, A::LifeSpan)) / lifeSpanDefault;
        int32_t index = 0;
        if (std::isnan(ratio) || ratio < 0.0)
            index = 0;
        else if (ratio > 1.0)
            index = 254;
        else
            index = int32_t(std::nearbyint(float(ratio * 255.0) - 0.5f));
        index = index < 0 ? 0 : index > 255 ? 255 : index;
        texturePaletteLightColor(light, uint8_t(index), b, colour);
        break;
    }
    case 9: {
        // Palette colour cycling. The remainder is taken non-negative so that
        // a negative clock still names a palette entry.
        int32_t index = 0;
        if (truncated((35.0 * double(t) / period + phase) * 256.0, k))
            index = int32_t(uint64_t(k) & 255) % 255;
        texturePaletteLightColor(light, uint8_t(index), b, colour);
        break;
    }
    default:
        // 1, 6 and every value above 9: steady.
        break;
    }
    b = clamp01(b);
    if (effectiveBrightness) *effectiveBrightness = b;
    float factor = b;
    const UObject* level = readField<UObject*>(light, A::Level);
    if (level && level->values) factor *= readField<float>(level, offsets::LevelInfo::Brightness);
    return {colour.r * factor, colour.g * factor, colour.b * factor};
}

float lightRadius(const UObject* light) {
    return float(int32_t(byteOf(light, offsets::Actor::LightRadius)) + 1) * 25.0f;
}

LightRgb zoneAmbientColor(const UObject* actor) {
    static const Name zoneInfo("ZoneInfo");
    if (!actor || !actor->values || !actor->isAName(zoneInfo)) return {};
    namespace Z = offsets::ZoneInfo;
    return lightColor(byteOf(actor, Z::AmbientHue), byteOf(actor, Z::AmbientSaturation),
                      byteOf(actor, Z::AmbientBrightness));
}

// ---- Spatial evaluation ----------------------------------------------------------

SpatialLight makeSpatialLight(const UObject* light, const Vector& location) {
    namespace A = offsets::Actor;
    SpatialLight s;
    s.location = location;
    s.radius = lightRadius(light);
    s.radiusSquared = s.radius * s.radius;
    s.effect = byteOf(light, A::LightEffect);
    s.period = byteOf(light, A::LightPeriod);
    s.phase = byteOf(light, A::LightPhase);
    if (s.effect == 8 || s.effect == 12) {
        const Rotator rotation = readField<Rotator>(light, A::Rotation);
        const float pitch = float(uint16_t(rotation.Pitch)) * kRadiansPerUnit;
        const float yaw = float(uint16_t(rotation.Yaw)) * kRadiansPerUnit;
        const float cp = std::cos(pitch), sp = std::sin(pitch), cy = std::cos(yaw), sy = std::sin(yaw);
        s.spotDirection = {-(cp * cy), -(cp * sy), -sp};
        s.spotCone = 1.0f - float(byteOf(light, A::LightCone)) / 256.0f;
    }
    return s;
}

float lightFalloff(float q) {
    const float n = roundHalfAway(q * 4093.0f);
    if (n >= 4096.0f) return 0.0f;
    const float x = std::sqrt((n + 1.0f) / 4096.0f);
    const float fall = 1.0f - 3.0f * x * x + 2.0f * x * x * x;
    // Also 0 for a NaN ratio.
    return fall > 0.0f ? fall : 0.0f;
}

float lightSpatialEffect(const SpatialLight& s, const Vector& p, const Vector& n, float t) {
    const float dx = s.location.X - p.X, dy = s.location.Y - p.Y, dz = s.location.Z - p.Z;
    const float d2 = dx * dx + dy * dy + dz * dz;

    // The three that ignore the normal and the falloff.
    switch (s.effect) {
    case 13: {
        const float f = fastSqrt(d2) / s.radius;
        return f < 1.0f ? 1.02f - f : 0.0f;
    }
    case 14: {
        const float f = fastSqrt(d2) / s.radius;
        return f > 0.8f && f < 1.0f ? 1.0f - 10.0f * std::fabs(f - 0.9f) : 0.0f;
    }
    case 17: {
        const float v = 1.0f - (dx * dx + dy * dy) / (s.radius * s.radius);
        return v > 0.0f ? v : 0.0f;
    }
    default:
        break;
    }

    const float fall = lightFalloff(d2 / s.radiusSquared);
    if (fall == 0.0f) return 0.0f;
    const float dist = std::sqrt(d2);
    // A light at the point lights by the normal's z.
    const Vector toLight = dist > 0.0f ? Vector{dx / dist, dy / dist, dz / dist} : Vector{0.0f, 0.0f, 1.0f};
    // Both sides of a surface are lit alike.
    const float h = std::fabs(dot(n, toLight)) * fall;

    const double rho2 = double(dx) * dx + double(dy) * dy;
    // The angle around the vertical seen from the light (x difference first)
    // and the angle from the vertical. Single precision suffices: the
    // effects round their multiples to float before use.
    auto theta = [&] { return double(std::atan2(-dx, -dy)); };
    auto phi = [&] { return double(std::atan2(fastSqrt(float(rho2)), -dz)); };
    int64_t k;
    float result = h;
    switch (s.effect) {
    case 4: {
        const double w = s.period ? 35.0 * double(t) / s.period : 0.0;
        const float y =
            float(std::fmod(4.0 * theta() + s.phase * (kTwoPi / 64.0) + kTwoPi + w, 4.0 * kTwoPi));
        if (y < kPi || y > 3.0 * kPi) return 0.0f;
        float c = halfCosine(y);
        const double e = rho2 * 6e-5;
        if (e < 1.0) c *= float(e);
        result = h * c;
        break;
    }
    case 5: {
        const double v = (std::trunc(double(fastSqrt(d2))) - 35.0 * double(t)) * 1024.0;
        result = truncated(v, k) ? h * (0.7f + 0.3f * sinLookup(angle32(k))) : h * 0.7f;
        break;
    }
    case 6: {
        // truncate(...) >> 2 of a non-negative distance.
        const double ring = std::floor(std::trunc(double(fastSqrt(d2))) / 4.0);
        const double v = (ring - 35.0 * double(t)) * 2048.0;
        result = truncated(v, k) ? h * (0.7f + 0.3f * sinLookup(angle32(k))) : h * 0.7f;
        break;
    }
    case 8:
    case 12: {
        const float c = s.spotCone;
        if (c >= 1.0f) return 0.0f;
        const float a = dot(s.spotDirection, toLight);
        if (!(a > c)) return 0.0f;
        const float q = (a - c) / (1.0f - c);
        result = h * q * q;
        break;
    }
    case 9: {
        const int32_t g = truncated(8.0 * double(fastSqrt(d2)), k) ? angle32(k) : 0;
        const double time = 4000.0 * double(t);
        float v = h;
        v *= truncated((2.0 * g - time) * 16.0, k) ? 0.9f + 0.1f * sinLookup(angle32(k)) : 0.9f;
        if (truncated((double(g) + time) * 16.0, k)) v *= 0.9f + 0.1f * cosLookup(angle32(k));
        v *= truncated((double(g >> 1) - time) * 16.0, k) ? 0.9f + 0.1f * sinLookup(angle32(k)) : 0.9f;
        result = v;
        break;
    }
    case 10: {
        const float c1 = halfCosine(double(float(11.0 * theta())) + 5.0 * double(t));
        const float c2 = halfCosine(5.0 * double(t) + double(float(11.0 * phi())));
        float v = c1 + c2 - c1 * c2;
        const double e = rho2 * 5e-5;
        if (e < 1.0) v *= float(e);
        result = h * (1.0f - v);
        break;
    }
    case 16:
        result = h * halfCosine(5.0 * double(t) + double(float(11.0 * phi())));
        break;
    case 18: {
        float c = halfCosine(3.5 * double(t) + double(float(6.0 * theta())));
        const double e = rho2 * 1e-4;
        if (e < 1.0) c = float(1.0 - e + e * c);
        result = h * c;
        break;
    }
    default:
        // 0, 1, 2, 3, 7, 11, 15 and 19 or more: attenuation only.
        break;
    }
    return result > 0.0f ? result : 0.0f;
}

float lightSpatialEffect(const UObject* light, const Vector& location, const Vector& p, const Vector& n,
                         float t) {
    return lightSpatialEffect(makeSpatialLight(light, location), p, n, t);
}

uint8_t quantizedSpatialEffect(const SpatialLight& light, const Vector& p, const Vector& n, float scale,
                               float t) {
    const float f = lightSpatialEffect(light, p, n, t);
    if (!(f > 0.0f)) return 0;
    switch (light.effect) {
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10:
    case 12:
    case 13:
    case 14:
    case 16:
    case 17:
    case 18:
        return clampByte(std::nearbyint(f * scale - 0.5f));
    default:
        return clampByte(roundHalfAway(f * scale));
    }
}

// ---- Flicker tables --------------------------------------------------------------

void refreshFlickerTables(float t) {
    LightModelState& s = lightModelState();
    int64_t tick;
    if (!truncated(double(t) * 35.0, tick)) tick = 0;
    for (float& value : s.raw)
        value = uniformDraw(s);
    // Unsigned differences: two ticks of any clock are apart by less than 2^64.
    if (s.lastTick == 0 || tick < s.lastTick || uint64_t(tick) - uint64_t(s.lastTick) >= 16) {
        for (int i = 0; i < 256; ++i) {
            s.smooth[i] = uniformDraw(s);
            s.step[i] = (s.raw[i] - s.smooth[i]) * 0.0625f;
        }
    } else {
        const float d = float(uint64_t(tick) - uint64_t(s.lastTick));
        const uint32_t a = uint32_t(uint64_t(s.lastTick) * 16 & 255);
        const uint32_t z = uint32_t(uint64_t(tick) * 16 & 255);
        // 16 slots per tick take a new target; the others move on.
        for (uint32_t j = a; j != z; j = (j + 1) & 255)
            s.step[j] = (s.raw[j] - s.smooth[j]) * 0.0625f;
        uint32_t j = z;
        do {
            s.smooth[j] += s.step[j] * d;
            j = (j + 1) & 255;
        } while (j != a);
    }
    for (float& value : s.smooth)
        value = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
    s.lastTick = tick;
}

float flickerValue(uint32_t slot) {
    return lightModelState().raw[slot & 255];
}

float smoothFlickerValue(uint32_t slot) {
    return lightModelState().smooth[slot & 255];
}

// ---- Fog -----------------------------------------------------------------------

FogVolume makeFogVolume(const Vector& relativeLocation, uint8_t volumeRadius, uint8_t volumeBrightness,
                        float brightness) {
    FogVolume v;
    v.location = relativeLocation;
    v.radius = float(int32_t(volumeRadius) + 1) * 25.0f;
    v.radiusSquared = v.radius * v.radius;
    v.inverseRadius = 1.0f / v.radius;
    v.inverseRadiusSquared = v.inverseRadius * v.inverseRadius;
    v.distanceSquared = dot(relativeLocation, relativeLocation);
    v.densityScale = float(volumeBrightness) * brightness * 0.015625f;
    v.eyeInside = v.radiusSquared > v.distanceSquared;
    return v;
}

namespace {

// The density along one ray, with the miss flag of the light model's state.
inline float fogDensityAlong(const FogVolume& v, const Vector& ray, LightModelState& state) {
    const float e = dot(v.location, ray);
    const float r2 = dot(ray, ray);
    // Whether the ray's line passes farther from the light than the radius,
    // division-free and in double (the products of floats are exact). The
    // early test after a miss and the regular one are this one test, so the
    // miss flag never changes a density.
    const bool misses =
        double(r2) * double(v.distanceSquared) - double(e) * double(e) > double(r2) * double(v.radiusSquared);
    if (state.fogMissed && misses) return 0.0f;
    if (!v.eyeInside && std::signbit(e)) return 0.0f;
    // An empty segment holds no fog (and would divide 0 by 0).
    if (r2 == 0.0f) return 0.0f;
    if (misses) {
        state.fogMissed = true;
        return 0.0f;
    }
    state.fogMissed = false;

    const float f = v.distanceSquared - e * e / r2;
    const float len = fastSqrt(r2);
    const float c = e / len;
    const float chord = v.radiusSquared - f;
    const float g = fastSqrt(chord > 0.0f ? chord : 0.0f);
    const float m = c - len;
    const float A = 3.0f - 3.0f * f * v.inverseRadiusSquared;
    float upper, lower;
    if (c > g) {
        if (-g > m) {
            // Through the whole sphere.
            if (!(g > 0.0f)) return 0.0f;
            const float q = g * v.inverseRadius;
            return clamp01(2.0f * v.densityScale * q * (A - q * q));
        }
        upper = g;
        lower = m;
    } else {
        upper = c;
        lower = -g > m ? -g : m;
    }
    if (!(lower < upper)) return 0.0f;
    const float a = upper * v.inverseRadius, z = lower * v.inverseRadius;
    return clamp01(((A - a * a) * a - (A - z * z) * z) * v.densityScale);
}

} // namespace

float fogVolumeDensity(const FogVolume& v, const Vector& ray) {
    return fogDensityAlong(v, ray, lightModelState());
}

void fogVolumeDensities(const FogVolume& v, const Vector& origin, const Vector* points, size_t count,
                        float* out) {
    LightModelState& state = lightModelState();
    for (size_t i = 0; i < count; ++i) {
        const Vector& p = points[i];
        out[i] = fogDensityAlong(v, {p.X - origin.X, p.Y - origin.Y, p.Z - origin.Z}, state);
    }
}

int32_t combineFog(int32_t a, int32_t b) {
    const int64_t product = int64_t(a) * b;
    int64_t quotient = product / 127;
    if (product % 127 != 0 && product < 0) --quotient;
    return int32_t(int64_t(a) + b - quotient);
}

// ---- Surface motion --------------------------------------------------------------

float panOffset(float t, float speed) {
    int64_t k;
    if (!truncated(double(t) * 35.0 * double(speed) * 256.0, k)) return 0.0f;
    // The non-negative remainder mod 2^18, also for negative speeds.
    return float(double(uint64_t(k) & 0x3FFFF) / 256.0);
}

float wavyOffsetU(float t) {
    return float(8.0 * std::sin(double(t)) + 4.0 * std::cos(2.3 * double(t)));
}

float wavyOffsetV(float t) {
    return float(8.0 * std::cos(double(t)) + 4.0 * std::sin(2.3 * double(t)));
}

// ---- Predicates ------------------------------------------------------------------

bool isActiveLight(const UObject* actor) {
    return actor && actor->values && !actor->pendingKill && byteOf(actor, offsets::Actor::LightType) != 0 &&
           byteOf(actor, offsets::Actor::LightBrightness) != 0;
}

bool isLightmapLight(const UObject* actor) {
    return isActiveLight(actor) && byteOf(actor, offsets::Actor::LightEffect) != 15;
}

bool isMovableLight(const UObject* actor) {
    namespace A = offsets::Actor;
    return readBoolField(actor, A::bDynamicLight) ||
           !(readBoolField(actor, A::bStatic) || readBoolField(actor, A::bNoDelete));
}

bool isBakeableLight(const UObject* actor) {
    namespace A = offsets::Actor;
    if (readBoolField(actor, A::bDynamicLight) || !readBoolField(actor, A::bStatic)) return false;
    if (byteOf(actor, A::LightType) != 1) return false;
    const uint8_t effect = byteOf(actor, A::LightEffect);
    return !isTimeVaryingEffect(effect) && !isTexelFlickerEffect(effect);
}

bool isTimeVaryingEffect(uint8_t effect) {
    switch (effect) {
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
    case 10:
    case 16:
    case 18:
        return true;
    default:
        return false;
    }
}

bool isTexelFlickerEffect(uint8_t effect) {
    return effect >= 1 && effect <= 3;
}

} // namespace vc
