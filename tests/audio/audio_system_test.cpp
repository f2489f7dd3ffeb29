/*
 * Exercises the AudioSystem singleton through its public state: reading the ini, opening a device
 * or the silent thread, what shutdown clears, and what erased objects leave behind. The fixture
 * resets the one shared instance around each test, but its open, close and callback counters run
 * on, so tests note them first and compare differences. Voices and caches are filled by hand where
 * a test needs them, and read back after the call under test.
 */
#include "engine/audio/audio_system.h"

#include "engine/core/erasure.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "tests/audio/audio_fixture.h"
#include "tests/core/temp_files.h"
#include "tests/support/sandbox.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace vc {
namespace {

using audio::AudioSystem;
using test::AudioTest;

// Loads ini text as the game configuration.
void useIni(const std::string& text) {
    // The text goes through a real file in the sandbox and into an empty store, so keys of an
    // earlier text cannot linger. A failed ASSERT here leaves only this helper; the calling test
    // runs on with the failure recorded.
    const auto file = test::sandboxDir() / "Game.ini";
    test::writeFile(file, text);
    config::gameIni() = ConfigFile();
    ASSERT_TRUE(config::gameIni().load(file));
}

TEST_F(AudioTest, ConfigurationKeys) {
    struct Case {
        const char* line;
        std::function<bool(const AudioSystem&)> holds;
    };
    // Numbers are read as far as they parse and then limited: "12x" gives 12, "abc" gives 0, which
    // the range 1 to 64 raises to 1, and a number too long for an integer ends at 64. A boolean is
    // true for "true" in any letter case or for "1", and false for the other texts tried, the
    // empty one included.
    const Case cases[] = {
        {"EffectsChannels=0", [](const AudioSystem& a) { return a.effectsChannels == 1; }},
        {"EffectsChannels=100", [](const AudioSystem& a) { return a.effectsChannels == 64; }},
        {"EffectsChannels=abc", [](const AudioSystem& a) { return a.effectsChannels == 1; }},
        {"EffectsChannels=12x", [](const AudioSystem& a) { return a.effectsChannels == 12; }},
        {"EffectsChannels=99999999999999999999", [](const AudioSystem& a) { return a.effectsChannels == 64; }},
        {"AmbientFactor=0.5x", [](const AudioSystem& a) { return a.ambientFactor == 0.5f; }},
        {"DopplerSpeed=3000", [](const AudioSystem& a) { return a.dopplerSpeed == 3000.0f; }},
        {"Latency=abc", [](const AudioSystem& a) { return a.latency == 0.0f; }},
        {"UseReverb=true", [](const AudioSystem& a) { return a.useReverb; }},
        {"UseReverb=TRUE", [](const AudioSystem& a) { return a.useReverb; }},
        {"UseReverb=1", [](const AudioSystem& a) { return a.useReverb; }},
        {"UseReverb=yes", [](const AudioSystem& a) { return !a.useReverb; }},
        {"UseReverb=0", [](const AudioSystem& a) { return !a.useReverb; }},
        {"UseReverb=", [](const AudioSystem& a) { return !a.useReverb; }},
        {"UseDigitalMusic=False", [](const AudioSystem& a) { return !a.useDigitalMusic; }},
    };
    for (const Case& c : cases) {
        // readConfig leaves settings without a key alone, so without this reset one case's value
        // would carry over into the next.
        reset();
        useIni(std::string("[Tembrix.TembrixAudioSubsystem]\n") + c.line + "\n");
        sys.readConfig();
        EXPECT_TRUE(c.holds(sys)) << c.line;
    }
}

TEST_F(AudioTest, ConfigurationSectionAndKeptValues) {
    // Both sections hold the key, so the count tells which one was read: 7 while AudioDevice is
    // not set, 5 once it names X.Y.
    const std::string sections = "[Tembrix.TembrixAudioSubsystem]\nEffectsChannels=7\n[X.Y]\nEffectsChannels=5\n";
    useIni(sections);
    sys.readConfig();
    EXPECT_EQ(sys.effectsChannels, 7);
    useIni("[Engine.Engine]\nAudioDevice=X.Y\n" + sections);
    sys.readConfig();
    EXPECT_EQ(sys.effectsChannels, 5);
    // A key missing at the next read keeps what the last read gave.
    useIni("[Tembrix.TembrixAudioSubsystem]\nAmbientFactor=0.25\n");
    // This text has no AudioDevice, so the first section is read again. It lacks EffectsChannels,
    // and the 5 from X.Y stays while AmbientFactor changes.
    sys.readConfig();
    EXPECT_EQ(sys.effectsChannels, 5);
    EXPECT_EQ(sys.ambientFactor, 0.25f);
}

TEST_F(AudioTest, DeviceOpensOnceAndClosesOnce) {
    // SDL's dummy driver takes audio without hardware, so a device opens on machines that have no
    // sound card.
    test::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    const uint32_t opens = sys.deviceOpens, closes = sys.deviceCloses;
    EXPECT_TRUE(sys.init());
    // A second init on a running system reports success and opens nothing; the second shutdown
    // below likewise closes nothing.
    EXPECT_TRUE(sys.init());
    EXPECT_EQ(sys.deviceOpens, opens + 1);
    EXPECT_FALSE(sys.silentThreadRunning);
    EXPECT_FALSE(sys.offline);
    EXPECT_EQ(sys.outputRate, 44100u);
    sys.shutdown();
    sys.shutdown();
    EXPECT_EQ(sys.deviceCloses, closes + 1);
    EXPECT_FALSE(sys.initialised);

    // Offline init shuts a running device down first.
    ASSERT_TRUE(sys.init());
    EXPECT_TRUE(sys.initOffline(22050));
    EXPECT_EQ(sys.deviceCloses, closes + 2);
    EXPECT_TRUE(sys.initialised);
    EXPECT_TRUE(sys.offline);
    EXPECT_EQ(sys.outputRate, 22050u);
}

TEST_F(AudioTest, SilentThreadStandsInForAMissingDevice) {
    using Clock = std::chrono::steady_clock;
    // SDL cannot open a driver of this name. init still succeeds, with a thread calling the
    // callback in the device's place, and deviceOpens does not move.
    test::ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    const uint32_t opens = sys.deviceOpens;
    const uint64_t calls = sys.callbackCalls.load();
    const uint64_t frames = sys.callbackFrames.load();
    // Taken before init, so the measured time is never shorter than the time the thread has been
    // running.
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(sys.init());
    EXPECT_TRUE(sys.silentThreadRunning);
    EXPECT_EQ(sys.deviceOpens, opens);
    // Called again and again, never ahead of the clock by more than one block.
    const Clock::time_point giveUp = start + std::chrono::seconds(30);
    while (sys.callbackCalls.load() < calls + 4 && Clock::now() < giveUp) {
        // Frames are read before the clock, so a delay between the two only widens the allowance.
        // After 10 ms at 44100 Hz the limit is 441 frames plus one block.
        const uint64_t handed = sys.callbackFrames.load() - frames;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_LE(double(handed), elapsed * sys.outputRate + AudioSystem::kBlockFrames);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(sys.callbackCalls.load(), calls + 4);
    sys.shutdown();
    EXPECT_FALSE(sys.silentThreadRunning);
    // Read after shutdown has returned: a thread still running would raise the count during the 50
    // ms.
    const uint64_t after = sys.callbackCalls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sys.callbackCalls.load(), after);
}

TEST_F(AudioTest, UninitialisedStopAndQueryDoNothing) {
    UObject actor;
    // Voices can be allocated without init. The calls below must then leave this one untouched,
    // and isPlaying says false although the voice is in the table.
    const uint32_t id = sys.allocateVoice(voiceOf(1.0f, &actor, 4, true), false);
    ASSERT_NE(id, 0u);
    sys.stopSound(id);
    sys.stopActorSounds(&actor);
    EXPECT_FALSE(sys.isPlaying(id));
    EXPECT_FALSE(sys.voices[0].stopping);
    EXPECT_EQ(sys.voices[0].actor, &actor);
    // The voice points at actor, a local that dies before TearDown runs, so it is dropped here.
    sys.voices.clear();
}

TEST_F(AudioTest, VolumesAreClamped) {
    sys.setVolumes(2.0f, -1.0f, 0.5f);
    EXPECT_EQ(sys.soundVolume, 1.0f);
    EXPECT_EQ(sys.musicVolume, 0.0f);
    EXPECT_EQ(sys.speechVolume, 0.5f);
    // NaN fails every ordered comparison and can slip through a plain min and max; it must come
    // out as 0.
    sys.setVolumes(std::nanf(""), 0.25f, 1.0f);
    EXPECT_EQ(sys.soundVolume, 0.0f);
    EXPECT_EQ(sys.musicVolume, 0.25f);
}

TEST_F(AudioTest, ShutdownForgetsStateAndKeepsSettings) {
    ASSERT_TRUE(sys.initOffline(32000));
    // Unlike the fixture's 16 channels and full volumes, so a shutdown that restored defaults
    // would show below.
    sys.effectsChannels = 9;
    sys.setVolumes(0.5f, 0.25f, 0.75f);
    USound sound;
    UMusic music;
    const uint32_t first = sys.allocateVoice(voiceOf(1.0f), false);
    sys.soundCache[&sound] = test::impulseSound(8000, 4);
    sys.musicCache[&music] = std::make_shared<const audio::ItModule>();
    // State fields get values unlike their idle ones, so the checks after shutdown cannot pass by
    // accident.
    sys.listener = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    sys.currentReverb.values.fill(0.5f);
    sys.music.player = std::make_unique<audio::ModulePlayer>(std::make_shared<const audio::ItModule>(), 32000);
    sys.music.pendingPlayer = std::make_unique<audio::ModulePlayer>(std::make_shared<const audio::ItModule>(), 32000);
    sys.music.music = &music;
    sys.music.section = 3;
    sys.music.active = true;
    sys.music.fadeLevel = 0.5f;
    sys.music.fadeRate = 2.0f;
    sys.music.switchPending = true;
    sys.music.pendingMusic = &music;
    sys.music.pendingSection = 4;

    sys.shutdown();
    EXPECT_FALSE(sys.initialised);
    EXPECT_FALSE(sys.offline);
    EXPECT_TRUE(sys.voices.empty());
    EXPECT_TRUE(sys.soundCache.empty());
    EXPECT_TRUE(sys.musicCache.empty());
    EXPECT_EQ(sys.listener.panOrigin.X, 0.0f);
    EXPECT_EQ(sys.listener.viewRotation.Yaw, 0);
    EXPECT_EQ(sys.listener.hearingPosition.Y, 0.0f);
    EXPECT_EQ(sys.listener.earPosition.Z, 0.0f);
    EXPECT_EQ(sys.reverbParameters(), audio::ReverbParameters{});
    EXPECT_EQ(sys.music.player, nullptr);
    EXPECT_EQ(sys.music.pendingPlayer, nullptr);
    EXPECT_EQ(sys.music.music, nullptr);
    EXPECT_EQ(sys.music.section, -1);
    EXPECT_FALSE(sys.music.active);
    EXPECT_EQ(sys.music.fadeLevel, 1.0f);
    EXPECT_EQ(sys.music.fadeRate, 0.0f);
    EXPECT_FALSE(sys.music.switchPending);
    EXPECT_EQ(sys.music.pendingMusic, nullptr);
    EXPECT_EQ(sys.music.pendingSection, -1);
    // Settings stay, and ids continue.
    EXPECT_EQ(sys.effectsChannels, 9);
    EXPECT_EQ(sys.soundVolume, 0.5f);
    EXPECT_EQ(sys.musicVolume, 0.25f);
    EXPECT_EQ(sys.speechVolume, 0.75f);
    EXPECT_EQ(sys.outputRate, 32000u);
    ASSERT_TRUE(sys.initOffline(32000));
    // The id counter survives shutdown, so an id held from before cannot name a new voice.
    EXPECT_EQ(sys.allocateVoice(voiceOf(1.0f), false), first + 1);
}

TEST_F(AudioTest, ErasedObjectsLeaveVoicesCachesAndMusic) {
    auto make = [](UObject* object) {
        objects::registerObject(object);
        return object;
    };
    UObject* ambientActor = make(new UObject);
    UObject* shotActor = make(new UObject);
    auto* sound = static_cast<USound*>(make(new USound));
    auto* kept = static_cast<USound*>(make(new USound));
    auto* music = static_cast<UMusic*>(make(new UMusic));
    auto* pending = static_cast<UMusic*>(make(new UMusic));
    ASSERT_TRUE(sys.initOffline(44100));
    // The two voices differ in what they lose: the ambient one only its actor, the one-shot both
    // its actor and its sound.
    audio::Voice ambient = voiceOf(1.0f, ambientActor, 4, true);
    audio::Voice shot = voiceOf(1.0f, shotActor, 1);
    shot.sound = sound;
    ambient.sound = kept;
    sys.allocateVoice(ambient, false);
    sys.allocateVoice(shot, false);
    sys.soundCache[sound] = test::impulseSound(8000, 4);
    sys.soundCache[kept] = test::impulseSound(8000, 4);
    sys.musicCache[music] = std::make_shared<const audio::ItModule>();
    sys.music.music = music;
    sys.music.pendingMusic = pending;

    // kept is not in the list, so its cache entry and the ambient voice's pointer to it must
    // survive.
    objects::eraseObjects({ambientActor, shotActor, sound, music, pending});

    // Erasing marks voices and clears their pointers but removes no entry. An ambient voice
    // without its actor is told to stop, while the one-shot plays on from decoded, whose shared
    // samples do not depend on the erased sound.
    ASSERT_EQ(sys.voices.size(), 2u);
    EXPECT_TRUE(sys.voices[0].stopping);
    EXPECT_EQ(sys.voices[0].actor, nullptr);
    EXPECT_EQ(sys.voices[0].sound, kept);
    EXPECT_FALSE(sys.voices[1].stopping);
    EXPECT_EQ(sys.voices[1].actor, nullptr);
    EXPECT_EQ(sys.voices[1].sound, nullptr);
    EXPECT_NE(sys.voices[1].decoded, nullptr);
    EXPECT_EQ(sys.soundCache.size(), 1u);
    EXPECT_EQ(sys.soundCache.count(kept), 1u);
    EXPECT_TRUE(sys.musicCache.empty());
    EXPECT_EQ(sys.music.music, nullptr);
    EXPECT_EQ(sys.music.pendingMusic, nullptr);
}

} // namespace
} // namespace vc
