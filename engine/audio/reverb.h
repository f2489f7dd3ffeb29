#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vc {
class UObject;
} // namespace vc

namespace vc::audio {

// Master gain, cutoff in Hz, delays 0 to 5 in seconds, gains 0 to 5.
struct ReverbParameters {
    std::array<float, 14> values{};
    bool operator==(const ReverbParameters&) const = default;

    float masterGain() const { return values[0]; }
    float cutoff() const { return values[1]; }
    float delay(int line) const { return values[size_t(2 + line)]; }
    float gain(int line) const { return values[size_t(8 + line)]; }
};

// The zone reverb: six low-passed all-pass lines, three per side, on three
// stereo rings of fixed size. Line 2r uses the left half of ring r, line
// 2r + 1 the right half; the two chains feed each other through their input.
class Reverb {
public:
    static constexpr uint64_t kRingFrames = 16384;
    static constexpr uint64_t kRingMask = kRingFrames - 1;
    static constexpr size_t kLines = 6;
    static constexpr size_t kRingFloats = 3 * 2 * kRingFrames;

    // A master gain of 0 disables the reverb and empties the rings; anything
    // else sets it up afresh, so the old tail is cut.
    void configure(const ReverbParameters& parameters, uint32_t outputRate);
    // Adds the wet signal of the stereo send frames to the output frames.
    void process(const float* send, float* output, uint64_t frames);
    void processIfEnabled(const float* send, float* output, uint64_t frames) {
        if (enabled) process(send, output, frames);
    }
    bool isEnabled() const { return enabled; }

    bool enabled = false;
    uint64_t writeIndex = 0;
    std::array<uint64_t, kLines> delays{};
    // -h, h and 1 - h^2 of each line.
    std::array<float, kLines> outputCoefficients{};
    std::array<float, kLines> feedbackCoefficients{};
    std::array<float, kLines> delayedCoefficients{};
    std::array<float, kLines> lowPass{};
    float lastLeft = 0.0f;
    float lastRight = 0.0f;
    float alpha = 0.0f;
    float alphaComplement = 1.0f;
    float wetGain = 0.0f;
    std::vector<float> rings;
};

// The reverb a zone actor asks for: all zero (reverb off) without a zone, a
// property block or its reverb flag.
ReverbParameters zoneReverbParameters(const UObject* zone);

} // namespace vc::audio
