#include "engine/audio/audio_system.h"

#include "engine/resources/resource_classes.h"
#include "tests/audio/audio_fixture.h"
#include "tests/audio/sound_files.h"
#include "tools/kit/wav_file.h"

#include <gtest/gtest.h>

#include <new>
#include <vector>

namespace vc {
namespace {

using test::AudioTest;

// 1,000 frames of a steady level at 8 kHz: 0.125 s.
std::vector<uint8_t> steadyWav() {
    return test::wav16(1, 8000, std::vector<int16_t>(1000, 8000));
}

class SoundCache : public AudioTest {};

TEST_F(SoundCache, DecodesOncePerObject) {
    USound sound;
    sound.data = steadyWav();
    // Works before init, and a play request then decodes nothing.
    const uint64_t first = sys.soundDecodes;
    EXPECT_EQ(sys.playSound(&sound, nullptr, 0, {}, false, false, 1, 0, 1), 0u);
    EXPECT_EQ(sys.soundDecodes, first);
    EXPECT_FLOAT_EQ(sys.soundDuration(&sound), 0.125f);
    EXPECT_EQ(sys.soundDecodes, first + 1);
    ASSERT_TRUE(sys.initOffline(44100));

    USound other;
    other.data = steadyWav();
    const uint64_t before = sys.soundDecodes;
    EXPECT_NE(sys.playSound(&other, nullptr, 0, {}, false, false, 1, 0, 1), 0u);
    EXPECT_EQ(sys.soundDecodes, before + 1);
    EXPECT_FLOAT_EQ(other.duration, 0.125f);
    EXPECT_NE(sys.playSound(&other, nullptr, 0, {}, false, false, 1, 0, 1), 0u);
    EXPECT_EQ(sys.soundDecodes, before + 1);

    // A failed decode is cached and never retried.
    USound broken;
    broken.data = {1, 2, 3, 4, 5};
    EXPECT_EQ(sys.playSound(&broken, nullptr, 0, {}, false, false, 1, 0, 1), 0u);
    EXPECT_EQ(sys.soundDuration(&broken), 0.0f);
    EXPECT_EQ(sys.soundFor(&broken), nullptr);
    EXPECT_EQ(sys.soundDecodes, before + 2);
    EXPECT_EQ(broken.duration, 0.0f);
    EXPECT_EQ(sys.soundFor(nullptr), nullptr);
    EXPECT_EQ(sys.playSound(nullptr, nullptr, 0, {}, false, false, 1, 0, 1), 0u);
}

TEST_F(SoundCache, AnErasedObjectsEntryGoes) {
    ASSERT_TRUE(sys.initOffline(44100));
    alignas(USound) unsigned char storage[sizeof(USound)];
    auto* first = new (storage) USound;
    first->data = steadyWav();
    ASSERT_NE(sys.playSound(first, nullptr, 0, {}, false, false, 1, 0, 1), 0u);
    sys.onObjectErased({first});
    first->~USound();
    // A new object at the same address, with other data.
    auto* second = new (storage) USound;
    second->data = test::wav16(1, 8000, std::vector<int16_t>(4000, 1));
    EXPECT_FLOAT_EQ(sys.soundDuration(second), 0.5f);
    // The voice of the erased object plays on from its samples.
    ASSERT_EQ(sys.voices.size(), 1u);
    EXPECT_EQ(sys.voices[0].sound, nullptr);
    std::vector<float> out(2 * 64);
    sys.mixOffline(out.data(), 64);
    EXPECT_NE(out[0], 0.0f);
    second->~USound();
}

TEST_F(SoundCache, TheCacheKeepsToItsByteBudget) {
    ASSERT_TRUE(sys.initOffline(44100));
    USound a, b, c;
    for (USound* sound : {&a, &b, &c})
        sound->data = steadyWav();
    // 1,000 samples: 4,000 bytes of floats and 2,000 of 16-bit samples.
    sys.soundCacheBytes = 2 * 6000 + 100;
    const uint64_t start = sys.soundDecodes;
    const uint32_t voice = sys.playSound(&a, nullptr, 0, {}, false, false, 1, 0, 1);
    ASSERT_NE(voice, 0u);
    sys.soundFor(&b);
    sys.soundFor(&c);
    // The least recently asked for that no voice plays goes.
    EXPECT_EQ(sys.soundCache.count(&b), 0u);
    EXPECT_EQ(sys.soundCache.size(), 2u);
    std::vector<float> out(2 * 64);
    sys.mixOffline(out.data(), 64);
    EXPECT_NE(out[0], 0.0f);
    EXPECT_TRUE(sys.isPlaying(voice));

    sys.soundFor(&b);
    sys.soundFor(&a);
    EXPECT_EQ(sys.soundDecodes, start + 4);
    EXPECT_EQ(sys.soundCache.count(&b), 1u);
    EXPECT_EQ(sys.soundCache.count(&c), 0u);
    EXPECT_FLOAT_EQ(a.duration, 0.125f);

    // A sound over the whole budget is never decoded; its header still gives its length.
    sys.soundCacheBytes = 1000;
    EXPECT_FALSE(sys.soundFor(&c));
    EXPECT_EQ(sys.soundDecodes, start + 4);
    EXPECT_FLOAT_EQ(sys.soundDuration(&c), 0.125f);
}

// The voices play the cache's samples and count against its budget: each
// sound is held once however many voices play it, and a sound whose samples
// do not fit beside theirs is not played until they end.
TEST_F(SoundCache, PlayingSoundsShareTheCachesBudget) {
    const uint64_t each = 1000 * 6;
    struct Row {
        const char* what;
        int sounds, voicesEach;
        uint64_t budget;
        bool threaded;
        int playing;
    } rows[] = {
        {"one voice each", 16, 1, 3 * each + each / 2, false, 3},
        {"one sound", 1, 16, each + each / 2, false, 16},
        {"two voices each", 8, 2, 2 * each + each / 2, false, 4},
        {"decoded on the thread", 16, 1, 3 * each + each / 2, true, 3},
    };
    std::vector<float> out(2 * 8192);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(sys.initOffline(44100));
        sys.soundCacheBytes = row.budget;
        sys.inlineDecodeSamples = row.threaded ? 100 : audio::AudioSystem::kInlineDecodeSamples;
        std::vector<USound> sounds(size_t(row.sounds));
        for (USound& sound : sounds)
            sound.data = steadyWav();
        int playing = 0;
        for (USound& sound : sounds)
            for (int i = 0; i < row.voicesEach; ++i)
                playing += sys.playSound(&sound, nullptr, 0, {}, false, false, 1, 0, 1) != 0;
        sys.waitForDecodes();
        EXPECT_EQ(playing, row.playing);
        EXPECT_EQ(sys.heldSampleBytes(), uint64_t(row.playing / row.voicesEach) * each);
        EXPECT_LE(sys.heldSampleBytes(), row.budget);
        // Once the voices end, their room is back.
        sys.mixOffline(out.data(), 8192);
        EXPECT_TRUE(sys.voices.empty());
        EXPECT_NE(sys.playSound(&sounds.back(), nullptr, 0, {}, false, false, 1, 0, 1), 0u);
        sys.waitForDecodes();
        EXPECT_LE(sys.heldSampleBytes(), row.budget);
        sys.shutdown();
    }
}

TEST_F(SoundCache, ALongDecodeRunsOnTheDecodeThreadAndItsVoiceStartsWhenReady) {
    ASSERT_TRUE(sys.initOffline(44100));
    sys.inlineDecodeSamples = 100;
    USound sound;
    sound.data = steadyWav();
    std::vector<float> out(2 * 64);
    auto heard = [&] {
        sys.mixOffline(out.data(), 64);
        return out[0] != 0.0f || out[1] != 0.0f;
    };
    const uint64_t start = sys.soundDecodes;
    const uint32_t id = sys.playSound(&sound, nullptr, 0, {}, false, false, 1, 4096, 1);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(sys.soundDecoding(&sound));
    EXPECT_TRUE(sys.voices.back().waiting);
    EXPECT_FALSE(sys.soundFor(&sound));
    // The length the header announces, until the samples are in.
    EXPECT_FLOAT_EQ(sys.soundDuration(&sound), 0.125f);
    EXPECT_FALSE(heard());
    EXPECT_TRUE(sys.isPlaying(id));
    sys.waitForDecodes();
    EXPECT_FALSE(sys.soundDecoding(&sound));
    EXPECT_FALSE(sys.voices.back().waiting);
    EXPECT_TRUE(heard());
    EXPECT_FLOAT_EQ(sound.duration, 0.125f);
    EXPECT_EQ(sys.soundDecodes, start + 1);

    // An object erased while it decodes: its voice stops, the result is dropped.
    USound gone;
    gone.data = steadyWav();
    const uint32_t orphan = sys.playSound(&gone, nullptr, 1, {}, false, false, 1, 4096, 1);
    ASSERT_NE(orphan, 0u);
    sys.onObjectErased({&gone});
    EXPECT_FALSE(sys.isPlaying(orphan));
    sys.waitForDecodes();
    EXPECT_EQ(sys.soundCache.count(&gone), 0u);

    // A few kilobytes of silent FLAC decode on the thread even at the
    // default bound, to no more samples than its bytes allow.
    sys.inlineDecodeSamples = audio::AudioSystem::kInlineDecodeSamples;
    USound flac;
    flac.data = test::encodeSoundFile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 44100, std::vector<float>(1000000));
    ASSERT_FALSE(flac.data.empty());
    EXPECT_FALSE(sys.soundFor(&flac));
    EXPECT_TRUE(sys.soundDecoding(&flac));
    sys.waitForDecodes();
    const auto decoded = sys.soundFor(&flac);
    ASSERT_TRUE(decoded);
    EXPECT_LE(decoded->samples.size(), flac.data.size() * audio::kDecodedSamplesPerByte);
}

