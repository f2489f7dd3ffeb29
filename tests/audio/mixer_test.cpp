/*
 * Mixes hand-built voices offline and checks the floats, voice positions and voice lifetimes that
 * result. The tests drive one `sys` from the fixture: initOffline starts a scene, voices go in by
 * push_back or by allocateVoice when an id is needed, and mixOffline then advances them and drops
 * those that ended. Within a test, later steps rely on what earlier blocks left behind. The last
 * two tests share a scene of loops, one-shots, reverb and fading music, once to show that block
 * size has no effect on the output and once to count heap allocations.
 */
#include "tests/audio/allocation_tracker.h"
#include "tests/audio/mix_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace vc {
namespace {

using audio::Voice;
using test::AudioTest;
using test::mixVoice;
using test::rampSamples;
using test::soundOf;

// The output of one frame of a voice of Q15 gain g: g * 2^-30 times the
// interpolated sample (weights summing to 32767) times 2^-15.
double expected(int32_t gain, int32_t weighted) {
    // The divisor is 2^45. The product is formed in double because 32767 * (32767 * 20000) needs
    // far more than 32 bits.
    return double(gain) * double(weighted) / 35184372088832.0;
}

// Sixty output frames are taken from 100 source frames, so no voice reaches its end and the
// neighbour frame used for interpolation exists even at unity step (frame 59 reads frame 60).
TEST_F(AudioTest, VoiceLoopResamplesTheSixteenBitSamples) {
    struct Case {
        const char* name;
        uint32_t channels;
        uint32_t step;
        // Source frame and weight of the next frame at each output frame.
        std::function<std::pair<uint32_t, int32_t>(uint32_t)> at;
        // Source position and 16-bit fraction the voice must hold after the 60 frames: a step of
        // 0x8000 advances 60 * 0.5 = 30 frames with fraction 0.
        uint64_t position;
        uint32_t fraction;
    };
    auto whole = [](uint32_t f) { return std::pair<uint32_t, int32_t>{f, 0}; };
    // Output frame 5 lies at source 2.5: frame 2 with weight 16384 on frame 3, which leaves 32767
    // - 16384 = 16383 on frame 2.
    auto half = [](uint32_t f) { return std::pair<uint32_t, int32_t>{f / 2, f % 2 ? 16384 : 0}; };
    const Case cases[] = {
        {"mono, unity step", 1, 0x10000, whole, 60, 0},
        {"stereo, unity step", 2, 0x10000, whole, 60, 0},
        // The lowest fraction bit is dropped: one frame per frame, fraction 0.
        {"mono, step 0x10001", 1, 0x10001, whole, 60, 0},
        {"stereo, step 0x10001", 2, 0x10001, whole, 60, 0},
        {"mono, half step", 1, 0x8000, half, 30, 0},
        {"stereo, half step", 2, 0x8000, half, 30, 0},
        // Channel 2 is not heard.
        {"three channels", 3, 0x10000, whole, 60, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size check at the end of each case counts on this call clearing the voice of the
        // case before.
        ASSERT_TRUE(sys.initOffline(44100));
        const std::vector<int16_t> samples = rampSamples(c.channels, 100);
        // The gains differ, so swapped sides would fail the comparison.
        sys.voices.push_back(mixVoice(soundOf(c.channels, samples), c.step, 32767, 16384));
        std::vector<float> out(2 * 60);
        sys.mixOffline(out.data(), 60);
        for (uint32_t f = 0; f < 60; ++f) {
            const uint32_t frame = c.at(f).first;
            const int32_t w = c.at(f).second;
            const uint32_t next = frame + 1;
            auto weighted = [&](uint32_t channel) {
                const int32_t s0 = samples[frame * c.channels + channel];
                const int32_t s1 = samples[next * c.channels + channel];
                // Stays within int32: the weights sum to 32767 and the ramp lies in -20000..19999,
                // so the result is at most 655,340,000 in size.
                return (32767 - w) * s0 + w * s1;
            };
            // A mono sound feeds both sides from its one channel.
            const uint32_t right = c.channels == 1 ? 0 : 1;
            EXPECT_NEAR(out[2 * f], expected(32767, weighted(0)), 1e-7) << f;
            EXPECT_NEAR(out[2 * f + 1], expected(16384, weighted(right)), 1e-7) << f;
            // On a whole frame the result is also compared with the plain sample, independently of
            // the Q15 arithmetic. The tolerance is wider because 32767 / 32768, applied twice,
            // takes off up to about 4e-5 here.
            if (w == 0) {
                // About the sample on each side's gain.
                EXPECT_NEAR(out[2 * f], samples[frame * c.channels] / 32768.0, 1e-4);
                EXPECT_NEAR(out[2 * f + 1], samples[frame * c.channels + right] / 65536.0, 1e-4);
            }
        }
        ASSERT_EQ(sys.voices.size(), 1u);
        EXPECT_EQ(sys.voices[0].position, c.position);
        EXPECT_EQ(sys.voices[0].fraction, c.fraction);
    }
}

// None of the sounds makes up one whole frame: no channels, one sample for two channels, and no
// samples.
TEST_F(AudioTest, VoicesWithoutFramesFinishAtOnce) {
    const std::shared_ptr<const audio::DecodedSound> sounds[] = {
        soundOf(0, {1000, 2000}),
        soundOf(2, {1000}),
        soundOf(1, {}),
    };
    for (const auto& sound : sounds) {
        ASSERT_TRUE(sys.initOffline(44100));
        Voice voice = mixVoice(sound, 0x10000);
        // With the loop flag set, a length of zero gives the voice nowhere to wrap to, yet it must
        // still end.
        voice.loop = true;
        const uint32_t id = sys.allocateVoice(voice, false);
        ASSERT_NE(id, 0u);
        // Filled with ones, so the zeros found later show that mixOffline wrote the buffer even
        // with nothing to play.
        std::vector<float> out(2 * 16, 1.0f);
        sys.mixOffline(out.data(), 16);
        EXPECT_FALSE(sys.isPlaying(id));
        EXPECT_TRUE(sys.voices.empty());
        for (float v : out)
            EXPECT_EQ(v, 0.0f);
    }
}

// The stages share one mixer. stopSound leaves the voice in the list until the next mixed block,
// so each stage's first block also clears away the voice stopped before it.
TEST_F(AudioTest, VoiceLife) {
    ASSERT_TRUE(sys.initOffline(44100));
    const std::vector<int16_t> ramp = rampSamples(1, 300);

    // Loop points [100, 200) loop without the voice's flag.
    auto looped = soundOf(1, ramp);
    looped->hasLoop = true;
    looped->loopStart = 100;
    looped->loopEnd = 200;
    const uint32_t pointLoop = sys.allocateVoice(mixVoice(looped, 0x10000), false);
    std::vector<float> out = test::mixInBlocks(sys, 44100, 512);
    EXPECT_TRUE(sys.isPlaying(pointLoop));
    // From output frame 100 on, the sound repeats every 100 frames. A stride of 37 shares no
    // factor with 100 and so visits all phases of the loop; the bound keeps f + 100 inside the
    // buffer.
    for (uint32_t f = 200; f < 44000; f += 37)
        EXPECT_EQ(out[2 * f], out[2 * (f + 100)]) << f;
    EXPECT_GE(sys.voices[0].position, 100u);
    // The end itself is allowed: 44100 frames are the 100 before the loop plus exactly 440 rounds,
    // so the voice stops right on the wrap, at 100 or at 200.
    EXPECT_LE(sys.voices[0].position, 200u);
    sys.stopSound(pointLoop);

    // The flag without loop points loops over the whole sound.
    Voice flagged = mixVoice(soundOf(1, rampSamples(1, 50)), 0x10000);
    flagged.loop = true;
    const uint32_t wholeLoop = sys.allocateVoice(flagged, false);
    // Blocks of 7 do not divide the 50-frame loop, so wraps fall inside blocks as well as between
    // them.
    out = test::mixInBlocks(sys, 1000, 7);
    EXPECT_TRUE(sys.isPlaying(wholeLoop));
    EXPECT_EQ(sys.voices.size(), 1u) << "the stopped voice went in the first block";
    for (uint32_t f = 0; f < 950; ++f)
        ASSERT_EQ(out[2 * f], out[2 * (f + 50)]) << f;
    sys.stopSound(wholeLoop);

    // A one-shot ends at its last frame and goes in the same block.
    const uint32_t oneShot = sys.allocateVoice(mixVoice(soundOf(1, ramp), 0x10000), false);
    out = test::mixInBlocks(sys, 512, 512);
    EXPECT_FALSE(sys.isPlaying(oneShot));
    EXPECT_TRUE(sys.voices.empty());
    // Frame 299 of the ramp is 299 * 97 - 20000 = 9003, so a zero here would mean the last frame
    // was lost.
    EXPECT_NE(out[2 * 299], 0.0f);
    for (uint32_t f = 300; f < 512; ++f)
        ASSERT_EQ(out[2 * f], 0.0f) << f;

    // A pending voice gives nothing and keeps its place; stopped, it finishes without output.
    Voice waiting = mixVoice(soundOf(1, ramp), 0x10000);
    waiting.pending = true;
    const uint32_t pending = sys.allocateVoice(waiting, false);
    out = test::mixInBlocks(sys, 64, 64);
    EXPECT_TRUE(sys.isPlaying(pending));
    EXPECT_EQ(sys.voices[0].position, 0u);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    // Once the voice is no longer pending, only the stop can account for the silence that follows.
    sys.voices[0].pending = false;
    sys.stopSound(pending);
    out = test::mixInBlocks(sys, 64, 64);
    EXPECT_TRUE(sys.voices.empty());
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
}

TEST_F(AudioTest, OutputIsClamped) {
    ASSERT_TRUE(sys.initOffline(44100));
    // Three voices add up to 3 * 30000 / 32768 = 2.75 on the first frame and -2.75 on the second,
    // both out of range; the third, about 0.09, must pass unchanged.
    for (int i = 0; i < 3; ++i)
        sys.voices.push_back(mixVoice(soundOf(1, {30000, -30000, 1000}), 0x10000));
    std::vector<float> out = test::mixInBlocks(sys, 3, 3);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[2], -1.0f);
    EXPECT_NEAR(out[4], 3 * 1000 / 32768.0, 1e-4);
}

// Voices of every kind, the reverb, and music fading towards a switch that
// the latency puts beyond the 10 s.
void setUpScene(audio::AudioSystem& sys, UMusic& first, UMusic& second) {
    // A fatal assertion leaves only this helper, so the calling test would carry on after a
    // failure.
    ASSERT_TRUE(sys.initOffline(44100));
    sys.latency = 10000.0f;
    const std::vector<int16_t> ramp = rampSamples(2, 5000);
    auto looped = soundOf(2, ramp);
    looped->hasLoop = true;
    looped->loopStart = 700;
    looped->loopEnd = 4100;
    sys.voices.push_back(mixVoice(looped, 0x17A3F, 20000, 9000, 12000, 15000));
    // At about 0.61 source frames per output frame, this one-shot lasts some 49,000 frames, a
    // little over a second.
    sys.voices.push_back(mixVoice(soundOf(1, rampSamples(1, 30000)), 0x9C41, 14000, 30000, 9000, 4000));
    Voice flagged = mixVoice(soundOf(3, rampSamples(3, 777)), 0x1FFFF, 8000, 8000, 20000, 20000);
    flagged.loop = true;
    sys.voices.push_back(flagged);
    // 100000 frames at unity step end after about 2.3 s, so both one-shots finish within the 10 s
    // and two loops remain.
    sys.voices.push_back(mixVoice(soundOf(1, rampSamples(1, 100000)), 0x10000, 3000, 3000, 0, 30000));
    audio::ReverbParameters p;
    p.values = {0.6f, 4000.0f, 0.011f, 0.013f, 0.017f, 0.019f, 0.023f, 0.029f, 0.3f, 0.35f, 0.4f, 0.45f, 0.5f, 0.55f};
    sys.reverb.configure(p, sys.outputRate);
    sys.playMusic(&first, 0, 0);
    std::vector<float> lead(2 * 2000);
    // Gets the first piece playing before the second is requested, so that the request starts a
    // fade. The output is thrown away.
    sys.mixOffline(lead.data(), 2000);
    sys.playMusic(&second, 1, 5);
}

TEST_F(AudioTest, BlockSizesDoNotChangeTheMix) {
    auto first = test::musicObject(test::toneModule(0));
    auto second = test::musicObject(test::toneModule(5));
    constexpr uint64_t frames = 441000;
    setUpScene(sys, *first, *second);
    const std::vector<float> whole = test::mixInBlocks(sys, frames, frames);
    // These three checks confirm that the fade was still running at the end, so the comparison
    // covers it from start to finish.
    EXPECT_TRUE(sys.music.switchPending);
    EXPECT_LT(sys.music.fadeLevel, 0.0f);
    EXPECT_EQ(sys.music.music, first.get());
    // 512 and 4096 do not divide 441000, so those runs also end in a shorter block (168 and 2728
    // frames).
    for (uint64_t block : {1, 7, 512, 4096}) {
        SCOPED_TRACE(block);
        setUpScene(sys, *first, *second);
        const std::vector<float> split = test::mixInBlocks(sys, frames, block);
        // Counted rather than checked one by one, so a mismatch gives one failure instead of up to
        // 882,000. The comparison is exact, with no tolerance.
        uint64_t differences = 0;
        for (size_t i = 0; i < whole.size(); ++i)
            differences += whole[i] != split[i];
        EXPECT_EQ(differences, 0u);
    }
}

TEST_F(AudioTest, MixAllocatesNothingOnceGrown) {
    auto first = test::musicObject(test::toneModule(0));
    auto second = test::musicObject(test::toneModule(5));
    setUpScene(sys, *first, *second);
    std::vector<float> out(2 * 512);
    // One block of the measured size lets buffers grow before the count is taken.
    sys.mixOffline(out.data(), 512);
    const uint64_t before = test::allocationCount();
    // 861 blocks, just under 10 s, in which the one-shots end; removing them must not allocate
    // either.
    for (int i = 0; i < 44100 * 10 / 512; ++i)
        sys.mixOffline(out.data(), 512);
    EXPECT_EQ(test::allocationCount(), before);
    // Shows that the reverb and music were still at work during the count, so the result is not
    // that of an idle mixer.
    EXPECT_TRUE(sys.reverb.isEnabled());
    EXPECT_TRUE(sys.music.active);
    EXPECT_EQ(sys.voices.size(), 2u) << "the one-shots ended, the loops play on";
}

} // namespace
} // namespace vc
