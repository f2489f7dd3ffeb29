/*
 * Checks how one audio update turns world state into voices, occlusion, Doppler, reverb and music
 * requests. The fixture starts the engine, builds a room split by a wall and opens the audio
 * system offline; a test then writes actor, zone or player fields, calls update and inspects the
 * system's public state. Time advances by the elapsed value each update is given. The light tests
 * call ambientLightVolume directly and compare it with formulas worked out in the test.
 */
#include "engine/audio/level_update.h"

#include "engine/audio/audio_system.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "tests/audio/audio_fixture.h"
#include "tests/audio/mix_fixture.h"
#include "tests/support/sandbox.h"
#include "tools/kit/test_map.h"
#include "tools/kit/wav_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace vc {
namespace {

namespace A = offsets::Actor;
namespace P = offsets::PlayerPawn;
namespace Z = offsets::ZoneInfo;

// Listens at the origin's side of a wall across x = 0 that spans y in [-400, 400].
class LevelAudio : public test::AudioTest {
protected:
    // The base class runs first, so the shared audio system is reset before the engine and the
    // world exist.
    void SetUp() override {
        AudioTest::SetUp();
        ASSERT_FALSE(test::kitGameDataDir().empty()) << "KELVOX_GAME_DATA is not set";
        ::testing::internal::CaptureStderr();
        // The captured stderr is thrown away, so start-up messages stay out of the test output.
        startEngine(test::kitGameDataDir().string());
        ::testing::internal::GetCapturedStderr();
        map = std::make_unique<test::TestMapBuilder>("Audible");
        map->setModel(test::roomWithBlocks({-2000, -2000, 0}, {2000, 2000, 1000}, 32,
                                           {test::boxBlock({-20, -400, 0}, {20, 400, 1000})}));
        map->attachTo(world);
        player = map->addActor(world, "EngineTest.TestPlayer", {-300, 0, 500}, 20, 40);
        // Zone reverb and music requests are taken from the local player, so tests write to this
        // actor's Region, Song and Transition.
        world.localPlayer = player;
        ASSERT_TRUE(sys.initOffline(44100));
    }

    // One second of mono sound by default, at a constant level of 5000.
    USound* sound(uint32_t frames = 44100) {
        auto* made = dynamic_cast<USound*>(objects::constructObject(objects::findClass("Engine.Sound"), nullptr,
                                                                    Name(), 0));
        made->data = test::wav16(1, 44100, std::vector<int16_t>(frames, 5000));
        return made;
    }

    // Places an actor with an ambient sound. The radius in units is 25 * (radius + 1), so the
    // default 40 reaches 1025, and pitch 64 is normal speed. The actor makes no voice until an
    // update finds it in range.
    UObject* ambient(const Vector& at, USound* with, uint8_t radius = 40) {
        UObject* actor = map->addActor(world, "EngineTest.MapTestActor", at, 10, 10);
        writeField<UObject*>(actor, A::AmbientSound, with);
        writeField<uint8_t>(actor, A::SoundRadius, radius);
        writeField<uint8_t>(actor, A::SoundVolume, 128);
        writeField<uint8_t>(actor, A::SoundPitch, 64);
        return actor;
    }

    // The zone is not part of the map; it takes effect once a test puts it into the player's
    // Region.
    UObject* reverbZone(uint8_t gain) {
        UObject* zone = objects::constructObject(objects::findClass("Engine.ZoneInfo"), nullptr, Name(), 0);
        writeBoolField(zone, Z::bReverbZone, true);
        writeField<uint8_t>(zone, Z::MasterGain, gain);
        writeField<int32_t>(zone, Z::CutoffHz, 3000);
        return zone;
    }

    // The hearing position is the player's spot, with no rotation, so distances in the tests are
    // measured from (-300, 0, 500).
    void update(float elapsed = 0.1f) { sys.update({-300, 0, 500}, {}, elapsed); }

