#pragma once

#include <cstdint>
#include <vector>

namespace vc::audio {

// The samples of one sound, shared by the sound cache and every voice that
// plays it; the last holder frees them.
struct DecodedSound {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    // Interleaved by channel.
    std::vector<float> samples;
    bool hasLoop = false;
    uint64_t loopStart = 0;
    // Exclusive.
    uint64_t loopEnd = 0;
    // The same samples as 16-bit integers, which the mixer reads.
    std::vector<int16_t> samples16;

    uint64_t frameCount() const { return channels == 0 ? 0 : samples.size() / channels; }
    double duration() const { return sampleRate == 0 ? 0.0 : double(frameCount()) / sampleRate; }
};

} // namespace vc::audio
