/*
 * Sends music requests to the audio system and checks what is heard and what is recorded:
 * starting, jumping, fading into another tune, requests that cannot play and objects erased while
 * they sound. Outside the last test all mixing is offline, so time passes only as the test mixes,
 * and fades can be counted in blocks of 10 ms. Checks read both musicState() and the fields of
 * sys.music. The last test mixes from a device callback on SDL's dummy driver instead, while the
 * test thread keeps sending requests.
 */
#include "engine/core/erasure.h"
#include "engine/core/registry.h"
#include "tests/audio/mix_fixture.h"
#include "tests/core/temp_files.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace vc {
namespace {

using audio::ItModule;
using audio::ModulePlayer;
using test::AudioTest;
using test::musicObject;
using test::toneModule;

class MusicTest : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        ASSERT_TRUE(sys.initOffline(44100));
    }

    // Mixes blocks of 10 ms until `blocks` have run or the predicate holds
    // after one; the number of blocks mixed.
    int mixUntil(int blocks, const std::function<bool()>& done = [] { return false; }) {
        // Interleaved stereo: 441 frames at 44100 Hz are 10 ms and take 882 floats. The predicate
        // runs after each block, so a result equal to `blocks` can also mean that it never held.
        std::vector<float> out(2 * 441);
        for (int i = 1; i <= blocks; ++i) {
            sys.mixOffline(out.data(), 441);
            if (done()) return i;
        }
        return blocks;
    }

    // Separate objects, so comparing pointers tells which one is current or pending.
    std::unique_ptr<UMusic> a = musicObject(toneModule(0));
    std::unique_ptr<UMusic> b = musicObject(toneModule(3));
    std::unique_ptr<UMusic> c = musicObject(toneModule(7));
};

TEST_F(MusicTest, MusicIsAddedWithItsVolume) {
    sys.playMusic(a.get(), 2, 0);
    // A second player on its own copy of the module gives the expected samples. It must start at
    // the same order and mix the same frame counts as sys, because the comparison is exact.
    auto module = std::make_shared<ItModule>();
    ASSERT_TRUE(module->load(a->data.data(), a->data.size()));
    ModulePlayer reference(module, 44100);
    reference.jumpToOrder(2);
    std::vector<float> expected(2 * 1000);
    reference.mix(expected.data(), 1000);
    std::vector<float> out = test::mixInBlocks(sys, 1000, 1000);
    EXPECT_EQ(out, expected);
    // Two silent buffers would compare equal as well.
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.01f);
    EXPECT_EQ(sys.musicState().order, 2);

    sys.setVolumes(1.0f, 0.5f, 1.0f);
    reference.mix(expected.data(), 1000);
    out = test::mixInBlocks(sys, 1000, 1000);
    // Volume 0.5 of 127 is 63.5, taken as 63, and the ratio is squared: 63 * 63 / (127 * 127) =
    // 3969 / 16129.
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], expected[i] * (3969.0f / 16129.0f)) << i;
}

TEST_F(MusicTest, FadeSwitchesTwiceTheLatencyAfterSilence) {
    sys.playMusic(a.get(), 0, 0);
    sys.playMusic(b.get(), 3, 3);
    EXPECT_EQ(sys.music.music, a.get());
    EXPECT_TRUE(sys.music.switchPending);
    EXPECT_EQ(sys.music.fadeRate, 1.0f);
    std::vector<float> levels;
    const int switched = mixUntil(200, [&] {
        levels.push_back(sys.music.fadeLevel);
        return sys.music.music == b.get();
    });
    // Level 0 after one second, the switch in the block where it passes -0.08.
    const auto silent = std::find_if(levels.begin(), levels.end(), [](float level) { return level <= 0.0f; });
    // levels[0] belongs to block 1, hence the + 1. At 1 per second a block takes off 0.01: 100
    // blocks reach 0 and 8 more reach -0.08.
    EXPECT_NEAR(double(silent - levels.begin() + 1), 100.0, 1.0);
    EXPECT_NEAR(switched, 108, 1);
    // The last entry was taken after the switch, so the one before it is the lowest level A
    // reached.
    EXPECT_GE(levels[size_t(switched - 2)], -0.08f);
    const audio::MusicState state = sys.musicState();
    EXPECT_EQ(state.music, b.get());
    EXPECT_EQ(state.section, 3);
    EXPECT_EQ(state.order, 3) << "the new player starts at its section";
    EXPECT_EQ(state.fadeLevel, 1.0f);
    EXPECT_FALSE(state.switchPending);
}

