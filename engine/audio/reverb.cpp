/*
 * Mixes a stereo reverb into the output and derives its settings from a zone. zoneReverbParameters
 * turns the zone's fields into gains and seconds, configure turns those into coefficients for each
 * line and clears the state, and process runs every frame through three lines per side in series.
 * A process call resumes from the write position, filter memories and last outputs of the one
 * before.
 */
#include "engine/audio/reverb.h"

#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cmath>

namespace vc::audio {

void Reverb::configure(const ReverbParameters& parameters, uint32_t outputRate) {
    enabled = parameters.masterGain() != 0.0f;
    if (!enabled) {
        rings.clear();
        rings.shrink_to_fit();
        return;
    }
    const double rate = double(outputRate);
    // A cutoff of 0 gives c = 0 and a = 0, so the filter stays at its cleared state; a quarter of
    // the rate gives c near 1 and a near 0.732.
    const double c = rate > 0 ? 1.0 - std::cos(6.282 * double(parameters.cutoff()) / rate) : 0.0;
    const double a = std::sqrt(c * (c + 2.0)) - c;
    alpha = float(a);
    alphaComplement = float(1.0 - a);
    wetGain = parameters.masterGain();
    for (size_t k = 0; k < kLines; ++k) {
        const float delay = parameters.delay(int(k));
        const double seconds = delay == 0.0f ? 0.001 : double(delay);
        const float gain = parameters.gain(int(k));
        // A gain of 0 would make h 1 and silence the delayed path; h = 0.999 is used instead, with
        // 1 - 0.998001 = 0.001999.
        if (gain == 0.0f) {
            feedbackCoefficients[k] = 0.999f;
            outputCoefficients[k] = -0.999f;
            delayedCoefficients[k] = 0.001999f;
        } else {
            const double h = 1.0 - double(gain);
            feedbackCoefficients[k] = float(h);
            outputCoefficients[k] = float(-h);
            delayedCoefficients[k] = float(1.0 - h * h);
        }
        // Negative or absurd delays (never from a zone) stay defined; the ring mask wraps the rest.
        const double frames = seconds * rate;
        delays[k] = frames >= 0.0 ? uint64_t(std::min(frames, 4294967295.0)) : 0;
    }
    rings.assign(kRingFloats, 0.0f);
    writeIndex = 0;
    lowPass.fill(0.0f);
    lastLeft = 0.0f;
    lastRight = 0.0f;
}

void Reverb::process(const float* send, float* output, uint64_t frames) {
    if (rings.size() < kRingFloats) return;
    // Line k reads and writes every other float of its ring, from the ring's
    // first float (left lines) or second (right lines).
    float* line[kLines];
    for (size_t k = 0; k < kLines; ++k)
        line[k] = rings.data() + (k / 2) * 2 * kRingFrames + (k % 2);
    const float a = alpha, b = alphaComplement;
    uint64_t i = writeIndex;
    float left = lastLeft, right = lastRight;
    auto run = [&](size_t k, float x) {
        float* ring = line[k];
        // Read before the write below, so a delay of 0 frames yields the sample of a whole ring
        // ago. The unsigned difference may wrap: i = 5 with a delay of 10 gives slot 16379.
        const float t = ring[2 * ((i - delays[k]) & kRingMask)];
        lowPass[k] = a * t + b * lowPass[k];
        ring[2 * i] = lowPass[k] * feedbackCoefficients[k] + x;
        return t * delayedCoefficients[k] + outputCoefficients[k] * x;
    };
    for (uint64_t f = 0; f < frames; ++f) {
        // Each side takes in the other's output of the previous frame, so both inputs are formed
        // before left and right change.
        const float x0 = (send[2 * f] + right) * 0.5f;
        const float x1 = (send[2 * f + 1] + left) * 0.5f;
        const float y0 = run(0, x0);
        const float y1 = run(1, x1);
        const float y2 = run(2, y0);
        const float y3 = run(3, y1);
        left = run(4, y2);
        right = run(5, y3);
        output[2 * f] += left * wetGain;
        output[2 * f + 1] += right * wetGain;
        i = (i + 1) & kRingMask;
    }
    writeIndex = i;
    lastLeft = left;
    lastRight = right;
}

ReverbParameters zoneReverbParameters(const UObject* zone) {
    static const Name zoneInfo("ZoneInfo");
    ReverbParameters p;
    namespace Z = offsets::ZoneInfo;
    if (!zone || !zone->values || !zone->isAName(zoneInfo) || !readBoolField(zone, Z::bReverbZone)) return p;
    p.values[0] = float(readField<uint8_t>(zone, Z::MasterGain)) / 255.0f;
    p.values[1] = float(std::clamp(readField<int32_t>(zone, Z::CutoffHz), 0, 44100));
    for (int k = 0; k < 6; ++k) {
        const double delay = double(readField<uint8_t>(zone, Z::Delay, k)) * 0.002;
        // A byte of 100 gives 0.2 s, 0 is raised to 0.001 s, and 170 or more ends at 0.34 s, about
        // 16320 frames at 48000 Hz, which fits the ring.
        p.values[size_t(2 + k)] = float(std::clamp(delay, 0.001, 0.34));
        const double gain = double(readField<uint8_t>(zone, Z::Gain, k)) / 255.0;
        p.values[size_t(8 + k)] = float(std::clamp(gain, 0.001, 0.999));
    }
    return p;
}

} // namespace vc::audio
