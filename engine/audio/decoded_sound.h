#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The most samples a decode keeps (about 12 minutes of 44.1 kHz stereo);
// the frames past it are dropped like those of a cut file.
constexpr size_t kMaxDecodedSamples = size_t(1) << 26;

// The sound in the bytes of a sound file (WAV, MP3, FLAC and what else the
// decoding library reads), with the loop points of a WAV `smpl` chunk;
// empty when nothing can be decoded.
std::shared_ptr<const DecodedSound> decodeSound(const uint8_t* bytes, size_t length);
// Sets the loop points from the first `smpl` chunk of RIFF WAVE bytes, limited
// to the sound's frame count; nothing when there is none or it is malformed.
void findLoopPoints(const uint8_t* bytes, size_t length, DecodedSound& sound);

} // namespace vc::audio