TEST_F(SoundCache, PlaySoundArguments) {
    ASSERT_TRUE(sys.initOffline(44100));
    USound sound;
    sound.data = steadyWav();
    USound owner; // any object stands for the actor
    struct Case {
        float volume, radius;
        float wantVolume, wantRadius;
    };
    const Case cases[] = {{0.5f, 0.0f, 0.5f, 1600.0f}, {1.0f, -5.0f, 1.0f, 1600.0f}, {-1.0f, 300.0f, 0.0f, 300.0f}};
    for (const Case& c : cases) {
        const uint32_t id = sys.playSound(&sound, nullptr, 0, {1, 2, 3}, true, false, c.volume, c.radius, 1.5f);
        ASSERT_NE(id, 0u);
        const audio::Voice& voice = sys.voices.back();
        EXPECT_EQ(voice.id, id);
        EXPECT_EQ(voice.volume, c.wantVolume);
        EXPECT_EQ(voice.radius, c.wantRadius);
        EXPECT_EQ(voice.pitch, 1.5f);
        EXPECT_TRUE(voice.pending);
        EXPECT_FALSE(voice.loop || voice.ambient);
        EXPECT_EQ(voice.step, audio::pitchStep(8000, 44100, 1.5f, 1.0f));
    }
    // No-override in an occupied actor slot gives 0; without it the old voice stops.
    const uint32_t held = sys.playSound(&sound, &owner, 3, {}, true, false, 1, 0, 1);
    ASSERT_NE(held, 0u);
    EXPECT_EQ(sys.playSound(&sound, &owner, 3, {}, true, true, 1, 0, 1), 0u);
    EXPECT_TRUE(sys.isPlaying(held));
    EXPECT_NE(sys.playSound(&sound, &owner, 3, {}, true, false, 1, 0, 1), 0u);
    EXPECT_FALSE(sys.isPlaying(held));
}

TEST_F(SoundCache, OnlyASpatialVoiceWaitsForTheUpdate) {
    ASSERT_TRUE(sys.initOffline(44100));
    USound sound;
    sound.data = steadyWav();
    std::vector<float> out(2 * 64);
    auto heard = [&] {
        sys.mixOffline(out.data(), 64);
        return out[0] != 0.0f || out[1] != 0.0f;
    };
    // The editor's preview: no actor, not spatial; heard in the next block.
    const uint32_t preview = sys.playSound(&sound, nullptr, 0, {}, false, false, 1, 4096, 1);
    ASSERT_NE(preview, 0u);
    EXPECT_TRUE(heard());
    sys.stopSound(preview);
    EXPECT_FALSE(heard());

    ASSERT_NE(sys.playSound(&sound, nullptr, 0, {10, 0, 0}, true, false, 1, 0, 1), 0u);
    EXPECT_FALSE(heard());
    EXPECT_FALSE(heard());
    sys.update({}, {}, 0.1f);
    EXPECT_TRUE(heard());
}

} // namespace
} // namespace vc
