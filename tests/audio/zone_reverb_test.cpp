/*
 * Checks how the reverb fields of a zone object turn into reverb parameters: first the objects
 * that give all zeros, then a zone with middling values, then one field at a time pushed to a
 * limit. The engine is started before each test because zones are built from a class looked up by
 * name.
 */
#include "engine/audio/reverb.h"

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <functional>

namespace vc {
namespace {

namespace Z = offsets::ZoneInfo;

class ZoneReverb : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no class is looked up in an
        // engine that was not started.
        ASSERT_FALSE(test::kitGameDataDir().empty()) << "KELVOX_GAME_DATA is not set";
        ::testing::internal::CaptureStderr();
        startEngine(test::kitGameDataDir().string());
        ::testing::internal::GetCapturedStderr();
    }

    // A kit ZoneInfo with the reverb on and middling values.
    static UObject* zone() {
        UClass* cls = objects::findClass("Engine.ZoneInfo");
        EXPECT_NE(cls, nullptr);
        UObject* z = cls ? objects::constructObject(cls, nullptr, Name(), 0) : nullptr;
        EXPECT_TRUE(writeBoolField(z, Z::bReverbZone, true));
        EXPECT_TRUE(writeField<uint8_t>(z, Z::MasterGain, 51));
        EXPECT_TRUE(writeField<int32_t>(z, Z::CutoffHz, 3000));
        // Each of the six entries gets its own value, delays from 10 to 110 and gains from 100 to
        // 105, so a mixed-up index shows.
        for (int k = 0; k < 6; ++k) {
            EXPECT_TRUE(writeField<uint8_t>(z, Z::Delay, uint8_t(10 + 20 * k), k));
            EXPECT_TRUE(writeField<uint8_t>(z, Z::Gain, uint8_t(100 + k), k));
        }
        return z;
    }
};

TEST_F(ZoneReverb, ParametersOfAZone) {
    const audio::ReverbParameters zero;
    EXPECT_EQ(audio::zoneReverbParameters(nullptr), zero);
    UObject* plain = objects::constructObject(objects::findClass("Engine.Actor"), nullptr, Name(), 0);
    EXPECT_EQ(audio::zoneReverbParameters(plain), zero);
    UObject* off = zone();
    writeBoolField(off, Z::bReverbZone, false);
    EXPECT_EQ(audio::zoneReverbParameters(off), zero);
    UObject* blockless = zone();
    uint8_t* values = blockless->values;
    blockless->values = nullptr;
    EXPECT_EQ(audio::zoneReverbParameters(blockless), zero);
    // Gives the block back, so the object has its values again.
    blockless->values = values;

    const audio::ReverbParameters middling = audio::zoneReverbParameters(zone());
    EXPECT_FLOAT_EQ(middling.masterGain(), 0.2f);
    EXPECT_EQ(middling.cutoff(), 3000.0f);
    // Entry 1 was set to 30, and a unit is 2 milliseconds: 30 * 0.002 = 0.06.
    EXPECT_FLOAT_EQ(middling.delay(1), 0.06f);
    EXPECT_FLOAT_EQ(middling.gain(5), 105.0f / 255.0f);

    struct Case {
        const char* name;
        std::function<void(UObject*)> set;
        int value;
        float expected;
    };
    // The number before the expected value is the index into values: 0 for the master gain, 1 for
    // the cutoff, then six delays from 2 and six gains from 8, so Delay entry 5 is at 7. Delay 200
    // would be 0.4 seconds and is held at 0.34.
    const Case cases[] = {
        {"MasterGain 255", [](UObject* z) { writeField<uint8_t>(z, Z::MasterGain, 255); }, 0, 1.0f},
        {"CutoffHz -5", [](UObject* z) { writeField<int32_t>(z, Z::CutoffHz, -5); }, 1, 0.0f},
        {"CutoffHz 50000", [](UObject* z) { writeField<int32_t>(z, Z::CutoffHz, 50000); }, 1, 44100.0f},
        {"Delay 0", [](UObject* z) { writeField<uint8_t>(z, Z::Delay, 0, 2); }, 4, 0.001f},
        {"Delay 200", [](UObject* z) { writeField<uint8_t>(z, Z::Delay, 200, 5); }, 7, 0.34f},
        {"Gain 0", [](UObject* z) { writeField<uint8_t>(z, Z::Gain, 0, 0); }, 8, 0.001f},
        {"Gain 255", [](UObject* z) { writeField<uint8_t>(z, Z::Gain, 255, 3); }, 11, 0.999f},
    };
    for (const Case& c : cases) {
        UObject* z = zone();
        c.set(z);
        EXPECT_EQ(audio::zoneReverbParameters(z).values[size_t(c.value)], c.expected) << c.name;
    }
}

} // namespace
} // namespace vc
