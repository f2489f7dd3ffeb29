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

// Counts decoded samples (or frames) against the bytes of the file they come
// from: a file whose codec packs at most perByte of them into a byte cannot
// hold more, so more means its fields promise what its bytes do not hold.
struct SampleBudget {
    uint64_t left;

    static SampleBudget forBytes(uint64_t bytes, uint64_t perByte) {
        return {perByte != 0 && bytes > UINT64_MAX / perByte ? UINT64_MAX : bytes * perByte};
    }
    // All of them or none.
    bool take(uint64_t count) {
        if (count > left) return false;
        left -= count;
        return true;
    }
    // As many of them as are left.
    uint64_t takeUpTo(uint64_t count) {
        count = count < left ? count : left;
        left -= count;
        return count;
    }
};

// Samples a sound file may decode to per byte of it. Low-rate speech codecs
// pack a few dozen into a byte; only near-silence packs more, and a few
// kilobytes of it would otherwise decode to minutes of samples.
constexpr uint64_t kDecodedSamplesPerByte = 128;

// What a sound file's header says, read without decoding: its rate, its
// channel count, the samples a decode can give at most (what the header
// announces for plain samples, whose count the bytes bound; the budget of the
// bytes for compressed ones, whose headers may say anything) and the samples
// announced, within that budget. All 0 when nothing can read it.
struct SoundShape {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint64_t samples = 0;
    uint64_t announced = 0;

    double duration() const {
        return channels == 0 || sampleRate == 0 ? 0.0 : double(announced / channels) / sampleRate;
    }
};
SoundShape soundShape(const uint8_t* bytes, size_t length);

// The sound in the bytes of a sound file (WAV, MP3, FLAC and what else the
// decoding library reads), with the loop points of a WAV `smpl` chunk;
// empty when nothing can be decoded.
std::shared_ptr<const DecodedSound> decodeSound(const uint8_t* bytes, size_t length);
// Sets the loop points from the first `smpl` chunk of RIFF WAVE bytes, limited
// to the sound's frame count; nothing when there is none or it is malformed.
void findLoopPoints(const uint8_t* bytes, size_t length, DecodedSound& sound);

} // namespace vc::audio