    // A stopped voice can stay in the table for a while, so finished and stopping ones are
    // skipped. Passing false includes one-shots.
    std::vector<const audio::Voice*> liveVoices(bool ambientOnly = true) {
        std::vector<const audio::Voice*> list;
        for (const audio::Voice& v : sys.voices)
            if (!v.finished && !v.stopping && (v.ambient || !ambientOnly)) list.push_back(&v);
        return list;
    }

    // Hides the base fixture's voiceOf, which builds a voice; this one finds the actor's first
    // voice still playing, or null. The pointer leads into sys.voices, so fetch it again after an
    // update, which may add or remove entries.
    const audio::Voice* voiceOf(const UObject* actor) {
        for (const audio::Voice& v : sys.voices)
            if (v.actor == actor && !v.finished && !v.stopping) return &v;
        return nullptr;
    }

    World world;
    std::unique_ptr<test::TestMapBuilder> map;
    UObject* player = nullptr;
};

TEST_F(LevelAudio, AmbientSoundsStartInRangeFollowTheirActorAndStop) {
    USound* hum = sound();
    // SoundRadius 0: heard within 25 units of the hearing position.
    UObject* near = ambient({-276, 0, 500}, hum, 0);
    // near is 24 units away and inside its 25; far, at 26, is just outside. wide is 6300 away with
    // a reach of 25 * 256 = 6400.
    UObject* far = ambient({-300, 26, 500}, hum, 0);
    UObject* wide = ambient({-300, 6300, 500}, hum, 255);
    writeField<uint8_t>(wide, A::SoundPitch, 96);
    update();
    ASSERT_NE(voiceOf(near), nullptr);
    EXPECT_EQ(voiceOf(far), nullptr);
    ASSERT_NE(voiceOf(wide), nullptr);
    const audio::Voice& w = *voiceOf(wide);
    EXPECT_EQ(w.radius, 6400.0f);
    // SoundPitch 96 over the normal 64.
    EXPECT_EQ(w.pitch, 1.5f);
    EXPECT_TRUE(w.loop && w.ambient && w.spatial);
    EXPECT_FALSE(w.pending);
    EXPECT_EQ(w.slot, audio::kAmbientSlot);
    // SoundVolume counts double, is scaled by the fixture's ambientFactor of 0.7 and comes to
    // about 0.70275.
    EXPECT_NEAR(w.volume, 2 * 128 * 0.7 / 255, 1e-5);
    // A second update starts nothing new.
    update();
    EXPECT_EQ(liveVoices().size(), 2u);

    // Another sound: stopped in this update, the new one starts in the next.
    USound* other = sound();
    writeField<UObject*>(near, A::AmbientSound, other);
    update();
    EXPECT_EQ(voiceOf(near), nullptr);
    update();
    ASSERT_NE(voiceOf(near), nullptr);
    EXPECT_EQ(voiceOf(near)->sound, other);

    // Out of range stops it.
    writeField(wide, A::Location, Vector{-300, 6500, 500});
    // The distance is now 6500, past the radius of 6400.
    update();
    EXPECT_EQ(voiceOf(wide), nullptr);

    // Paused: every ambient voice stops and none starts; one-shots play on.
    const uint32_t shot = sys.playSound(hum, nullptr, 0, {}, false, false, 1, 0, 1);
    // A non-empty Pauser is what marks the game as paused.
    writeField<std::string>(world.levelInfo, offsets::LevelInfo::Pauser, "Someone");
    update();
    update();
    EXPECT_TRUE(liveVoices().empty());
    EXPECT_TRUE(sys.isPlaying(shot));
    writeField<std::string>(world.levelInfo, offsets::LevelInfo::Pauser, "");
    update();
    // Only near comes back, since wide is still out of range.
    EXPECT_EQ(liveVoices().size(), 1u);

    // Without a world: ambient voices stop, the reverb goes off, one-shots play on.
    writeField(player, A::Region, PointRegion{reverbZone(100), -1, 1});
    update();
    // Reverb has to be on first, or finding it off without a world would prove nothing.
    EXPECT_TRUE(sys.reverb.isEnabled());
    setCurrentWorld(nullptr);
    update();
    setCurrentWorld(&world);
    EXPECT_TRUE(liveVoices().empty());
    EXPECT_TRUE(sys.isPlaying(shot));
    EXPECT_FALSE(sys.reverb.isEnabled());
    EXPECT_EQ(sys.reverbParameters(), audio::ReverbParameters{});
}

TEST_F(LevelAudio, OcclusionDopplerAndPositions) {
    USound* hum = sound();
    // Both actors are 600 units from the listener, but the line to behind crosses the wall and the
    // line to clear does not.
    UObject* behind = ambient({300, 0, 500}, hum);
    UObject* clear = ambient({-300, 600, 500}, hum);
    // Moving towards the listener, so the pitch must rise above 1.
    writeField(behind, A::Velocity, Vector{-1000, 0, 0});
    writeField(clear, A::Velocity, Vector{0, 0, 0});
    // A one-shot of a moving actor gets no Doppler; speech behind the wall is never occluded.
    UObject* mover = map->addActor(world, "EngineTest.MapTestActor", {-300, 300, 500}, 10, 10);
    writeField(mover, A::Velocity, Vector{0, -3000, 0});
    const uint32_t step = sys.playSound(hum, mover, 1, {-300, 300, 500}, true, false, 1, 0, 1);
    // The line to the speaker meets x = 0 at y = 50, inside the wall, so only the speech slot can
    // keep its occlusion at 0.
    UObject* speaker = map->addActor(world, "EngineTest.MapTestActor", {300, 100, 500}, 10, 10);
    ASSERT_NE(sys.playSound(hum, speaker, audio::kSpeechSlot, {}, true, false, 1, 0, 1), 0u);
    ASSERT_NE(step, 0u);
    // Occlusion grows by the elapsed seconds up to 0.5, so a quarter of a second gives 0.25.
    update(0.25f);
    const audio::Voice* b = voiceOf(behind);
    ASSERT_NE(b, nullptr);
    EXPECT_FLOAT_EQ(b->occlusion, 0.25f);
    EXPECT_EQ(voiceOf(clear)->occlusion, 0.0f);
    EXPECT_EQ(voiceOf(speaker)->occlusion, 0.0f);
    EXPECT_GT(b->doppler, 1.0f);
    EXPECT_EQ(voiceOf(clear)->doppler, 1.0f);
    EXPECT_EQ(voiceOf(mover)->doppler, 1.0f);
    EXPECT_FALSE(voiceOf(mover)->pending);

    // Elapsed below 0 or NaN counts as 0; half a second reaches the maximum.
    update(-3.0f);
    update(std::nanf(""));
    EXPECT_FLOAT_EQ(voiceOf(behind)->occlusion, 0.25f);
    update(0.25f);
    EXPECT_FLOAT_EQ(voiceOf(behind)->occlusion, 0.5f);
    update(0.25f);
    EXPECT_FLOAT_EQ(voiceOf(behind)->occlusion, 0.5f);
    // Kept at full occlusion, to compare with the gain of the same voice once it is clear.
    const int32_t occluded = voiceOf(behind)->gain;
    // Mirrored to the clear side: the same distance, no occlusion after 0.5 s.
    writeField(behind, A::Location, Vector{-300, -600, 500});
    writeField(behind, A::Velocity, Vector{});
    // Occlusion falls at the rate it rose: 0.5 - 0.3 = 0.2, and the next 0.3 s stops at 0 instead
    // of going negative.
    update(0.3f);
    EXPECT_FLOAT_EQ(voiceOf(behind)->occlusion, 0.2f);
    update(0.3f);
    EXPECT_EQ(voiceOf(behind)->occlusion, 0.0f);
    // With the distance unchanged, the ratio shows what full occlusion does: it leaves about a
    // third of the gain.
    EXPECT_NEAR(double(occluded) / voiceOf(behind)->gain, 0.33, 0.01);

    // A voice whose actor left the world keeps its last location.
    for (UObject*& entry : world.actors)
        if (entry == mover) entry = nullptr;
    // The object still exists and its new Location could be read, so a voice that stays put shows
    // that update follows only actors listed in the world.
    writeField(mover, A::Location, Vector{0, 1900, 500});
    update();
    ASSERT_NE(voiceOf(mover), nullptr);
    const Vector kept = voiceOf(mover)->location;
    EXPECT_EQ(kept.X, -300.0f);
    EXPECT_EQ(kept.Y, 300.0f);
}

TEST_F(LevelAudio, ReverbFollowsTheZone) {
    UObject* zone = reverbZone(100);
    writeField(player, A::Region, PointRegion{zone, -1, 1});
    update();
    ASSERT_TRUE(sys.reverb.isEnabled());
    EXPECT_EQ(sys.reverbParameters(), audio::zoneReverbParameters(zone));
    // A tail in the rings survives an update with the same parameters ...
    sys.reverb.rings[10] = 0.5f;
    // The value is written straight into the ring. Applying the parameters again on each update
    // would clear it and cut off every reverb tail.
    update();
    EXPECT_EQ(sys.reverb.rings[10], 0.5f);
    // ... and any change clears it.
    writeField<uint8_t>(zone, Z::Gain, 40, 3);
    // One element of the Gain array is enough to count as a change.
    update();
    EXPECT_EQ(sys.reverb.rings[10], 0.0f);
    EXPECT_EQ(sys.reverbParameters(), audio::zoneReverbParameters(zone));
    // Reverb switched off in the configuration: none.
    sys.useReverb = false;
    // The player is still in the reverb zone, so only the setting can have turned it off.
    update();
    EXPECT_FALSE(sys.reverb.isEnabled());
}

TEST_F(LevelAudio, MusicRequestsOfTheLocalPlayer) {
    auto music = [](int tone) {
        auto* made = dynamic_cast<UMusic*>(objects::constructObject(objects::findClass("Engine.Music"), nullptr,
                                                                    Name(), 0));
        made->data = test::toneModule(tone);
        return made;
    };
    UMusic* playing = music(0);
    UMusic* song = music(3);
    // Something must be playing already, so that the request below shows up as a pending switch
    // with a fade.
    sys.playMusic(playing, 0, 0);
    ASSERT_TRUE(sys.music.active);
    writeField<UObject*>(player, P::Song, song);
    writeField<uint8_t>(player, P::SongSection, 2);
    writeField<uint8_t>(player, P::Transition, 3);
    update();
    // Transition is a one-time request: update takes it and writes 0 back, or the same switch
    // would be asked for on every update.
    EXPECT_EQ(readField<uint8_t>(player, P::Transition), 0);
    EXPECT_TRUE(sys.music.switchPending);
    EXPECT_EQ(sys.music.pendingMusic, song);
    EXPECT_EQ(sys.music.pendingSection, 2);
    EXPECT_EQ(sys.music.fadeRate, 1.0f);
    // A Song that is no music object asks for none.
    writeField<UObject*>(player, P::Song, sound());
    writeField<uint8_t>(player, P::Transition, 3);
    // The switch itself stays pending, now with no music to follow it.
    update();
    EXPECT_TRUE(sys.music.switchPending);
    EXPECT_EQ(sys.music.pendingMusic, nullptr);
    // No request while Transition is 0.
    writeField<UObject*>(player, P::Song, song);
    // Song alone changes nothing, so the null from the previous request is still there.
    update();
    EXPECT_EQ(sys.music.pendingMusic, nullptr);
}

// Index 7 gets a value below the 0.5 cut-off and the others 0.8, so the expected volume is known
// whichever index the actor has.
float flickerOf(uint8_t index) {
    return index == 7 ? 0.3f : 0.8f;
}

TEST_F(LevelAudio, LightShapesTheAmbientVolume) {
    UObject* actor = map->addActor(world, "EngineTest.MapTestActor", {}, 10, 10);
    // The unlit volume, about 0.70275; b is the share that brightness 128 leaves of it, about
    // 0.502.
    const float v = 2.0f * 128 * 0.7f / 255;
    const double b = 128.0 / 255;
    // A full sine cycle takes 65536 phase units, cut into 16384 steps. Phase 16384 becomes step
    // 4096, a quarter turn, and gives 1.
    auto pulse = [](int64_t phase) {
        return std::sin(double((uint32_t(phase) >> 2) & 0x3FFF) * 2 * std::numbers::pi / 16384);
    };
    // A palette whose entry i is (i, 255 - i, 0); the skin's texture names it.
    auto* palette = dynamic_cast<UPalette*>(objects::constructObject(objects::findClass("Engine.Palette"), nullptr,
                                                                     Name(), 0));
    for (uint32_t i = 0; i < 256; ++i)
        palette->colors.push_back(i | (255 - i) << 8);
    UObject* skin = objects::constructObject(objects::findClass("Engine.Texture"), nullptr, Name(), 0);
    // The property stores a plain object pointer, so the pointer's own bytes are copied into it.
    std::memcpy(skin->propertyValue(Name("Palette"), 0), &palette, sizeof palette);
    // Weighs the entry's first channel by 2 and its second by 3. Entry 191 is (191, 64, 0): (382 +
    // 192) / 1536 * 2.8 is about 1.046.
    auto paletteScale = [](uint32_t i) { return (2.0 * i + 3.0 * (255 - i)) / 1536 * 2.8; };
    writeField<UObject*>(actor, A::Skin, skin);
    // The class default supplies the full life span. With 2 of 8 seconds left, three quarters have
    // passed, and 0.75 * 255 = 191.25 leads to entry 191 in the "palette once" case.
    writeField<float>(actor->objectClass->defaultObject.get(), A::LifeSpan, 8.0f);

    struct Case {
        const char* name;
        uint8_t type, brightness, period, phase;
        float time, lifeSpan;
        double expected;
    };
    // Phase counts in steps of 256. For "pulse" that is 768 + 114688 = 115456, or step 12480 of
    // the sine, about -0.997, which leaves a factor near 0.21. In "blink, odd phase" 256 + 3 is
    // still odd, so the phase does not change the result. "palette loop" reaches 9.75 * 256 =
    // 2496, which wraps to entry 192.
    const Case cases[] = {
        {"none", 0, 0, 0, 0, 1.0f, 0, 0.70275},
        {"steady", 1, 128, 0, 0, 1.0f, 0, 0.70275 * b},
        {"pulse", 2, 128, 10, 3, 0.5f, 0, v * b * (0.6 + 0.39 * pulse(3 * 256 + int64_t(0.5 * 35 * 65536 / 10)))},
        {"subtle pulse", 7, 128, 0, 1, 0.25f, 0,
         v * b * (0.9 + 0.09 * pulse(256 + int64_t(0.25 * 35 * 65536)))},
        // Period 34: n = time * 65536.
        {"blink, even", 3, 255, 34, 0, 2.0f / 65536, 0, v},
        {"blink, odd", 3, 255, 34, 0, 3.0f / 65536, 0, 0.0},
        {"blink, odd phase", 3, 255, 34, 1, 3.0f / 65536, 0, 0.0},
        {"palette once", 8, 255, 0, 0, 1.0f, 2.0f, v * paletteScale(191)},
        {"palette loop", 9, 255, 4, 1, 1.0f, 0, v * paletteScale(uint32_t((35.0 / 4 + 1) * 256) % 256 % 255)},
        {"bright light clamped", 1, 255, 0, 0, 1.0f, 0, 1.0},
    };
    for (const Case& c : cases) {
        writeField(actor, A::LightType, c.type);
        writeField(actor, A::LightBrightness, c.brightness);
        writeField(actor, A::LightPeriod, c.period);
        writeField(actor, A::LightPhase, c.phase);
        writeField(actor, A::LifeSpan, c.lifeSpan);
        // At brightness 255 a steady light passes the volume through, so only an input above 1 can
        // show the clamp.
        const float in = std::string(c.name) == "bright light clamped" ? 3.0f : v;
        EXPECT_NEAR(audio::ambientLightVolume(actor, in, c.time), c.expected, 1e-5) << c.name;
    }
    writeField<uint8_t>(actor, A::LightType, 0);
    EXPECT_EQ(audio::ambientLightVolume(actor, 3.0f, 1.0f), 3.0f) << "LightType 0 is not clamped";

    // Flicker: 0 below 0.5, scaled otherwise, unchanged without a source.
    writeField<uint8_t>(actor, A::LightType, 4);
    writeField<uint8_t>(actor, A::LightBrightness, 255);
    EXPECT_NEAR(audio::ambientLightVolume(actor, v, 1.0f), v, 1e-6);
    audio::setFlickerSource(flickerOf);
    // The source is asked with the low byte of the actor's index; 0.3 silences the sound and 0.8
    // scales it.
    EXPECT_NEAR(audio::ambientLightVolume(actor, v, 1.0f), (actor->index & 0xFF) == 7 ? 0.0f : v * 0.8f, 1e-6);
    // The source is global and would otherwise stay set for later tests.
    audio::setFlickerSource(nullptr);

    // Strobe: flips once per new time value.
    writeField<uint8_t>(actor, A::LightType, 5);
    // The first state may be on or off, so the test checks only that the same time repeats it and
    // a new time reverses it. The order of these calls matters, as the strobe remembers the last
    // time.
    const bool first = audio::ambientLightVolume(actor, v, 10.0f) == 0.0f;
    EXPECT_EQ(audio::ambientLightVolume(actor, v, 10.0f) == 0.0f, first);
    EXPECT_NE(audio::ambientLightVolume(actor, v, 11.0f) == 0.0f, first);
}

TEST_F(LevelAudio, LightPhasesOfALongLevelKeepCycling) {
    UObject* actor = map->addActor(world, "EngineTest.MapTestActor", {}, 10, 10);
    writeField<uint8_t>(actor, A::LightBrightness, 255);
    writeField<uint8_t>(actor, A::LightPeriod, 0);
    writeField<uint8_t>(actor, A::LightPhase, 5);
    for (const float time : {1000.0f, 100000.0f}) {
        // After 1000 seconds this is already 2293760000, above the largest int32_t, and 100000
        // seconds exceed 32 bits altogether.
        const double t = double(time) * 35 * 65536;
        // Goes through int64_t to keep the low 32 bits, because converting an out-of-range double
        // straight to int32_t is undefined.
        const int32_t phase = int32_t(uint32_t(uint64_t(int64_t(5 * 256 + t))));
        const double s = std::sin(double((uint32_t(phase) >> 2) & 0x3FFF) * 2 * std::numbers::pi / 16384);
        writeField<uint8_t>(actor, A::LightType, 2);
        EXPECT_NEAR(audio::ambientLightVolume(actor, 0.5f, time), 0.5 * (0.6 + 0.39 * s), 1e-6) << time;
        EXPECT_EQ(audio::lowBits32(5 * 256 + t), phase);
        writeField<uint8_t>(actor, A::LightType, 3);
        // For these whole seconds t is a multiple of 65536 and 5 * 256 is even, so the light is on
        // and the volume stays 0.5.
        const bool odd = int64_t(t / 1 + 5 * 256) & 1;
        EXPECT_EQ(audio::ambientLightVolume(actor, 0.5f, time), odd ? 0.0f : 0.5f) << time;
        writeField<uint8_t>(actor, A::LightType, 9);
        // The test gives this actor no skin, so only the upper bound is checked.
        EXPECT_LE(audio::ambientLightVolume(actor, 0.5f, time), 1.0f);
    }
    // The fraction is cut towards zero before the low bits are taken: -1.5 gives -1, and three
    // times 2^32 plus 7.9 gives 7.
    EXPECT_EQ(audio::lowBits32(-1.5), -1);
    EXPECT_EQ(audio::lowBits32(4294967296.0 * 3 + 7.9), 7);
    // 1e300 does not fit into int64_t either, so the expected value is reduced with fmod first.
    EXPECT_EQ(audio::lowBits32(1e300), int32_t(uint32_t(uint64_t(std::fmod(1e300, 4294967296.0)))));
    EXPECT_EQ(audio::lowBits32(std::nan("")), 0);
}

} // namespace
} // namespace vc