TEST_F(MusicTest, Requests) {
    // A at once: fade level 1.
    sys.playMusic(a.get(), 0, 0);
    // Kept to tell a reused player from a new one by its address.
    const ModulePlayer* player = sys.music.player.get();
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(sys.music.active);
    EXPECT_EQ(sys.musicState().fadeLevel, 1.0f);
    EXPECT_EQ(sys.musicState().music, a.get());

    // A again at section 4: the same player jumps.
    mixUntil(10);
    sys.playMusic(a.get(), 4, 0);
    EXPECT_EQ(sys.music.player.get(), player);
    EXPECT_EQ(sys.musicState().order, 4);
    EXPECT_EQ(sys.musicState().row, 0);

    // Section 255: silent, the player kept for the next request of A.
    sys.playMusic(a.get(), 255, 0);
    audio::MusicState state = sys.musicState();
    EXPECT_EQ(state.order, -1);
    EXPECT_EQ(state.row, -1);
    EXPECT_EQ(state.fadeLevel, 0.0f);
    EXPECT_EQ(state.section, 255);
    EXPECT_EQ(sys.music.player.get(), player);
    for (float v : test::mixInBlocks(sys, 441, 441))
        ASSERT_EQ(v, 0.0f);
    // Transition 3 would fade a sounding tune, but the level is already 0, so there is nothing to
    // wait for.
    sys.playMusic(a.get(), 1, 3);
    EXPECT_EQ(sys.music.player.get(), player) << "silent music switches at once";
    EXPECT_EQ(sys.musicState().order, 1);

    // None: the player goes.
    sys.playMusic(nullptr, 0, 0);
    EXPECT_EQ(sys.music.player, nullptr);
    EXPECT_EQ(sys.musicState().music, nullptr);
    EXPECT_FALSE(sys.music.active);

    // B with a fade while nothing plays: at once.
    sys.playMusic(b.get(), 0, 3);
    EXPECT_EQ(sys.musicState().music, b.get());
    EXPECT_FALSE(sys.music.switchPending);
    EXPECT_TRUE(sys.music.active);
}

TEST_F(MusicTest, TransitionRates) {
    // Of these values only 3, 4 and 5 fade, taking 1 s, a third of a second and 5 s to reach
    // silence. With rate 0 B replaces A within the call.
    const std::pair<uint8_t, float> cases[] = {{3, 1.0f}, {4, 3.0f}, {5, 0.2f}, {0, 0.0f},
                                               {1, 0.0f}, {2, 0.0f}, {6, 0.0f}, {255, 0.0f}};
    for (const auto& [transition, rate] : cases) {
        SCOPED_TRACE(int(transition));
        ASSERT_TRUE(sys.initOffline(44100));
        sys.playMusic(a.get(), 0, 0);
        sys.playMusic(b.get(), 0, transition);
        EXPECT_EQ(sys.music.fadeRate, rate);
        EXPECT_EQ(sys.music.switchPending, rate != 0.0f);
        EXPECT_EQ(sys.music.music, rate != 0.0f ? a.get() : b.get());
    }
}

TEST_F(MusicTest, SecondRequestInAFadeReplacesTheTarget) {
    sys.playMusic(a.get(), 0, 0);
    sys.playMusic(b.get(), 0, 3);
    mixUntil(50);
    // 50 blocks of 0.01 bring the level from 1 to 0.5. The new request must go on from there with
    // its own rate, as a restart at 1 would be heard as a jump in loudness.
    const float reached = sys.music.fadeLevel;
    EXPECT_NEAR(reached, 0.5f, 0.01f);
    sys.playMusic(c.get(), 2, 4);
    EXPECT_EQ(sys.music.fadeLevel, reached);
    EXPECT_EQ(sys.music.fadeRate, 3.0f);
    EXPECT_EQ(sys.music.pendingMusic, c.get());
    bool sawB = false;
    // The 80 ms after silence do not depend on the rate, so at 3 per second the switch comes near
    // -0.24: 0.74 / 0.03 is 24.7 blocks.
    const int blocks = mixUntil(100, [&] {
        // Updated before the return, so a wrong switch to B, which also ends the loop, is still
        // noticed.
        sawB |= sys.music.music == b.get();
        return sys.music.music != a.get();
    });
    EXPECT_FALSE(sawB);
    EXPECT_EQ(sys.musicState().music, c.get());
    EXPECT_EQ(sys.musicState().order, 2);
    // From 0.5 at 3 per second: 0 after 167 ms, the switch 80 ms later.
    EXPECT_NEAR(blocks, 25, 1);
}

