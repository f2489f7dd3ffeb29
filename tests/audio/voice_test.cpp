/*
 * Checks how voices share the mixer's channels and how a voice's gain, pan and playback step are
 * worked out. Allocation either adds a voice to sys.voices and returns its id, or returns 0 and
 * adds nothing; a voice that loses its channel stays in the list, marked as stopping. Gains are
 * integers on a 2^15 scale whose products are shifted down by 15, and the step is a 16.16
 * fixed-point number of source frames per output frame, so most expected values can be compared
 * exactly.
 */
#include "engine/audio/voice.h"

#include "engine/audio/audio_system.h"
#include "engine/audio/pan_table.h"
#include "engine/core/object.h"
#include "tests/audio/audio_fixture.h"

#include <cmath>
#include <limits>
#include <vector>

namespace vc {
namespace {

using audio::Voice;
using test::AudioTest;

// With 16 channels and 17 equally loud voices, channels are handed out from 15 down to 0. The last
// voice then takes channel 15 from the oldest one, which shows that equal loudness is enough to
// displace a voice and that the first of equals gives way.
TEST_F(AudioTest, ChannelsGoToTheQuietestVoice) {
    sys.effectsChannels = 16;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 17; ++i) {
        ids.push_back(sys.allocateVoice(voiceOf(1.0f), false));
        EXPECT_EQ(sys.voices.back().channel, i < 16 ? 15 - i : 15) << i;
    }
    EXPECT_TRUE(sys.voices[0].stopping);
    EXPECT_EQ(sys.voices[0].channel, -1);
    EXPECT_FALSE(sys.voices[1].stopping);
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_NE(ids[i], 0u);
        if (i) {
            EXPECT_EQ(ids[i], ids[i - 1] + 1);
        }
    }
    // A quieter voice than every holder finds no channel.
    EXPECT_EQ(sys.allocateVoice(voiceOf(0.5f), false), 0u);
    EXPECT_EQ(sys.voices.size(), 17u);
}

TEST_F(AudioTest, ActorSlotsReplaceOrRefuse) {
    UObject actor;
    sys.effectsChannels = 16;
    const uint32_t first = sys.allocateVoice(voiceOf(1.0f, &actor, 2), false);
    ASSERT_EQ(sys.voices[0].channel, 15);
    // The same actor and slot replaces on that channel, however quiet.
    const uint32_t second = sys.allocateVoice(voiceOf(0.01f, &actor, 2), false);
    EXPECT_GT(second, first);
    EXPECT_TRUE(sys.voices[0].stopping);
    EXPECT_EQ(sys.voices[1].channel, 15);
    // With no-override it is dropped.
    EXPECT_EQ(sys.allocateVoice(voiceOf(1.0f, &actor, 2), true), 0u);
    EXPECT_EQ(sys.voices.size(), 2u);
    // Slot 0 never replaces.
    EXPECT_NE(sys.allocateVoice(voiceOf(1.0f, &actor, 0), true), 0u);
    EXPECT_NE(sys.allocateVoice(voiceOf(1.0f, &actor, 0), true), 0u);
    EXPECT_EQ(sys.voices[2].channel, 14);
    EXPECT_EQ(sys.voices[3].channel, 13);
    EXPECT_FALSE(sys.voices[2].stopping);
    // A voice beyond its radius finds no channel on an empty mixer.
    sys.voices.clear();
    const uint32_t before = sys.nextVoiceId;
    EXPECT_EQ(sys.allocateVoice(voiceOf(-0.5f), false), 0u);
    EXPECT_EQ(sys.nextVoiceId, before);
}

