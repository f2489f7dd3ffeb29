/*
 * Turns a source's position, motion and volume settings into the numbers for mixing it: pan, gains
 * and playback step. The attenuation from spatialize is an input of voiceGain, whose gain joins
 * the pan and a masterLevel in panGains or sendGains. Gains are Q15, so a product of two is taken
 * in 64 bits and shifted right by 15. Nothing is kept between calls except a sine table built on
 * first use.
 */
#include "engine/audio/voice.h"

#include "engine/audio/pan_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace vc::audio {

namespace {

// sin of an angle in 65536 units per turn, on a 16384-step circle; the
// table spares six sines per voice and frame.
float tableSin(int32_t angle) {
    static const std::array<float, 16384> table = [] {
        std::array<float, 16384> values{};
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = float(std::sin(double(i) * 2.0 * std::numbers::pi / 16384.0));
        return values;
    }();
    // Dropping two bits maps 65536 units onto 16384 entries, and the mask wraps whole turns and
    // negative angles: -16384 becomes -4096, then entry 12288, whose sine is -1.
    return table[size_t((angle >> 2) & 0x3FFF)];
}

float tableCos(int32_t angle) {
    // Wraps instead of overflowing for angles near the 32-bit limit.
    return tableSin(int32_t(uint32_t(angle) + 16384u));
}

} // namespace

Spatial spatialize(const Vector& listener, const Rotator& rotation, const Vector& source, float radius) {
    const double sP = tableSin(rotation.Pitch), cP = tableCos(rotation.Pitch);
    const double sY = tableSin(rotation.Yaw), cY = tableCos(rotation.Yaw);
    const double sR = tableSin(rotation.Roll), cR = tableCos(rotation.Roll);
    const double dx = double(source.X) - listener.X;
    const double dy = double(source.Y) - listener.Y;
    const double dz = double(source.Z) - listener.Z;
    const double forward = dx * (cP * cY) + dy * (cP * sY) + dz * sP;
    const double right = dx * (sR * sP * cY - cR * sY) + dy * (sR * sP * sY + cR * cY) + dz * (-sR * cP);
    const double up = dx * -(cR * sP * cY + sR * sY) + dy * (cY * sR - cR * sP * sY) + dz * (cR * cP);

    double angle = std::atan2(right, std::fabs(forward));
    const double distance = std::sqrt(forward * forward + right * right + up * up);
    const double nearField = double(float(radius * 0.1));
    // The factor reaches 1 at the edge of the near field, so the pan does not jump there. With a
    // zero radius the test is false and nothing is divided by nearField.
    if (nearField * nearField > distance * distance) angle = angle * distance / nearField;

    Spatial result;
    // A source fully to the right has the angle pi / 2 and gets 14335.56 + 16383, so pan 30718;
    // fully to the left it gets 2047.
    const double pan = angle * 28671.125 / std::numbers::pi + 16383.0;
    // Clamped before the conversion: a NaN position or radius stays centred.
    result.pan = std::isnan(pan) ? 16383 : int32_t(std::clamp(pan, 0.0, 32767.0));
    result.attenuation = std::clamp(float(1.0 - distance / radius), 0.0f, 1.0f);
    return result;
}

int32_t masterLevel(int32_t soundByte, int32_t speechByte) {
    const float louder = std::max(float(soundByte) / 255.0f, float(speechByte) / 255.0f);
    return int32_t(std::clamp(louder, 0.0f, 1.0f) * 127.0f);
}

// Grows with the square of the level: 64 gives 8060, about a quarter of the 31751 for 127. Each
// round of multiplying by 32767 and shifting loses a unit at these sizes, so the number of rounds
// shows in the result.
int32_t masterFactor(int32_t level) {
    int64_t m = int64_t(level) * level * 64516;
    for (int i = 0; i < 3; ++i)
        m = (m >> 15) * 32767;
    return int32_t(((m >> 15) * 32767) >> 15);
}