TEST_F(MusicTest, WithoutDigitalMusicOnlyTheRequestIsRecorded) {
    sys.useDigitalMusic = false;
    sys.playMusic(a.get(), 3, 0);
    EXPECT_EQ(sys.music.player, nullptr);
    EXPECT_FALSE(sys.music.active);
    const audio::MusicState state = sys.musicState();
    EXPECT_EQ(state.music, a.get());
    EXPECT_EQ(state.section, 3);
    EXPECT_EQ(state.order, -1);
    // The request was recorded without parsing the module.
    EXPECT_TRUE(sys.musicCache.empty());
}

TEST_F(MusicTest, BrokenModuleIsParsedOnce) {
    auto broken = musicObject({'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd'});
    const uint64_t parses = sys.musicParses;
    sys.playMusic(a.get(), 0, 0);
    sys.playMusic(broken.get(), 0, 0);
    EXPECT_EQ(sys.music.player, nullptr);
    EXPECT_EQ(sys.musicState().music, broken.get());
    sys.playMusic(a.get(), 0, 0);
    sys.playMusic(broken.get(), 0, 0);
    // One parse for A and one for the broken object. The second pair of requests adds none, since
    // a failure is remembered like a success.
    EXPECT_EQ(sys.musicParses, parses + 2);
    EXPECT_EQ(sys.musicModule(broken.get()), nullptr);
    EXPECT_EQ(sys.musicParses, parses + 2);
    EXPECT_EQ(sys.musicModule(nullptr), nullptr);
}

TEST_F(MusicTest, ErasedMusicPlaysOn) {
    auto* erased = new UMusic;
    erased->data = toneModule(2);
    objects::registerObject(erased);
    sys.playMusic(erased, 0, 0);
    objects::eraseObjects({erased});
    // Erasing clears the recorded pointer and the cache entry but leaves the player, which must
    // sound without either.
    EXPECT_EQ(sys.musicState().music, nullptr);
    EXPECT_TRUE(sys.musicCache.empty());
    const std::vector<float> out = test::mixInBlocks(sys, 4410, 441);
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.01f);
    // A request for none still silences it.
    sys.playMusic(nullptr, 0, 0);
    // The recorded music was already null, so this request must not be skipped as unchanged.
    EXPECT_EQ(sys.music.player, nullptr);
    for (float v : test::mixInBlocks(sys, 441, 441))
        ASSERT_EQ(v, 0.0f);
}

TEST_F(MusicTest, UninitialisedDoesNothing) {
    // Undoes the fixture's initOffline. Unlike with digital music off, the request is not even
    // recorded, and the section stays -1.
    sys.shutdown();
    const uint64_t parses = sys.musicParses;
    sys.playMusic(a.get(), 0, 0);
    EXPECT_EQ(sys.musicParses, parses);
    EXPECT_EQ(sys.music.player, nullptr);
    EXPECT_EQ(sys.musicState().music, nullptr);
    EXPECT_EQ(sys.musicState().section, -1);
}

TEST_F(MusicTest, MainThreadRequestsWhileTheDeviceMixes) {
    sys.shutdown();
    // SDL picks its driver from this variable, so it must be set before init. It stays set until
    // the test ends, after the final shutdown.
    test::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    ASSERT_TRUE(sys.init());
    // A master gain above 0 turns the reverb on, so the callback has its state to work on too.
    sys.reverb.configure([] {
        audio::ReverbParameters p;
        p.values = {0.5f, 3000.0f, 0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
        return p;
    }(), sys.outputRate);
    const uint64_t calls = sys.callbackCalls.load();
    auto sound = test::soundOf(2, test::rampSamples(2, 3000));
    UMusic* tunes[] = {a.get(), b.get(), c.get(), nullptr};
    // Tune, section and transition repeat after 4, 9 and 6 steps, which gives 36 different
    // requests, stops included.
    for (int i = 0; i < 2000; ++i) {
        audio::Voice voice = test::mixVoice(sound, 0x8000 + uint32_t(i) * 37);
        voice.loop = i % 5 == 0;
        const uint32_t id = sys.allocateVoice(voice, false);
        if (i % 3 == 0) sys.stopSound(id);
        sys.playMusic(tunes[i % 4], uint8_t(i % 9), uint8_t(i % 6));
        sys.setVolumes(float(i % 10) / 10.0f, float(i % 7) / 7.0f, 1.0f);
        if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Without callbacks the wait ends after 20 s and the check below fails, instead of the test
    // hanging.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sys.callbackCalls.load() < calls + 4 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(sys.callbackCalls.load(), calls + 4);
    // Stops the device while `sound` and the music objects still exist.
    sys.shutdown();
}

} // namespace
} // namespace vc
