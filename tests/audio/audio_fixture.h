#pragma once

#include "engine/audio/audio_system.h"
#include "engine/core/config_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace vc::test {

// In-memory sounds: a sine of the given frequency, or one full-scale frame
// followed by silence.
inline std::shared_ptr<const audio::DecodedSound> sineSound(uint32_t rate, uint64_t frames, double frequency) {
    auto sound = std::make_shared<audio::DecodedSound>();
    sound->sampleRate = rate;
    sound->channels = 1;
    for (uint64_t i = 0; i < frames; ++i) {
        const float value = float(std::sin(2.0 * std::numbers::pi * frequency * double(i) / rate));
        sound->samples.push_back(value);
        sound->samples16.push_back(int16_t(std::lround(value * 32767.0f)));
    }
    return sound;
}

inline std::shared_ptr<const audio::DecodedSound> impulseSound(uint32_t rate, uint64_t frames) {
    auto sound = std::make_shared<audio::DecodedSound>();
    sound->sampleRate = rate;
    sound->channels = 1;
    sound->samples.assign(frames, 0.0f);
    sound->samples16.assign(frames, 0);
    if (frames) {
        sound->samples[0] = 1.0f;
        sound->samples16[0] = 32767;
    }
    return sound;
}

// The audio singleton, shut down and back at its configured defaults before
// and after each test (tests of one process share it).
class AudioTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset() {
        audio::AudioSystem& system = audio::AudioSystem::instance();
        system.shutdown();
        system.voices.clear();
        config::gameIni() = ConfigFile();
        system.outputRate = 44100;
        system.effectsChannels = 16;
        system.ambientFactor = 0.7f;
        system.dopplerSpeed = 6500.0f;
        system.useReverb = true;
        system.useDigitalMusic = true;
        system.latency = 40.0f;
        system.setVolumes(1.0f, 1.0f, 1.0f);
        system.soundCacheBytes = audio::AudioSystem::kSoundCacheBytes;
        system.inlineDecodeSamples = audio::AudioSystem::kInlineDecodeSamples;
    }

    // A voice of the given loudness, owned by actor in slot.
    static audio::Voice voiceOf(float loudness, UObject* actor = nullptr, int32_t slot = 0, bool ambient = false) {
        audio::Voice voice;
        voice.decoded = impulseSound(44100, 64);
        voice.loudness = loudness;
        voice.actor = actor;
        voice.slot = slot;
        voice.ambient = ambient;
        voice.volume = 1.0f;
        voice.radius = 1600.0f;
        voice.pitch = 1.0f;
        voice.pending = true;
        return voice;
    }

    audio::AudioSystem& sys = audio::AudioSystem::instance();
};

} // namespace vc::test