int32_t voiceGain(int32_t soundByte, int32_t speechByte, bool isSpeech, float attenuation, float occlusion,
                  float volume) {
    float g = std::max(0.33f, 1.0f - 2.0f * occlusion) * attenuation;
    const int32_t s = soundByte, p = speechByte;
    // masterLevel already carries the louder byte, so only the quieter group is lowered, by its
    // ratio to the louder: sound 200 and speech 100 halve a speech voice and leave other voices
    // alone. Equal bytes scale both groups by byte / 255.
    if (s == p)
        g = g * float(p) / 255.0f;
    else if (isSpeech && p < s)
        g = g * float(p) / float(s);
    else if (!isSpeech && s < p)
        g = g * float(s) / float(p);
    // Clamped in floating point: script volumes reach here unchecked.
    const float r = volume * g * 32767.0f;
    if (std::isnan(r) || r < 128.0f) return 128;
    return r > 32767.0f ? 32767 : int32_t(r);
}

std::pair<int32_t, int32_t> panGains(int32_t gain, int32_t pan, int32_t level, int32_t weight) {
    // Keeps both this index and its mirror for the left side within 0 to 32767.
    pan = std::clamp(pan, 0, 32767);
    const int32_t leftIndex = 32767 - pan;
    const int32_t m = int32_t((int64_t(masterFactor(level)) * gain) >> 15);
    const int32_t left = int32_t((int64_t(panTable[size_t(leftIndex)]) * m) >> 15);
    const int32_t right = int32_t((int64_t(panTable[size_t(pan)]) * m) >> 15);
    return {int32_t((int64_t(left) * weight) >> 7), int32_t((int64_t(right) * weight) >> 7)};
}

std::pair<float, float> sendGains(int32_t gain, int32_t pan, int32_t level, int32_t weight) {
    const auto [left, right] = panGains(gain, pan, level, weight);
    return {float(left) / 32768.0f, float(right) / 32768.0f};
}

uint32_t pitchStep(uint32_t sampleRate, uint32_t outputRate, float pitch, float doppler) {
    if (outputRate == 0) return 0;
    // Clamped before the conversion; NaN plays nothing.
    double w = double(float(sampleRate) * pitch * doppler);
    if (std::isnan(w) || w < 0.0) w = 0.0;
    // Whole and fractional parts are divided separately below: 22050 played at 44100 gives 0 whole
    // frames and 32768 / 65536, half a frame per output frame.
    const uint64_t rate = std::min(w, 2147483647.0);
    const uint64_t out = outputRate;
    // A low output rate and a high pitch give a step past 32 bits: held at the top.
    return uint32_t(std::min<uint64_t>(((rate / out) << 16) + ((rate % out) << 16) / out, 0xFFFFFFFFu));
}

float dopplerFactor(const Vector& velocity, const Vector& source, const Vector& listener, float speedOfSound) {
    const double dx = double(source.X) - listener.X;
    const double dy = double(source.Y) - listener.Y;
    const double dz = double(source.Z) - listener.Z;
    const double lengthSquared = dx * dx + dy * dy + dz * dz;
    double along = 0.0;
    if (!(lengthSquared < 1e-8)) {
        const double length = std::sqrt(lengthSquared);
        // Positive when the source moves away, which lowers the pitch: receding at half of
        // speedOfSound gives 0.5.
        along = (dx * velocity.X + dy * velocity.Y + dz * velocity.Z) / length;
    }
    return std::clamp(float(1.0 - along / speedOfSound), 0.5f, 2.0f);
}

float soundRadius(uint8_t radiusByte) {
    // Byte 0 gives 25 and byte 255 gives 6400, so the radius is never zero.
    return float((int32_t(radiusByte) + 1) * 25);
}

int32_t volumeByte(float volume) {
    // fmax returns its other argument for a NaN, so the order of the two calls matters.
    const float clamped = std::fmin(std::fmax(volume, 0.0f), 1.0f);
    return int32_t(std::lround(clamped * 255.0f));
}

} // namespace vc::audio