TEST(Spatialize, PanAndAttenuation) {
    struct Case {
        const char* what;
        Rotator rotation;
        Vector source;
        float radius;
        int32_t pan;
        float attenuation;
    };
    // Attenuation falls in a straight line to 0 at the radius: 1 - 100 / 500 = 0.8, and beyond it
    // stays 0. Pan 16383 is the centre. A rotation of 16384 is a quarter turn out of 65536, which
    // brings a source on the right straight ahead.
    const Case cases[] = {
        {"ahead", {}, {100, 0, 0}, 500, 16383, 0.8f},
        {"hard right", {}, {0, 100, 0}, 500, 30718, 0.8f},
        {"hard left", {}, {0, -100, 0}, 500, 2047, 0.8f},
        {"turned to face the right", {0, 16384, 0}, {0, 100, 0}, 500, 16383, 0.8f},
        {"at the listener", {}, {0, 0, 0}, 500, 16383, 1.0f},
        {"beyond the radius", {}, {1000, 0, 0}, 500, 16383, 0.0f},
    };
    for (const Case& c : cases) {
        const audio::Spatial s = audio::spatialize({}, c.rotation, c.source, c.radius);
        EXPECT_EQ(s.pan, c.pan) << c.what;
        EXPECT_NEAR(s.attenuation, c.attenuation, 1e-6f) << c.what;
    }
    // Behind pans like the mirror image in front.
    EXPECT_EQ(audio::spatialize({}, {}, {-100, 60, 0}, 500).pan, audio::spatialize({}, {}, {100, 60, 0}, 500).pan);
    // Inside the near field (a tenth of the radius) the pan moves towards the centre.
    const int32_t far = audio::spatialize({}, {}, {100, 100, 0}, 10000).pan;
    const int32_t near = audio::spatialize({}, {}, {10, 10, 0}, 10000).pan;
    EXPECT_EQ(audio::spatialize({}, {}, {100, 100, 0}, 500).pan, 16383 + 7167);
    EXPECT_GT(near, 16383);
    EXPECT_LT(near, far);
}

TEST(Gains, MasterFactorAndVoiceGain) {
    EXPECT_EQ(audio::masterFactor(127), 31751);
    EXPECT_EQ(audio::masterFactor(64), 8060);
    EXPECT_EQ(audio::masterFactor(0), 0);
    EXPECT_EQ(audio::masterLevel(128, 128), 63);
    EXPECT_EQ(audio::masterLevel(0, 255), 127);
    struct Case {
        const char* what;
        int32_t sound, speech;
        bool isSpeech;
        float attenuation, occlusion, volume;
        int32_t gain;
    };
    // Effects scale with the sound byte and speech with the speech byte: 128 / 255 * 32767 =
    // 16447.7, cut to 16447. The result is kept between 128 and 32767, and a NaN volume ends at
    // the floor.
    const Case cases[] = {
        {"full", 255, 255, false, 1, 0, 1, 32767},
        {"half volumes", 128, 128, false, 1, 0, 1, 16447},
        {"occluded", 255, 255, false, 1, 0.5f, 1, 10813},
        {"speech follows the speech byte", 255, 128, true, 1, 0, 1, 16447},
        {"effects keep the louder sound byte", 255, 128, false, 1, 0, 1, 32767},
        {"effects follow a lower sound byte", 128, 255, false, 1, 0, 1, 16447},
        {"silent is the floor", 255, 255, false, 0, 0, 1, 128},
        {"negative volume", 255, 255, false, 1, 0, -1, 128},
        {"huge volume", 255, 255, false, 1, 0, 1e30f, 32767},
        {"NaN volume", 255, 255, false, 1, 0, std::nanf(""), 128},
    };
    for (const Case& c : cases)
        EXPECT_EQ(audio::voiceGain(c.sound, c.speech, c.isSpeech, c.attenuation, c.occlusion, c.volume), c.gain)
            << c.what;
}

