#pragma once

// Sounds, voices and music objects for the mixer and music tests.

#include "engine/audio/audio_system.h"
#include "engine/resources/resource_classes.h"
#include "tests/audio/audio_fixture.h"
#include "tests/audio/module_writer.h"

#include <cmath>
#include <memory>
#include <vector>

namespace vc::test {

// A sound of the given channel count from interleaved 16-bit samples; the
// float array holds the same samples.
inline std::shared_ptr<audio::DecodedSound> soundOf(uint32_t channels, const std::vector<int16_t>& samples,
                                                    uint32_t rate = 44100) {
    auto sound = std::make_shared<audio::DecodedSound>();
    sound->sampleRate = rate;
    sound->channels = channels;
    sound->samples16 = samples;
    for (int16_t s : samples)
        sound->samples.push_back(float(s) / 32768.0f);
    return sound;
}

// frames * channels samples: channel c of frame i is (i * 97 + c * 5000) folded into 16 bits.
inline std::vector<int16_t> rampSamples(uint32_t channels, uint32_t frames) {
    std::vector<int16_t> samples;
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            samples.push_back(int16_t(int32_t((i * 97 + c * 5000) % 40000) - 20000));
    return samples;
}

// A voice the mixer plays at once (not pending) with the given Q15 gains.
inline audio::Voice mixVoice(std::shared_ptr<const audio::DecodedSound> sound, uint32_t step, int32_t left = 32767,
                             int32_t right = 32767, int32_t sendLeft = 0, int32_t sendRight = 0) {
    audio::Voice voice;
    voice.decoded = std::move(sound);
    voice.step = step;
    voice.dryLeft = left;
    voice.dryRight = right;
    voice.sendLeft = sendLeft;
    voice.sendRight = sendRight;
    voice.loudness = 1.0f;
    voice.volume = 1.0f;
    voice.radius = 1600.0f;
    voice.pitch = 1.0f;
    return voice;
}

// A module of `orders` orders over one pattern whose first row starts a
// looping sine at a quiet volume on two channels; `tone` changes the pitch,
// so modules of different tones differ.
inline std::vector<uint8_t> toneModule(int tone, int orders = 8) {
    using namespace modules;
    Module m;
    for (int i = 0; i < orders; ++i)
        m.orders.push_back(0);
    Sample sample;
    sample.sixteenBit = true;
    for (int i = 0; i < 4000; ++i)
        sample.left.push_back(int32_t(6000 * std::sin(i * 0.05)));
    sample.loop = true;
    sample.loopStart = 0;
    sample.loopEnd = 4000;
    m.samples.push_back(sample);
    Pattern p;
    p.rows = 16;
    p.cells.push_back({0, 0, uint8_t(48 + tone), 1, 40, {}, 0});
    p.cells.push_back({0, 1, uint8_t(55 + tone), 1, 40, {}, 0});
    m.patterns.push_back(p);
    return writeIt(m);
}

inline std::unique_ptr<UMusic> musicObject(std::vector<uint8_t> bytes) {
    auto music = std::make_unique<UMusic>();
    music->data = std::move(bytes);
    return music;
}

// Mixes frames in blocks of `block` frames into one buffer.
inline std::vector<float> mixInBlocks(audio::AudioSystem& sys, uint64_t frames, uint64_t block) {
    std::vector<float> out(2 * frames);
    for (uint64_t done = 0; done < frames; done += block)
        sys.mixOffline(out.data() + 2 * done, std::min(block, frames - done));
    return out;
}

} // namespace vc::test