TEST_F(AudioTest, ComputedGainsOfACentredVoice) {
    Voice voice = voiceOf(1.0f);
    sys.computeGains(voice);
    EXPECT_EQ(voice.gain, 32767);
    EXPECT_EQ(voice.pan, 16383);
    // Master factor times voice gain, with the product shifted back to the 2^15 scale. 23170 and
    // 23169 are the two sides of the centre, close to 32768 / sqrt(2), so dryLeft is (23170 *
    // 31750) >> 15 = 22450.
    const int32_t m = (31751 * 32767) >> 15;
    ASSERT_EQ(m, 31750);
    EXPECT_EQ(voice.dryLeft, (23170 * m) >> 15);
    EXPECT_EQ(voice.dryRight, (23169 * m) >> 15);
    EXPECT_EQ(voice.sendLeft, (voice.dryLeft * 127) >> 7);
    EXPECT_EQ(voice.sendRight, (voice.dryRight * 127) >> 7);
    EXPECT_EQ(voice.dryLeftF, float(voice.dryLeft) / 32768.0f);
    EXPECT_EQ(audio::sendGains(32767, 16383, 127, 127),
              std::make_pair(float(voice.sendLeft) / 32768.0f, float(voice.sendRight) / 32768.0f));
    EXPECT_EQ(voice.loudness, 1.0f);
    EXPECT_EQ(voice.step, 0x10000u);

    // Sound and speech at half: bytes of 128, master level 63, the gain 128/255.
    sys.setVolumes(0.5f, 1.0f, 0.5f);
    sys.computeGains(voice);
    EXPECT_EQ(voice.gain, 16447);
    // The volume counts twice, once in the master factor and once in the voice's own gain.
    const int32_t half = (audio::masterFactor(63) * 16447) >> 15;
    EXPECT_EQ(voice.dryLeft, (23170 * half) >> 15);

    // A spatial voice beyond its radius: silent, with negative loudness.
    voice.spatial = true;
    voice.location = {3200, 0, 0};
    sys.computeGains(voice);
    EXPECT_EQ(voice.gain, 128);
    // The gain stops at its floor of 128 but the loudness goes below 0, and a voice with negative
    // loudness is refused a channel even when all are free.
    EXPECT_EQ(voice.loudness, -1.0f);
}

TEST(Gains, DopplerAndStep) {
    const Vector source{100, 0, 0};
    // The source lies at +X, so a positive velocity moves it away and lowers the pitch, while a
    // negative one raises it: 1 + 3250 / 6500 = 1.5.
    EXPECT_EQ(audio::dopplerFactor({6500, 0, 0}, source, {}, 6500), 0.5f);
    EXPECT_EQ(audio::dopplerFactor({-3250, 0, 0}, source, {}, 6500), 1.5f);
    EXPECT_EQ(audio::dopplerFactor({-3250, 0, 0}, {}, {}, 6500), 1.0f);
    EXPECT_EQ(audio::pitchStep(22050, 44100, 1, 1), 0x8000u);
    EXPECT_EQ(audio::pitchStep(44100, 44100, 1, 1), 0x10000u);
    EXPECT_EQ(audio::soundRadius(63), 1600.0f);
}

// The step of the plain 32-bit formula, for inputs within its assumptions.
uint32_t plainStep(uint32_t rate, uint32_t out, float pitch, float doppler) {
    // 44100 * 1.5 = 66150 against 44100 gives 1 whole and a remainder of 22050, so 0x10000 +
    // 0x8000 = 0x18000. The remainder shifted by 16 fits 32 bits only while it is below 65536,
    // which holds for output rates up to 65536.
    const uint32_t w = uint32_t(int32_t(float(rate) * pitch * doppler));
    return ((w / out) << 16) + ((w % out) << 16) / out;
}

TEST_F(AudioTest, OutOfRangeInputsStayDefined) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        float pitch, volume, doppler;
        uint32_t outputRate;
        uint32_t step;
    };
    const Case cases[] = {
        {"huge pitch", 1e30f, 1, 1, 44100, 0},
        {"negative pitch", -1, 1, 1, 44100, 0},
        {"NaN pitch", nan, 1, 1, 44100, 0},
        {"huge volume", 1, 1e30f, 1, 44100, 0x10000},
        {"NaN volume", 1, nan, 1, 44100, 0x10000},
        {"NaN Doppler", 1, 1, nan, 44100, 0},
        {"rate above 65536", 1, 1, 1, 96000, uint32_t((44100ull << 16) / 96000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(sys.initOffline(c.outputRate));
        for (bool spatial : {false, true}) {
            Voice voice = voiceOf(1.0f);
            voice.pitch = c.pitch;
            voice.volume = c.volume;
            voice.doppler = c.doppler;
            voice.spatial = spatial;
            voice.location = {200, 300, 0};
            sys.computeGains(voice);
            EXPECT_GE(voice.gain, 128);
            EXPECT_LE(voice.gain, 32767);
            if (c.pitch != 1e30f) {
                EXPECT_EQ(voice.step, c.step);
            }
        }
    }
    // 2^31 - 1 frames a second is the fastest a voice plays.
    const uint64_t fastest = 2147483647;
    EXPECT_EQ(audio::pitchStep(44100, 44100, 1e30f, 1),
              uint32_t(((fastest / 44100) << 16) + ((fastest % 44100) << 16) / 44100));
    // At a low output rate that step no longer fits 32 bits: held at the top, not wrapped.
    EXPECT_EQ(audio::pitchStep(44100, 8000, 1e30f, 1), 0xFFFFFFFFu);
    // Within the formula's assumptions the step is the plain 32-bit one.
    const struct {
        uint32_t rate, out;
        float pitch, doppler;
    } within[] = {{44100, 44100, 1.5f, 1}, {22050, 48000, 0.7f, 1.2f}, {11025, 8000, 3, 2},
                  {48000, 65536, 1, 0.5f}, {8000, 11025, 0.33f, 2}, {1000000, 100, 1.9f, 1}};
    for (const auto& w : within)
        EXPECT_EQ(audio::pitchStep(w.rate, w.out, w.pitch, w.doppler), plainStep(w.rate, w.out, w.pitch, w.doppler))
            << w.rate << " " << w.out << " " << w.pitch;
}

TEST_F(AudioTest, StopQueryAndSnapshots) {
    UObject actor, other;
    ASSERT_TRUE(sys.initOffline(44100));
    Voice fast = voiceOf(0.6f, &actor, 1);
    fast.step = 0x18000;
    const uint32_t shot = sys.allocateVoice(fast, false);
    const uint32_t ambient = sys.allocateVoice(voiceOf(0.8f, &actor, 4, true), false);
    const uint32_t unrelated = sys.allocateVoice(voiceOf(0.9f, &other, 1), false);
    const uint32_t stopped = sys.allocateVoice(voiceOf(1.0f), false);

    EXPECT_TRUE(sys.isPlaying(stopped));
    sys.stopSound(stopped);
    EXPECT_FALSE(sys.isPlaying(stopped));
    EXPECT_FALSE(sys.isPlaying(0));
    sys.stopSound(0);

    // Both voices of the actor lose their pointer to it, so neither refers to the actor
    // afterwards, but just the ambient one stops; the shot plays on.
    sys.stopActorSounds(&actor);
    EXPECT_EQ(sys.voices[0].actor, nullptr);
    EXPECT_EQ(sys.voices[1].actor, nullptr);
    EXPECT_EQ(sys.voices[2].actor, &other);
    EXPECT_TRUE(sys.isPlaying(shot));
    EXPECT_FALSE(sys.isPlaying(ambient));
    EXPECT_TRUE(sys.isPlaying(unrelated));

    // The two stopping voices are left out. The ratio of 1.5 is the step 0x18000 over 0x10000.
    const std::vector<audio::VoiceSnapshot> list = sys.voiceSnapshots();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, shot);
    EXPECT_EQ(list[0].slot, 1);
    EXPECT_EQ(list[0].loudness, 0.6f);
    EXPECT_EQ(list[0].channel, 15);
    EXPECT_EQ(list[0].rateRatio, 1.5);
    EXPECT_EQ(list[1].id, unrelated);
    EXPECT_EQ(list[1].actor, &other);
    EXPECT_EQ(list[1].ambient, 0u);
}

} // namespace
} // namespace vc
